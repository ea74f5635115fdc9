#pragma once

// A D-Bus daemon of the test's own, with the session bus's rules (anyone may
// own any name), in place of the system or the session bus.

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

namespace testing {

class PrivateBus {
public:
    // Starts the daemon; throws std::runtime_error when it cannot.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QByteArray& Address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QByteArray address_;
};

}  // namespace testing
