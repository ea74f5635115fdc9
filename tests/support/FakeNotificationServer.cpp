#include "FakeNotificationServer.h"

#include <QDBusError>

#include <stdexcept>

namespace testing {

FakeNotificationServer::FakeNotificationServer(const QByteArray& busAddress, bool markup)
    : bus_(QDBusConnection::connectToBus(QString::fromUtf8(busAddress),
                                         QStringLiteral("fake-notification-server"))) {
    capabilities = QStringList{QStringLiteral("actions"), QStringLiteral("body")};
    if (markup) capabilities << QStringLiteral("body-markup");
    if (!bus_.isConnected() ||
        !bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus_.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        throw std::runtime_error("the notification server's stand-in did not take its name: " +
                                 bus_.lastError().message().toStdString());
    }
}

FakeNotificationServer::~FakeNotificationServer() {
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(bus_.name());
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout) {
    const uint id = replacesId != 0 ? replacesId : nextId_++;
    notices.push_back(
        {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

void FakeNotificationServer::Click(uint id, const QString& action) {
    emit ActionInvoked(id, action);
}

}  // namespace testing
