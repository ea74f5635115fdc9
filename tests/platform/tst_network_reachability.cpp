// What NetworkManager says of the network, through Qt's network information,
// on a bus of the test's own: nothing where NetworkManager does not run, and
// each of its states, with a word to the listener on every change.
#include "platform/NetworkReachability.h"
#include "support/FakeNetworkManager.h"

#include <QtTest>

#include <memory>

using State = platform::NetworkReachability::State;

class TestNetworkReachability : public QObject {
    Q_OBJECT

private slots:
    // This process's system bus is the test's, before anything connects to it.
    void initTestCase() {
        manager_ = std::make_unique<testing::FakeNetworkManager>();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", manager_->BusAddress());
    }
    void cleanupTestCase() { manager_.reset(); }

    // Comes first: once a backend is loaded it serves the whole process.
    void without_network_manager_nothing_is_known() {
        platform::NetworkManagerReachability network;
        QCOMPARE(network.Now(), State::Unknown);
        QVERIFY(!network.Offline());
    }

    void network_managers_states_and_their_changes() {
        manager_->Start(20);  // disconnected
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
            manager_->Set(number);
            QTRY_VERIFY_WITH_TIMEOUT(told > before, 10000);
            QCOMPARE(network.Now(), state);
        }
        network.OnChange({});
        manager_->Set(70);
        QTRY_COMPARE(network.Now(), State::Connected);
        QCOMPARE(told, static_cast<int>(std::size(states)));
    }

private:
    std::unique_ptr<testing::FakeNetworkManager> manager_;
};

QTEST_GUILESS_MAIN(TestNetworkReachability)
#include "tst_network_reachability.moc"
