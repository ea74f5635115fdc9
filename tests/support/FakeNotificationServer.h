#pragma once

// A stand-in for the desktop's notification server (org.freedesktop.Notifications)
// on a bus of the test's own (PrivateBus): it records every notice it is
// sent, answers with ids of its own, and invokes actions as a user's click does.

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace testing {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;  // the id it was answered with
    };

    // Takes the service's name on the bus; throws std::runtime_error when it cannot.
    // markup: whether it says that it reads markup in a notice's body.
    FakeNotificationServer(const QByteArray& busAddress, bool markup);
    ~FakeNotificationServer() override;

    // The user clicks an action of a notice (its key: "default" for the notice itself).
    void Click(uint id, const QString& action);

    std::vector<Notice> notices;
    QStringList capabilities;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint) {}

signals:
    void ActionInvoked(uint id, const QString& action);

private:
    QDBusConnection bus_;
    uint nextId_ = 40;
};

}  // namespace testing
