// The desktop notifications over D-Bus, to a notification server's stand-in on
// a bus of the test's own: what a notice carries, that a later one replaces
// it, the actions that open the results, markup escaped only for a server that
// reads it, and the answer when no server is there.
#include "platform/Notifications.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

#include <QtTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Sends a notice and waits for the answer.
std::optional<bool> Send(platform::DBusNotifications& notifications, const QString& summary,
                         const QStringList& lines) {
    std::optional<bool> delivered;
    notifications.Notify(summary, lines, [&](bool taken) { delivered = taken; });
    QDeadlineTimer deadline(10000);
    while (!delivered && !deadline.hasExpired())
        QTest::qWait(10);
    return delivered;
}

}  // namespace

class TestNotifications : public QObject {
    Q_OBJECT

private slots:
    void init() { bus_ = std::make_unique<testing::PrivateBus>(); }
    void cleanup() { bus_.reset(); }

    void a_notice_carries_the_program_and_a_later_one_replaces_it() {
        testing::FakeNotificationServer server(bus_->Address(), true);
        platform::DBusNotifications notifications(u"/opt/pagolin/pagolin.svg"_s,
                                                  QString::fromUtf8(bus_->Address()));
        QCOMPARE(Send(notifications, u"2　件更新されたもようです"_s, {u"A"_s, u"B"_s}), true);
        QCOMPARE(server.notices.size(), 1u);
        const testing::FakeNotificationServer::Notice first = server.notices[0];
        QCOMPARE(first.appName, u"Pagolin"_s);
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.appIcon, u"/opt/pagolin/pagolin.svg"_s);
        QCOMPARE(first.summary, u"2　件更新されたもようです"_s);
        QCOMPARE(first.body, u"A\nB"_s);
        QCOMPARE(first.hints.value(u"desktop-entry"_s).toString(), u"pagolin"_s);
        // Pairs of key and label: the notice itself, and "表示".
        QCOMPARE(first.actions.size(), 4);
        QCOMPARE(first.actions[0], u"default"_s);
        QCOMPARE(first.actions[3], u"表示"_s);

        QCOMPARE(Send(notifications, u"1　件更新されたもようです"_s, {u"C"_s}), true);
        QCOMPARE(server.notices.size(), 2u);
        QCOMPARE(server.notices[1].replacesId, first.id);
    }

    void its_actions_open_the_results_and_no_others_do() {
        testing::FakeNotificationServer server(bus_->Address(), false);
        platform::DBusNotifications notifications(u"pagolin"_s, QString::fromUtf8(bus_->Address()));
        int opened = 0;
        notifications.OnOpen([&] { ++opened; });
        QCOMPARE(Send(notifications, u"1　件更新されたもようです"_s, {u"A"_s}), true);
        const uint id = server.notices[0].id;
        server.Click(id + 1, u"default"_s);  // another program's notice
        server.Click(id, u"dismiss"_s);
        QTest::qWait(200);
        QCOMPARE(opened, 0);
        server.Click(id, u"default"_s);
        QTRY_COMPARE(opened, 1);
        server.Click(id, server.notices[0].actions[2]);  // "表示"
        QTRY_COMPARE(opened, 2);
    }

    void names_are_plain_text_to_the_server_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::newRow("reads markup") << true << u"&lt;b&gt;A&amp;B&lt;/b&gt;\nC D"_s;
        QTest::newRow("reads none") << false << u"<b>A&B</b>\nC D"_s;
    }

    void names_are_plain_text_to_the_server() {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        testing::FakeNotificationServer server(bus_->Address(), markup);
        platform::DBusNotifications notifications(u"pagolin"_s, QString::fromUtf8(bus_->Address()));
        QCOMPARE(Send(notifications, u"2　件"_s, {u"<b>A&B</b>"_s, u"C\nD"_s}), true);
        QCOMPARE(server.notices[0].body, body);
    }

    void without_a_server_the_notice_is_not_delivered() {
        platform::DBusNotifications notifications(u"pagolin"_s, QString::fromUtf8(bus_->Address()));
        QCOMPARE(Send(notifications, u"1　件"_s, {u"A"_s}), false);
        // A server that comes later takes the next one.
        testing::FakeNotificationServer server(bus_->Address(), false);
        QCOMPARE(Send(notifications, u"1　件"_s, {u"A"_s}), true);
        QCOMPARE(server.notices.size(), 1u);
    }

    void without_a_bus_the_notice_is_not_delivered() {
        platform::DBusNotifications notifications(u"pagolin"_s, u"unix:path=/nonexistent/bus"_s);
        QCOMPARE(Send(notifications, u"1　件"_s, {u"A"_s}), false);
    }

private:
    std::unique_ptr<testing::PrivateBus> bus_;
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
