#pragma once

#include <QDateTime>
#include <QString>

namespace platform {

// The present date and time, as the text the program shows and stores, and as
// the moment the patrol's schedule counts from.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QString NowText() const = 0;
    // The wall clock, in UTC: it jumps when the system's clock is set, and a
    // suspend leaves it running.
    virtual QDateTime Now() const = 0;
};

// Local time, as "yyyy/MM/dd H:mm:ss".
class SystemClock final : public Clock {
public:
    QString NowText() const override;
    QDateTime Now() const override;
};

}  // namespace platform
