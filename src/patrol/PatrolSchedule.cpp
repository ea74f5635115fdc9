#include "PatrolSchedule.h"

#include <QScopedValueRollback>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace patrol {

QString IntervalName(int minutes) {
    switch (minutes) {
        case 0:
            return u"しない"_s;
        case 30:
            return u"30 分ごと"_s;
        case 60:
            return u"1 時間ごと"_s;
        case 180:
            return u"3 時間ごと"_s;
        case 360:
            return u"6 時間ごと"_s;
        case 1440:
            return u"1 日ごと"_s;
        default:
            return QString::number(minutes) + u" 分ごと"_s;
    }
}

PatrolSchedule::PatrolSchedule(const platform::Clock& clock, std::function<bool()> mayRun,
                               std::function<void()> run, std::chrono::milliseconds recheck)
    : clock_(clock),
      mayRun_(std::move(mayRun)),
      run_(std::move(run)),
      recheck_(recheck),
      lastEnd_(clock.Now()) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
}

void PatrolSchedule::SetInterval(int minutes) {
    minutes_ = std::max(minutes, 0);
    Arm();
}

void PatrolSchedule::PatrolEnded() {
    lastEnd_ = clock_.Now();
    Arm();
}

std::optional<QDateTime> PatrolSchedule::Due() const {
    if (minutes_ == 0) return std::nullopt;
    return lastEnd_.addSecs(static_cast<qint64>(minutes_) * 60);
}

void PatrolSchedule::Check() {
    if (running_ || minutes_ == 0) return;
    const QDateTime now = clock_.Now();
    // The clock was set back: the interval counts from now, not from a time still to come.
    if (lastEnd_ > now) lastEnd_ = now;
    if (now < *Due()) {
        Arm();
        return;
    }
    if (!mayRun_()) {
        timer_.start(std::min(recheck_, kBusyRecheck));
        return;
    }
    {
        const QScopedValueRollback running(running_, true);
        run_();
    }
    Arm();
}

void PatrolSchedule::Arm() {
    if (running_) return;  // the patrol's end arms it
    if (minutes_ == 0) {
        timer_.stop();
        return;
    }
    const qint64 left = std::max<qint64>(0, clock_.Now().msecsTo(*Due()));
    timer_.start(std::chrono::milliseconds(std::min<qint64>(left, recheck_.count())));
}

}  // namespace patrol
