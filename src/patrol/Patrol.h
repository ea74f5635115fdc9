#pragma once

#include "patrol/Probes.h"
#include "platform/Services.h"
#include "results/frmResult.h"
#include "widgets/ReportList.h"

#include <QString>

#include <cstdint>

class frmDisp;

// What the patrol asks of the main window.
class PatrolHost {
public:
    virtual ~PatrolHost() = default;
    virtual platform::ReportList& RegisterList() = 0;
    virtual void SetEditMode(std::uint8_t mode) = 0;
    // The add, change and delete buttons, in this order.
    virtual void SetEditCommandsEnabled(bool enabled) = 0;
    // The option "更新が無ければ終了".
    virtual bool EndsWhenNothingChanged() const = 0;
    // The time of this run's last completed patrol.
    virtual void SetLastPatrolTime(const QString& time) = 0;
    virtual void HideAndMinimize() = 0;
    // The results window; one is created, hidden, when none exists. The user
    // may close it while the patrol waits, so the patrol asks again each time.
    virtual frmResult& Results() = 0;
    virtual void EndProgramNow() = 0;
    // The progress window has closed and hands the activation back.
    virtual void ProgressWindowClosed() = 0;
};

// The patrol: measures every target page in its own mode, lists the pages
// whose size differs from the stored one, and ends in one of three ways.
class Patrol {
public:
    Patrol(PatrolHost& host, const platform::Services& services, patrol::PageProbes& probes)
        : host_(host), services_(services), probes_(probes) {}
    Patrol(const Patrol&) = delete;
    Patrol& operator=(const Patrol&) = delete;

    void RunPatrol();
    bool Running() const { return running_; }
    // The program is closing: ends the transfers, and the patrol without an ending.
    void CancelForClose();

private:
    struct Target;
    bool MeasureTargets(std::vector<Target>& targets, class frmDisp& progress);

    PatrolHost& host_;
    platform::Services services_;
    patrol::PageProbes& probes_;
    bool running_ = false;
    bool closing_ = false;
};
