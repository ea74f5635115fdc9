#include "Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace platform {
namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;
const QString kDefaultAction = u"default"_s;
const QString kShowAction = u"show"_s;

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Page titles come from the pages: no control character reaches the server.
QString Printable(QString line) {
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    return line;
}

}  // namespace

DBusNotifications::DBusNotifications(QString icon, QString address)
    : icon_(std::move(icon)), address_(std::move(address)) {}

DBusNotifications::~DBusNotifications() {
    if (connected_ && !address_.isEmpty()) QDBusConnection::disconnectFromBus(connection_);
}

QString DBusNotifications::Body(const QStringList& lines, bool markup) {
    QStringList shown;
    for (const QString& line : lines)
        shown << (markup ? Printable(line).toHtmlEscaped() : Printable(line));
    return shown.join(u'\n');
}

bool DBusNotifications::Connect() {
    if (connected_) return true;
    QDBusConnection bus = address_.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(address_, u"pagolin-notifications"_s);
    connection_ = bus.name();
    if (!bus.isConnected()) {
        if (!address_.isEmpty()) QDBusConnection::disconnectFromBus(connection_);
        return false;
    }
    bus.connect(QString(), kPath, kInterface, u"ActionInvoked"_s, this,
                SLOT(ActionInvoked(uint, QString)));
    connected_ = true;
    return true;
}

void DBusNotifications::Notify(const QString& summary, const QStringList& lines,
                               std::function<void(bool delivered)> delivered) {
    if (!Connect()) {
        delivered(false);
        return;
    }
    if (markup_) {
        Send(summary, lines, std::move(delivered));
        return;
    }
    // Whether the body may hold markup is the server's to say, once.
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection(connection_).asyncCall(Call(u"GetCapabilities"_s)), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, summary, lines, delivered = std::move(delivered)](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<QStringList> reply = *call;
            if (reply.isError()) {
                delivered(false);
                return;
            }
            markup_ = reply.value().contains(u"body-markup"_s);
            Send(summary, lines, delivered);
        });
}

void DBusNotifications::Send(const QString& summary, const QStringList& lines,
                             std::function<void(bool)> delivered) {
    QDBusMessage message = Call(u"Notify"_s);
    const QStringList actions{kDefaultAction, u"表示"_s, kShowAction, u"表示"_s};
    const QVariantMap hints{{u"desktop-entry"_s, u"pagolin"_s}};
    message << u"Pagolin"_s << id_ << icon_ << Printable(summary) << Body(lines, *markup_)
            << actions << hints << -1;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection(connection_).asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, delivered = std::move(delivered)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isError()) {
                    markup_.reset();  // another server may answer next time
                    delivered(false);
                    return;
                }
                id_ = reply.value();
                delivered(true);
            });
}

void DBusNotifications::ActionInvoked(uint id, const QString& action) {
    if (id != id_ || id == 0) return;  // another program's notice
    if ((action == kDefaultAction || action == kShowAction) && open_) open_();
}

}  // namespace platform
