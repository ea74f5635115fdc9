#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace patrol {

// The choices of the patrol's interval, in minutes (0: none); a settings file
// may hold others.
inline constexpr int kIntervalChoices[] = {0, 30, 60, 180, 360, 1440};

// The interval as the combo and the tray's menu name it ("しない", "1 時間ごと", "N 分ごと").
QString IntervalName(int minutes);

// When the next timed patrol is due: the interval after the end of the last
// patrol, counted on the wall clock, so that after a suspend or a jump of the
// clock a patrol that is due runs once, not once per interval missed. The
// timer only wakes the check; it never waits longer than `recheck`, which
// bounds how late a patrol after a resume may come.
class PatrolSchedule {
public:
    static constexpr std::chrono::milliseconds kRecheck = std::chrono::seconds(20);
    // While a patrol is due but may not run, it is asked again this often.
    static constexpr std::chrono::milliseconds kBusyRecheck = std::chrono::seconds(1);

    // mayRun: nothing stands in the way (no patrol, measurement, dialog or box);
    // run: the timed patrol, which calls PatrolEnded when it is over.
    PatrolSchedule(const platform::Clock& clock, std::function<bool()> mayRun,
                   std::function<void()> run, std::chrono::milliseconds recheck = kRecheck);
    PatrolSchedule(const PatrolSchedule&) = delete;
    PatrolSchedule& operator=(const PatrolSchedule&) = delete;

    // 0: no timed patrols. Counts from the end of the last patrol.
    void SetInterval(int minutes);
    int Interval() const { return minutes_; }
    // A patrol (at start, by hand or timed) has ended now.
    void PatrolEnded();
    // When the next one is due; none without an interval.
    std::optional<QDateTime> Due() const;
    // Runs the patrol when it is due and may run; otherwise waits again.
    void Check();

private:
    void Arm();

    const platform::Clock& clock_;
    std::function<bool()> mayRun_;
    std::function<void()> run_;
    const std::chrono::milliseconds recheck_;
    int minutes_ = 0;
    QDateTime lastEnd_;
    bool running_ = false;
    QTimer timer_;
};

}  // namespace patrol
