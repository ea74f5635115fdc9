#include "Patrol.h"

#include "changes/ChangeView.h"
#include "changes/PageValidators.h"
#include "patrol/PageTexts.h"
#include "patrol/frmDisp.h"
#include "siteregister/RegisterRows.h"

#include <QEventLoop>
#include <QScopedValueRollback>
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
    bool conditional = false;  // the request sent the validators of the latest text
    bool notModified = false;  // and the server answered that the page is as it was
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

bool Patrol::Judge(std::optional<changes::TextCache>& texts, Target& target) {
    const bool failed = patrol::MeasurementFailed(target.transfer);
    const auto judge = [&](const changes::TextView* accepted, const changes::TextView* latest) {
        target.verdict = changes::JudgeChange({failed, target.size, latest}, target.storedSize,
                                              accepted, target.rules);
    };
    std::optional<changes::PageText> text;
    if (!failed && target.probe) text = target.probe->TakePageText();
    if (!texts || !text) {
        // By header no text is read: the page's text another row keeps stays as it is.
        if (texts && ReadsPageText(target.sizeMode)) texts->ForgetLatest(target.url);
        judge(nullptr, nullptr);
        return false;
    }
    // The texts as stored give the judgement and the change at once, where
    // they stand, without reading the file again.
    const auto seen = [&](const changes::TextView* accepted, const changes::TextView& latest) {
        judge(accepted, &latest);
        if (target.verdict != changes::Verdict::Changed || accepted == nullptr) return;
        const changes::PageText before{std::string(accepted->text), accepted->cut};
        const changes::PageText after{std::string(latest.text), latest.cut};
        target.change = changes::ChangeSummary(changes::TextDiff(before, after));
    };
    // A page whose size is unchanged is still the page its user accepted.
    const changes::Adopt adopt =
        target.SizeUnchanged() ? changes::Adopt::IfNoneAccepted : changes::Adopt::No;
    // The cache's failures only leave the texts unknown, and the size decides.
    if (!texts->StoreLatest(target.url, std::move(*text), adopt, seen)) {
        target.change.clear();
        judge(nullptr, nullptr);
        return false;
    }
    return true;
}

bool Patrol::Held(const QString& url) const {
    const auto hold = held_.find(HostOf(url));
    return hold != held_.end() && hold->second > services_.clock.Now();
}

// A 429 or 503 that says when to come back holds the host; any other answer frees it.
void Patrol::NoteRetryAfter(Target& target, const platform::HttpOutcome& outcome) {
    const QString host = HostOf(target.url);
    const bool busy = outcome.status == 429 || outcome.status == 503;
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
    std::optional<changes::ValidatorStore> validatorStore;
    if (texts) validatorStore.emplace(*texts);
    std::vector<platform::Http::Job> jobs;
    std::vector<std::size_t> targetOfJob;
    int done = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Target& target = targets[i];
        if (!IsMeasurable(target.url)) {
            target.measured = true;  // 0, and nothing is fetched
            Judge(texts, target);
            ++done;
            continue;
        }
        target.probe = patrol::MakeProbe(target.sizeMode, folder, 0, texts.has_value());
        // A page whose latest text is kept is asked whether it changed since; one
        // measured by its header keeps no text, and is asked in full.
        platform::HttpValidators validators;
        if (validatorStore && target.sizeMode != patrol::kByHeader) {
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
                    lastDownload.reset();
                    lastDownload.emplace(std::move(*file));
                    lastDownloadRow = index;
                }
            }
            const bool kept = Judge(texts, target);
            // Validators go with the text they came with; after a failure the next request is
            // plain.
            if (validatorStore) {
                if (kept && outcome.Complete()) {
                    validatorStore->Keep(target.url, ToKeep(outcome.validators));
                } else {
                    validatorStore->Forget(target.url);
                }
            }
        }
        target.probe.reset();  // frees its file or decoder at once
        progress.SetProgress(++done, total);
    };
    probes_.Http().GetAll(jobs, platform::Http::Limits{}, ended);
    // As a single download's, a failure to keep it is not looked at.
    if (lastDownload) lastDownload->Publish();
    QObject::disconnect(abort);
    return !stopped && !closing_;
}

}  // namespace patrol
