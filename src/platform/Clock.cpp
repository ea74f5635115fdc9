#include "Clock.h"

namespace platform {

QString SystemClock::NowText() const {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd H:mm:ss"));
}

QDateTime SystemClock::Now() const {
    return QDateTime::currentDateTimeUtc();
}

}  // namespace platform
