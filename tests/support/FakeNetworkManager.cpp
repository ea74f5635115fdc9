#include "FakeNetworkManager.h"

#include <stdexcept>

namespace testing {

// The session bus's rules let NetworkManager's stand-in own its name.
FakeNetworkManager::FakeNetworkManager() = default;

FakeNetworkManager::~FakeNetworkManager() {
    if (manager_.state() != QProcess::NotRunning) {
        manager_.closeWriteChannel();  // it ends at the end of its input
        if (!manager_.waitForFinished(5000)) manager_.kill();
        manager_.waitForFinished();
    }
}

void FakeNetworkManager::Start(int state) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(BusAddress()));
    manager_.setProcessEnvironment(environment);
    manager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager_.start(QStringLiteral(PAGOLIN_FAKE_NETWORK_MANAGER), {QString::number(state)});
    if (!manager_.waitForStarted() || !manager_.waitForReadyRead(10000) ||
        manager_.readLine() != "ready\n") {
        throw std::runtime_error("NetworkManager's stand-in did not take its name");
    }
}

void FakeNetworkManager::Set(int state) {
    manager_.write(QByteArray::number(state) + '\n');
    manager_.waitForBytesWritten();
}

}  // namespace testing
