// A stand-in for NetworkManager on a bus of a test's own (the system bus of
// its environment): owns NetworkManager's name, answers its "State" property
// and announces each change as NetworkManager does. Its argument is the state
// at start, each line on standard input a new one (NetworkManager's numbers);
// it writes "ready" once the name is its own.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kInterface = QStringLiteral("org.freedesktop.NetworkManager");

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ State)

public:
    uint State() const { return state; }
    uint state = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Manager manager;
    if (argc > 1) manager.state = static_cast<uint>(std::stoul(argv[1]));
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(kPath, &manager, QDBusConnection::ExportAllProperties) ||
        !bus.registerService(kInterface)) {
        std::fprintf(stderr, "fake_network_manager: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char bytes[64];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(bytes, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
             pending.erase(0, end + 1)) {
            manager.state = static_cast<uint>(std::stoul(pending.substr(0, end)));
            QDBusMessage changed =
                QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("PropertiesChanged"));
            changed << kInterface
                    << QVariantMap{{QStringLiteral("State"), QVariant::fromValue(manager.state)}}
                    << QStringList();
            bus.send(changed);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_network_manager.moc"
