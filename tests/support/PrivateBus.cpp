#include "PrivateBus.h"

#include <stdexcept>

namespace testing {

PrivateBus::PrivateBus() {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1"),
                   QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("bus"))});
    if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000)) {
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = daemon_.readLine().trimmed();
}

PrivateBus::~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished();
}

}  // namespace testing
