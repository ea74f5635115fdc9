#pragma once

#include "changes/TextCache.h"
#include "patrol/PatrolReport.h"
#include "patrol/Probes.h"
#include "platform/Services.h"
#include "widgets/ReportList.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

class QEventLoop;
class frmDisp;

namespace patrol {

// What the patrol asks of the window that runs it.
class PatrolHost {
public:
    virtual ~PatrolHost() = default;
    virtual widgets::ReportList& RegisterList() = 0;
    // No entry of the site dialog is handed back any more.
    virtual void EndHandBack() = 0;
    // The add, change and delete buttons, in this order.
    virtual void SetEditCommandsEnabled(bool enabled) = 0;
    // The option "更新が無ければ終了".
    virtual bool EndsWhenNothingChanged() const = 0;
    // A patrol has begun: what the last one found is shown no more.
    virtual void PatrolBegins() = 0;
    // The lines each page's user taught the patrol to pass over, by address.
    virtual QHash<QString, QStringList> IgnoredLines() const = 0;
};

// The patrol: measures every target page in its own mode, finds the pages
// that changed (changes::JudgeChange) or failed, and decides how it ends.
class Patrol {
public:
    // How long a patrol waits for the network while the system says it is offline.
    static constexpr std::chrono::milliseconds kNetworkWait = std::chrono::seconds(60);

    Patrol(PatrolHost& host, const platform::Services& services, PageProbes& probes,
           std::chrono::milliseconds networkWait = kNetworkWait)
        : host_(host), services_(services), probes_(probes), networkWait_(networkWait) {}
    Patrol(const Patrol&) = delete;
    Patrol& operator=(const Patrol&) = delete;

    // Who started it. A timed patrol runs unseen: no progress window, no box,
    // the results list left as it is, and never the automatic end.
    enum class Kind { AtStart, ByHand, Timed };

    // Returns once its progress window has closed.
    PatrolReport RunPatrol(Kind kind = Kind::ByHand);
    bool Running() const { return running_; }
    // The program is closing: ends the transfers, and the patrol without an ending.
    void CancelForClose();

private:
    struct Target;
    class TextWork;
    bool WaitForNetwork(const std::vector<Target>& targets, frmDisp& progress);
    bool MeasureTargets(std::vector<Target>& targets, frmDisp& progress,
                        std::optional<changes::TextCache>& texts);
    // Whether the host of the address asked to be left alone until a time still to come.
    bool Held(const QString& url) const;
    void NoteRetryAfter(Target& target, const platform::HttpOutcome& outcome);

    PatrolHost& host_;
    platform::Services services_;
    PageProbes& probes_;
    const std::chrono::milliseconds networkWait_;
    QEventLoop* waiting_ = nullptr;  // the wait for the network, while it runs
    TextWork* textWork_ = nullptr;   // the texts of the targets, while they are measured
    // Hosts that answered 429 or 503 with a Retry-After, until when (UTC).
    std::map<QString, QDateTime> held_;
    bool running_ = false;
    bool closing_ = false;
};

}  // namespace patrol
