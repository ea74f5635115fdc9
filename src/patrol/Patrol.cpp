#include "Patrol.h"

#include "changes/ChangeView.h"
#include "changes/PageValidators.h"
#include "changes/TextWork.h"
#include "patrol/PageTexts.h"
#include "patrol/frmDisp.h"
#include "platform/QueuedBatch.h"
#include "siteregister/RegisterRows.h"

#include <QEventLoop>
#include <QScopedValueRollback>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The longest a server's Retry-After keeps the timed patrols from its host: one
// that asks for more (by mistake or not) does not silence its pages for days.
constexpr qint64 kLongestHoldSeconds = 24 * 60 * 60;

// When a Retry-After (seconds, or an HTTP date) lets the host be asked again;
// none when it says nothing usable or a time already past.
std::optional<QDateTime> RetryNotBefore(const std::string& value, const QDateTime& now) {
    if (value.empty()) return std::nullopt;
    QDateTime until;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const qint64 seconds = value.size() > 9 ? kLongestHoldSeconds : std::stoll(value);
        until = now.addSecs(std::min(seconds, kLongestHoldSeconds));
    } else {
        // An HTTP date ends in "GMT", which Qt's reader of mail dates takes as an offset only.
        QString date = QString::fromLatin1(value).trimmed();
        if (date.endsWith(u" GMT"_s)) date = date.chopped(3) + u"+0000"_s;
        until = QDateTime::fromString(date, Qt::RFC2822Date);
        if (!until.isValid()) return std::nullopt;
        until = std::min(until.toUTC(), now.addSecs(kLongestHoldSeconds));
    }
    if (until <= now) return std::nullopt;
    return until;
}

QString HostOf(const QString& url) {
    return QUrl(url, QUrl::TolerantMode).host().toLower();
}

// What a conditional request sends back, and what a complete answer gave.
platform::HttpValidators ToSend(const changes::PageValidators& kept) {
    return {kept.etag, kept.lastModified};
}
changes::PageValidators ToKeep(const platform::HttpValidators& given) {
    return {given.etag, given.lastModified};
}

}  // namespace

namespace patrol {

// One target row, as the register held it when the patrol began.
struct Patrol::Target {
    int number = 0;
    std::uint64_t row = 0;
    QString name;
    QString url;
    std::int16_t flag = 0;
    QString mode;
    SizeMode sizeMode = patrol::kByFile;
    std::int32_t storedSize = 0;
    std::unique_ptr<Probe> probe;
    bool measured = false;
    std::int32_t size = 0;
    std::optional<platform::HttpOutcome> transfer{};  // none: nothing was fetched
    changes::Verdict verdict = changes::Verdict::Unchanged;
    bool conditional = false;     // the request sent the validators of the latest text
    bool validatorsKept = false;  // a file of its validators was there as the patrol began
    bool notModified = false;     // and the server answered that the page is as it was
    QDateTime retryNotBefore{};
    // Of a page that changed: what changed in its text against the text its
    // user accepted; empty where no text was kept, so the change is unknown.
    QString change{};
    // The lines its user taught the patrol to pass over.
    changes::IgnoreRules rules{};

