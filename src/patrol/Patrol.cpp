#include "Patrol.h"

#include "patrol/frmDisp.h"
#include "platform/Numbers.h"

#include <QPointer>
#include <QScopedValueRollback>

using namespace Qt::StringLiterals;

// One target row, as the register held it when the patrol began.
struct Patrol::Target {
    int number = 0;
    std::uint64_t row = 0;
    QString name;
    QString url;
    QString flag;
    QString mode;
    QString storedSize;
    std::unique_ptr<patrol::Probe> probe;
    bool measured = false;
    std::int32_t size = 0;
};

Patrol::~Patrol() {
    // Left open only when the program was to end at once and did not (under test).
    delete progress_;
}

void Patrol::RunPatrol() {
    if (running_) return;  // a patrol never starts inside another
    host_.SetEditMode(0);
    platform::ReportList& registerList = host_.RegisterList();
    if (registerList.Count() == 0) return;
    const QScopedValueRollback running(running_, true);
    closing_ = false;

    progress_ = new frmDisp(services_.messages);
    const QPointer<frmDisp> progress = progress_;
    progress->ShowWindow();
    frmResult& results = host_.Results();
    results.ListView1->Clear();
    host_.SetEditCommandsEnabled(false);

    std::int16_t changed = 0;
    const int last = registerList.Count();
    std::vector<Target> targets;
    for (int n = 1; n <= last; ++n) {
        const QString flag = registerList.SubItem(n, 2);
        const QString mode = registerList.SubItem(n, 3);
        const std::int64_t modeNumber = platform::LeadingNumber(mode);
        if (platform::LeadingNumber(flag) == 0) continue;
        // A row without a mode of its own has no probe: it is neither measured nor listed.
        if (modeNumber < patrol::kByFile || modeNumber > patrol::kByHeader) continue;
        targets.push_back(Target{n, registerList.Id(n), registerList.Text(n),
                                 registerList.SubItem(n, 1), flag, mode, registerList.SubItem(n, 4),
                                 nullptr, false, 0});
    }
    const bool completed = MeasureTargets(targets, *progress);

    for (const Target& target : targets) {
        if (!target.measured) continue;
        if (platform::LeadingNumber(target.storedSize) == target.size) continue;
        results.AddResult(ResultEntry{target.name, target.url, target.flag, target.mode,
                                      QString::number(target.size), target.number, target.row});
        ++changed;
    }
    host_.SetEditCommandsEnabled(true);
    if (closing_) {
        if (progress) progress->Finish();
        return;
    }

    if (changed > 0) {
        if (progress) progress->Finish();
        host_.HideAndMinimize();
        results.ShowWindow();
    } else if (!completed) {
        // Stopped by the user: no automatic end, no message.
    } else if (host_.EndsWhenNothingChanged()) {
        host_.EndProgramNow();
        return;
    } else {
        services_.messages.Ok(u"更新は無いようです"_s);
    }
    if (completed) host_.SetLastPatrolTime(services_.clock.NowText());
    if (progress) progress->Finish();
    if (changed == 0) host_.ProgressWindowClosed();
}

void Patrol::CancelForClose() {
    closing_ = true;
    probes_.Http().Cancel();
}

// Measures the targets, many at once; false when the user stopped it. Rows
// whose transfer never ended stay unmeasured.
bool Patrol::MeasureTargets(std::vector<Target>& targets, frmDisp& progress) {
    const platform::ProgramFolder& folder = probes_.Folder();
    std::vector<platform::Http::Job> jobs;
    std::vector<std::size_t> targetOfJob;
    int done = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Target& target = targets[i];
        if (!patrol::IsMeasurable(target.url)) {
            target.measured = true;  // 0, and nothing is fetched
            ++done;
            continue;
        }
        target.probe =
            patrol::MakeProbe(static_cast<int>(platform::LeadingNumber(target.mode)), folder);
        jobs.push_back({patrol::TransferAddress(target.url), target.probe.get()});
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
    // has one, as when the pages are measured one after the other.
    std::size_t keptDownload = 0;
    bool anyKept = false;
    patrol::RemoveLeftoverDownloads(folder);
    QPointer<frmDisp> window(&progress);

    probes_.Http().GetAll(
        jobs, {32, 4}, [&](std::size_t job, const platform::HttpOutcome& outcome) {
            const std::size_t index = targetOfJob[job];
            Target& target = targets[index];
            if (outcome.end != platform::HttpOutcome::End::Cancelled) {
                target.size = target.probe->Size(outcome);
                target.measured = true;
                auto* file = dynamic_cast<patrol::FileProbe*>(target.probe.get());
                if (file != nullptr && outcome.Complete() && (!anyKept || index > keptDownload) &&
                    file->KeepAsDownloadFile()) {
                    keptDownload = index;
                    anyKept = true;
                }
            }
            target.probe.reset();  // frees its file or decoder at once
            if (window) window->SetProgress(++done, total);
        });
    QObject::disconnect(abort);
    return !stopped && !closing_;
}
