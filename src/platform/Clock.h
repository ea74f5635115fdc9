#pragma once

#include <QString>

namespace platform {

// The present date and time, as the text the program shows and stores.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QString NowText() const = 0;
};

// Local time, as "yyyy/MM/dd H:mm:ss".
class SystemClock final : public Clock {
public:
    QString NowText() const override;
};

}  // namespace platform
