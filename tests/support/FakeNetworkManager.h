#pragma once

// A D-Bus daemon of the test's own in place of the system bus, and on it
// NetworkManager's stand-in (fake_network_manager), whose state the test sets.
// Point DBUS_SYSTEM_BUS_ADDRESS at BusAddress() in the process that asks.

#include "PrivateBus.h"

#include <QByteArray>
#include <QProcess>

namespace testing {

class FakeNetworkManager {
public:
    // Starts the bus; throws std::runtime_error when it cannot.
    FakeNetworkManager();
    ~FakeNetworkManager();
    FakeNetworkManager(const FakeNetworkManager&) = delete;
    FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

    const QByteArray& BusAddress() const { return bus_.Address(); }
    // NetworkManager appears on the bus in this state (its own numbers: 20
    // disconnected, 40 connecting, 70 connected, ...); returns once its name
    // is taken. Throws std::runtime_error when it cannot.
    void Start(int state);
    // A new state, announced as NetworkManager announces it.
    void Set(int state);

private:
    PrivateBus bus_;  // made first and gone last: the stand-in lives on it
    QProcess manager_;
};

}  // namespace testing
