// The real program in a session of Wayland alone (a headless weston, no X
// server): it runs there, and its close keeps the stored places of its
// windows, which such a session never tells a window, while it writes the
// rest as always.
#include "support/ChildProcess.h"
#include "support/TestServices.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestWaylandSession : public QObject {
    Q_OBJECT

private slots:
    void on_wayland_alone_the_stored_places_are_kept() {
        testing::TestServices folder;
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + u"/Pagolin"_s, folder.Dir());
        testing::WriteBytes(
            folder.IniPath(),
            "[Pos]\r\nleft=1234\r\ntop=567\r\n[Result]\r\nleft=2345\r\ntop=678\r\n");
        const QString runtime = folder.FilePath(u"runtime"_s);
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString weston = QStandardPaths::findExecutable(u"weston"_s);
        QVERIFY2(!weston.isEmpty(), "weston is not installed");
        testing::ChildProcess compositor(
            weston,
            {u"--backend=headless-backend.so"_s, u"--socket=pagolin-test"_s, u"--idle-time=0"_s},
            {{"XDG_RUNTIME_DIR", runtime.toStdString()}});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime + u"/pagolin-test"_s), 20000);

        const std::string home = folder.Home().toStdString();
        // No X server, and the platform left to the program.
        testing::ChildProcess child(program, {},
                                    {{"QT_QPA_PLATFORM", ""},
                                     {"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", "pagolin-test"},
                                     {"XDG_SESSION_TYPE", "wayland"},
                                     {"HOME", home},
                                     {"XDG_CONFIG_HOME", home + "/.config"},
                                     {"XDG_RUNTIME_DIR", runtime.toStdString()}});
        // Until the load steps and the patrol at start are over.
        QVERIFY(child.WaitUntilIdle(SIGTERM, 300ms, 30s));
        child.Signal(SIGTERM);
        const testing::ChildEnd end = child.Wait(10s);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);

        const QByteArray settings = testing::ReadBytes(folder.IniPath());
        QVERIFY2(settings.contains("[Past]\r\ncheck2=0\r\n"), settings.constData());
        QVERIFY(settings.contains("[List]\r\ncount=0\r\n"));
        QVERIFY(settings.startsWith(
            "[Pos]\r\nleft=1234\r\ntop=567\r\n[Result]\r\nleft=2345\r\ntop=678\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestWaylandSession)
#include "tst_wayland_session.moc"
