#include "Clock.h"

#include <QDateTime>

namespace platform {

QString SystemClock::NowText() const {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd H:mm:ss"));
}

}  // namespace platform