    bool SizeUnchanged() const { return storedSize == size; }
};

PatrolReport Patrol::RunPatrol(Kind kind) {
    const bool timed = kind == Kind::Timed;
    if (running_) return {};          // a patrol never starts inside another
    if (!timed) host_.EndHandBack();  // no window of its own hands the activation back
    const siteregister::RegisterRows rows(host_.RegisterList());
    if (rows.Count() == 0) return {};
    const QScopedValueRollback running(running_, true);
    closing_ = false;

    // The patrol's own window: closing it only hides it, and it goes when the patrol ends.
    const auto progress = std::make_unique<frmDisp>(services_.messages);
    if (!timed) {
        progress->ShowWindow();
        host_.PatrolBegins();
    }
    host_.SetEditCommandsEnabled(false);

    const int last = rows.Count();
    std::vector<Target> targets;
    for (int n = 1; n <= last; ++n) {
        const siteregister::SiteEntry row = rows.Entry(n);
        const std::optional<SizeMode> sizeMode = ModeNamed(row.mode);
        if (!siteregister::IsTarget(row.flag)) continue;
        // A row without a mode of its own has no probe: it is neither measured nor listed.
        if (!sizeMode) continue;
        // A server that asked for time is left alone by the timed patrols until then.
        if (timed && Held(row.url)) continue;
        targets.push_back(Target{n, rows.Id(n), row.name, row.url, row.flag, row.mode, *sizeMode,
                                 row.size, nullptr, false, 0});
    }
    const QHash<QString, QStringList> ignored = host_.IgnoredLines();
    for (Target& target : targets) {
        if (const auto rules = ignored.find(target.url); rules != ignored.end())
            target.rules = changes::IgnoreRules(*rules);
    }
    std::optional<changes::TextCache> texts = PageTextsOf(services_);
    const bool completed =
        WaitForNetwork(targets, *progress) && MeasureTargets(targets, *progress, texts);

    PatrolReport report;
    std::vector<ResultEntry> failed;
    report.targets = static_cast<int>(targets.size());
    for (const Target& target : targets) {
        if (!target.measured) continue;
        ++report.checked;
        ResultEntry entry{target.name, target.url,    target.flag, target.mode,
                          target.size, target.number, target.row};
        entry.storedSize = target.storedSize;
        entry.transfer = target.transfer;
        entry.verdict = target.verdict;
        entry.ignoredLines = target.rules.Count();
        entry.retryNotBefore = target.retryNotBefore;
        if (target.verdict == changes::Verdict::Changed) {
            entry.change = target.change.isEmpty() ? changes::ChangeSummary(changes::StoredTexts{})
                                                   : target.change;
            report.entries.push_back(entry);
        } else if (target.verdict == changes::Verdict::Failed) {
            failed.push_back(entry);
        }
        report.measured.push_back(std::move(entry));
    }
    const bool changed = !report.entries.empty();
    report.entries.insert(report.entries.end(), failed.begin(), failed.end());
    host_.SetEditCommandsEnabled(true);
    if (closing_) {
        progress->Finish();
        return {};
    }

    report.completed = completed;
    // Pages that failed are listed, but alone they keep no automatic end from ending.
    if (changed || (!report.entries.empty() && !(completed && host_.EndsWhenNothingChanged()))) {
        report.ending = PatrolReport::Ending::Results;
    } else if (!completed) {
        report.ending = PatrolReport::Ending::Stopped;
    } else if (!timed && host_.EndsWhenNothingChanged()) {
        report.ending = PatrolReport::Ending::EndProgram;
    } else if (timed) {
        report.ending = PatrolReport::Ending::NothingNew;
    } else {
        report.ending = PatrolReport::Ending::NothingNew;
        // Said here, over the progress window and while the patrol still runs,
        // so that a close asked for meanwhile waits for the box as for the transfers.
        services_.messages.Ok(u"更新は無いようです"_s);
    }
    progress->Finish();
    return report;
}

namespace {

// What the judgement of a page takes besides its texts, as the patrol's
// thread knew it when the page's text went to a worker.
struct PageFacts {
    QString url;
    bool failed = false;
    std::int32_t size = 0;
    std::int32_t storedSize = 0;
    changes::IgnoreRules rules;
    // The page's mode reads its text (by header reads none, and erases none).
    bool reads = true;
    // The files of texts a look at the cache found at the patrol's start, for an
    // address that no other row has (none: its file is looked for).
    std::shared_ptr<const QSet<QString>> keptTexts{};

