// What NetworkManager says of the network, through Qt's network information,
// on a bus of the test's own: nothing where NetworkManager does not run, and
// each of its states, with a word to the listener on every change.
#include "platform/NetworkReachability.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using State = platform::NetworkReachability::State;

class TestNetworkReachability : public QObject {
    Q_OBJECT

private slots:
    // The system bus of this process is one the test starts, before anything
    // connects to it; NetworkManager on it is the test's stand-in.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        bus_.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s,
                                      u"--address=unix:path="_s + dir_.filePath(u"bus"_s)});
        QVERIFY(bus_.waitForStarted());
        QVERIFY(bus_.waitForReadyRead(10000));
        const QByteArray address = bus_.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    }
    void cleanupTestCase() {
        if (manager_.state() != QProcess::NotRunning) {
            manager_.closeWriteChannel();
            manager_.waitForFinished();
        }
        bus_.kill();
        bus_.waitForFinished();
    }

    // Comes first: once a backend is loaded it serves the whole process.
    void without_network_manager_nothing_is_known() {
        platform::NetworkManagerReachability network;
        QCOMPARE(network.Now(), State::Unknown);
        QVERIFY(!network.Offline());
    }

    void network_managers_states_and_their_changes() {
        manager_.start(QStringLiteral(PAGOLIN_FAKE_NETWORK_MANAGER), {u"20"_s});  // disconnected
        QVERIFY(manager_.waitForStarted());
        QVERIFY(manager_.waitForReadyRead(10000));
        QCOMPARE(manager_.readLine(), QByteArray("ready\n"));

        platform::NetworkManagerReachability network;
        QVERIFY(network.Offline());
        int told = 0;
        network.OnChange([&] { ++told; });
        // NetworkManager's numbers, each different from the one before.
        const std::pair<int, State> states[] = {
            {40, State::Unknown},    // connecting
            {50, State::Connected},  // the local network only
            {20, State::Offline},    // disconnected
            {60, State::Connected},  // the site
            {30, State::Offline},    // disconnecting
            {70, State::Connected},  // global
            {10, State::Unknown},    // asleep
        };
        for (const auto& [number, state] : states) {
            const int before = told;
            manager_.write(QByteArray::number(number) + '\n');
            QTRY_VERIFY_WITH_TIMEOUT(told > before, 10000);
            QCOMPARE(network.Now(), state);
        }
        network.OnChange({});
        manager_.write("70\n");
        QTRY_COMPARE(network.Now(), State::Connected);
        QCOMPARE(told, static_cast<int>(std::size(states)));
    }

private:
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess manager_;
};

QTEST_GUILESS_MAIN(TestNetworkReachability)
#include "tst_network_reachability.moc"