    changes::Verdict BySize() const {
        return changes::JudgeChange({failed, size, nullptr}, storedSize, nullptr, rules);
    }
};

// What became of a page's text: the judgement, what changed, and whether the
// latest text was stored.
struct Kept {
    changes::Verdict verdict = changes::Verdict::Unchanged;
    QString change;
    bool stored = false;
};

// On a text worker: the page's latest text kept (none: its latest is unknown
// now) and the page judged against its accepted text where they stand, without
// reading the file again. The cache's failures only leave the texts unknown,
// and the size decides. A row that keeps no text never erases the text another
// row of the page keeps.
Kept KeepText(changes::TextCache& texts, const PageFacts& page,
              std::optional<changes::PageText> text) {
    if (page.failed) text.reset();
    if (!text) {
        if (page.reads) texts.ForgetLatest(page.url);
        return {page.BySize(), {}, false};
    }
    Kept kept;
    const auto seen = [&](const changes::TextView* accepted, const changes::TextView& latest) {
        kept.verdict = changes::JudgeChange({page.failed, page.size, &latest}, page.storedSize,
                                            accepted, page.rules);
        if (kept.verdict != changes::Verdict::Changed || accepted == nullptr) return;
        const changes::PageText before{std::string(accepted->text), accepted->cut};
        const changes::PageText after{std::string(latest.text), latest.cut};
        kept.change = changes::ChangeSummary(changes::TextDiff(before, after));
    };
    // A page whose size is unchanged is still the page its user accepted.
    const changes::Adopt adopt =
        page.size == page.storedSize ? changes::Adopt::IfNoneAccepted : changes::Adopt::No;
    const changes::TextCache::Existing existing =
        page.keptTexts && !texts.Among(*page.keptTexts, page.url)
            ? changes::TextCache::Existing::None
            : changes::TextCache::Existing::Maybe;
    if (!texts.StoreLatest(page.url, std::move(*text), adopt, seen, existing))
        return {page.BySize(), {}, false};
    kept.stored = true;
    return kept;
}

}  // namespace

// The text work of one patrol, on the text workers: each target's text is
// finished, kept and compared there, and what changed comes back to the
// patrol's thread as a queued call to the relay. The workers reach the relay
// only under the lock, and not at all once the patrol has let it go.
class Patrol::TextWork {
public:
    explicit TextWork(std::vector<Target>& targets) : targets_(targets) {}
    ~TextWork() { kept_.Close(); }

    // The target's text (none: no text is known of it) kept on a worker.
    // validators: when given, the transfer's validators, kept with the text when
    // it was stored and forgotten otherwise (after a failure the next request is plain).
    void Keep(std::size_t index, const changes::TextCache& cache,
              std::unique_ptr<changes::TextJob> job,
              std::optional<std::optional<changes::PageValidators>> validators = std::nullopt) {
        ++pending_;
        Target& target = targets_[index];
        PageFacts page{target.url,   patrol::MeasurementFailed(target.transfer),
                       target.size,  target.storedSize,
                       target.rules, patrol::ReadsPageText(target.sizeMode)};
        if (!repeated_.contains(target.url)) page.keptTexts = keptTexts_;
        // The size decides until the worker has judged the text, and where it never does.
        target.verdict = page.BySize();
        auto work = [keptBack = kept_, index, cache, page = std::move(page), validators,
                     hadValidators = target.validatorsKept](std::optional<changes::PageText> text) {
            changes::TextCache texts = cache;
            const Kept kept = KeepText(texts, page, std::move(text));
            const QString& url = page.url;
            if (validators) {
                changes::ValidatorStore store(texts);
                if (kept.stored && *validators && !(*validators)->Empty()) {
                    store.Keep(url, **validators);
                } else if (hadValidators) {
                    // Others kept meanwhile (by a row of the same address) are bound to
                    // the texts they came with, and read as none once those change.
                    store.Forget(url);
                }
            }
            keptBack.Add({index, kept});
        };
        if (job) {
            job->Finish(std::move(work));
            jobs_.push_back(std::move(job));
        } else {
            changes::TextWorkers::Shared().Post([work] { work(std::nullopt); });
        }
    }

    // One look at the cache for the texts kept of the targets, before any is kept.
    void LookForKept(const changes::TextCache& cache) {
        keptTexts_ = std::make_shared<const QSet<QString>>(cache.KeptFiles());
        QSet<QString> seen;
        for (const Target& target : targets_) {
            if (seen.contains(target.url)) repeated_.insert(target.url);
            seen.insert(target.url);
        }
    }

    // Waits, with events running, until every text is kept or Stop.
    void Wait() {
        if (pending_ > 0 && !stopped_) loop_.exec();
    }
    // The texts not yet built are not: their pages' latest texts become unknown.
    void Stop() {
        stopped_ = true;
        for (const std::unique_ptr<changes::TextJob>& job : jobs_)
            job->Stop();
        loop_.quit();
    }

private:
    void TakeKept(std::vector<std::pair<std::size_t, Kept>> kept) {
        for (auto& [index, each] : kept) {
            targets_[index].change = std::move(each.change);
            targets_[index].verdict = each.verdict;
        }
        pending_ -= static_cast<int>(kept.size());
        if (!kept.empty() && pending_ == 0) loop_.quit();
    }

    std::vector<Target>& targets_;
    std::shared_ptr<const QSet<QString>> keptTexts_;  // none: not looked for
    QSet<QString> repeated_;                          // addresses of more than one target

    std::vector<std::unique_ptr<changes::TextJob>> jobs_;
    int pending_ = 0;
    bool stopped_ = false;
    QEventLoop loop_;
    QObject relay_;  // calls queued to it go with it
    // The kept texts back from the workers, by target; pages end in bursts.
    const platform::QueuedBatch<std::pair<std::size_t, Kept>> kept_{
        relay_,
        [this](std::vector<std::pair<std::size_t, Kept>> kept) { TakeKept(std::move(kept)); }};
};

bool Patrol::Held(const QString& url) const {
    const auto hold = held_.find(HostOf(url));
    return hold != held_.end() && hold->second > services_.clock.Now();
}

// A 429 or 503 that says when to come back holds the host; any other answer frees it.
void Patrol::NoteRetryAfter(Target& target, const platform::HttpOutcome& outcome) {
    const bool busy = outcome.status == 429 || outcome.status == 503;
    if (!busy && held_.empty()) return;  // nothing to hold, nor to free
    const QString host = HostOf(target.url);
    const std::optional<QDateTime> until =
        busy ? RetryNotBefore(outcome.retryAfter, services_.clock.Now()) : std::nullopt;
    if (until) {
        held_[host] = *until;
        target.retryNotBefore = *until;
    } else if (outcome.status != 0) {
        held_.erase(host);
    }
}

void Patrol::CancelForClose() {
    closing_ = true;
    probes_.Http().Cancel();
    if (waiting_ != nullptr) waiting_->quit();
    if (textWork_ != nullptr) textWork_->Stop();
}

// Started at login, the patrol may come before the network is up, and every
// page would measure 0. While the system says it is offline it waits for a
// network, at most networkWait_, then measures whatever the network is. False
// when the user stopped it or the program is closing.
bool Patrol::WaitForNetwork(const std::vector<Target>& targets, frmDisp& progress) {
    const bool fetches = std::any_of(targets.begin(), targets.end(),
                                     [](const Target& target) { return IsMeasurable(target.url); });
    platform::NetworkReachability& network = services_.network;
    if (!fetches || !network.Offline()) return true;

    QEventLoop loop;
    bool stopped = false;
    const QMetaObject::Connection abort =
        QObject::connect(&progress, &frmDisp::AbortRequested, &loop, [&] {
            stopped = true;
            loop.quit();
        });
    // Unknown is no network yet: NetworkManager says so while it connects.
    network.OnChange([&] {
        if (network.Now() == platform::NetworkReachability::State::Connected) loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(networkWait_);
    progress.ShowWaitingForNetwork(true);
    {
        const QScopedValueRollback waiting(waiting_, &loop);
        if (!closing_) loop.exec();
    }
    network.OnChange({});
    QObject::disconnect(abort);
    progress.ShowWaitingForNetwork(false);
    return !stopped && !closing_;
}

// Measures the targets, many at once, and judges each; false when the user
// stopped it. Rows whose transfer never ended stay unmeasured. Each measured
// page's text is its latest in texts, and its accepted one too when it has
// none and its size is unchanged.
bool Patrol::MeasureTargets(std::vector<Target>& targets, frmDisp& progress,
                            std::optional<changes::TextCache>& texts) {
    const platform::ProgramFolder& folder = probes_.Folder();
    TextWork textWork(targets);
    const QScopedValueRollback keeping(textWork_, &textWork);
    std::optional<changes::ValidatorStore> validatorStore;
    if (texts) {
        validatorStore.emplace(*texts);
        textWork.LookForKept(*texts);
    }
    // One look at the folder: most pages keep none, and are not looked for one by one.
    const QSet<QString> keptValidators =
        validatorStore ? validatorStore->KeptFiles() : QSet<QString>();
    const auto downloads = std::make_shared<DownloadFiles>(folder);
    std::vector<platform::Http::Job> jobs;
    std::vector<std::size_t> targetOfJob;
    int done = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Target& target = targets[i];
        if (!IsMeasurable(target.url)) {
            target.measured = true;  // 0, and nothing is fetched
            if (texts && patrol::ReadsPageText(target.sizeMode)) {
                textWork.Keep(i, *texts, nullptr);
            } else {
                // Not measured is a failure, whatever the size says.
                target.verdict = changes::JudgeChange({true, 0, nullptr}, target.storedSize,
                                                      nullptr, target.rules);
            }
            ++done;
            continue;
        }
        target.probe = patrol::MakeProbe(target.sizeMode, folder, 0, texts.has_value(), downloads);
        // A page whose latest text is kept is asked whether it changed since; one
        // measured by its header keeps no text, and is asked in full.
        platform::HttpValidators validators;
        target.validatorsKept = validatorStore && validatorStore->Among(keptValidators, target.url);
        if (target.validatorsKept && target.sizeMode != patrol::kByHeader) {
            if (std::optional<changes::PageValidators> kept = validatorStore->Read(target.url))
                validators = ToSend(*kept);
        }
        target.conditional = !validators.Empty();
        jobs.push_back({patrol::TransferAddress(target.url), target.probe.get(), validators});
        targetOfJob.push_back(i);
    }
    const int total = static_cast<int>(targets.size());
    progress.SetProgress(done, total);

    bool stopped = false;
    const QMetaObject::Connection abort =
        QObject::connect(&progress, &frmDisp::AbortRequested, &progress, [&] {
            stopped = true;
            probes_.Http().Cancel();
            textWork.Stop();
        });
    // The download file ends as the complete download of the last row that
    // has one, as when the pages are measured one after the other. Only that
    // download takes the file's name, once, at the end: replacing the file for
    // every page cost more than all else the patrol does with files.
    std::optional<platform::StagedFile> lastDownload;
    std::size_t lastDownloadRow = 0;
    RemoveLeftoverDownloads(folder);

    const auto ended = [&](std::size_t job, const platform::HttpOutcome& outcome) {
        const std::size_t index = targetOfJob[job];
        Target& target = targets[index];
        if (outcome.end != platform::HttpOutcome::End::Cancelled) {
            target.measured = true;
            target.transfer = outcome;
            NoteRetryAfter(target, outcome);
        }
        if (target.conditional && outcome.NotModified()) {
            // As it was: its size, its texts and the download file stand, nothing was downloaded.
            target.notModified = true;
            target.size = target.storedSize;
            if (target.transfer->reason.empty()) target.transfer->reason = "Not Modified";
        } else if (outcome.end != platform::HttpOutcome::End::Cancelled) {
            target.size = target.probe->Size(outcome);
            if (outcome.Complete() && (!lastDownload || index > lastDownloadRow)) {
                if (std::optional<platform::StagedFile> file = target.probe->TakeDownload()) {
                    if (lastDownload) downloads->Give(std::move(*lastDownload));
                    lastDownload.reset();
                    lastDownload.emplace(std::move(*file));
                    lastDownloadRow = index;
                }
            }
            // Built, kept and compared on the text workers; the transfers go on. Validators
            // go with the text they came with.
            if (texts) {
                std::optional<changes::PageValidators> given;
                if (outcome.Complete()) given = ToKeep(outcome.validators);
                textWork.Keep(index, *texts, target.probe->TakeTextJob(),
                              validatorStore ? std::optional(given) : std::nullopt);
            } else {
                // No texts are kept anywhere: the size decides.
                target.verdict = changes::JudgeChange(
                    {patrol::MeasurementFailed(target.transfer), target.size, nullptr},
                    target.storedSize, nullptr, target.rules);
            }
        }
        target.probe.reset();  // frees its file or decoder at once
        progress.SetProgress(++done, total);
    };
    probes_.Http().GetAll(jobs, platform::Http::Limits{}, ended);
    // As a single download's, a failure to keep it is not looked at.
    if (lastDownload) lastDownload->Publish();
    if (!stopped && !closing_) textWork.Wait();
    QObject::disconnect(abort);
    return !stopped && !closing_;
}

}  // namespace patrol
