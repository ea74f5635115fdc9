// The Qt platform chosen before the application exists, from the environment
// a session gives: X wherever an X server can be reached, Wayland only where
// it is all there is, and whatever the user named.
#include "platform/DisplayPlatform.h"

#include <QtTest>

#include <cstring>

using namespace Qt::StringLiterals;

// The two table tests call functions that take the session, the arguments or the platform's name
// as values, so their rows do not depend on the machine. The last test goes through
// PlatformArguments, which is given only argc and argv, so it has to set the variables of the
// process itself.
class TestDisplayPlatform : public QObject {
    Q_OBJECT

private slots:
    void the_platform_follows_the_session_data() {
        QTest::addColumn<QStringList>("environment");  // NAME=value
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("platform");
        const QStringList none;
        QTest::newRow("X11 session")
            << QStringList{u"DISPLAY=:0"_s, u"XDG_SESSION_TYPE=x11"_s} << none << QByteArray("xcb");
        // DISPLAY decides here: WAYLAND_DISPLAY and a session type of wayland are both present,
        // and the answer is still xcb.
        QTest::newRow("Wayland with Xwayland")
            << QStringList{u"DISPLAY=:1"_s, u"WAYLAND_DISPLAY=wayland-0"_s,
                           u"XDG_SESSION_TYPE=wayland"_s}
            << none << QByteArray("xcb");
        QTest::newRow("GNOME on Wayland with Xwayland")
            << QStringList{u"DISPLAY=:0"_s, u"WAYLAND_DISPLAY=wayland-0"_s,
                           u"XDG_SESSION_TYPE=wayland"_s, u"XDG_CURRENT_DESKTOP=GNOME"_s}
            << none << QByteArray("xcb");
        QTest::newRow("Wayland alone")
            << QStringList{u"WAYLAND_DISPLAY=wayland-0"_s} << none << QByteArray("wayland");
        QTest::newRow("Wayland session, default socket")
            << QStringList{u"XDG_SESSION_TYPE=wayland"_s} << none << QByteArray("wayland");
        QTest::newRow("empty DISPLAY is none")
            << QStringList{u"DISPLAY="_s, u"WAYLAND_DISPLAY=wayland-0"_s} << none
            << QByteArray("wayland");
        // An empty result means that no platform is chosen for Qt, so the user's own setting is
        // not overridden, even where both displays are at hand.
        QTest::newRow("user's QT_QPA_PLATFORM")
            << QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"DISPLAY=:0"_s,
                           u"WAYLAND_DISPLAY=wayland-0"_s}
            << none << QByteArray();
        QTest::newRow("empty QT_QPA_PLATFORM is none")
            << QStringList{u"QT_QPA_PLATFORM="_s, u"DISPLAY=:0"_s} << none << QByteArray("xcb");
        QTest::newRow("user's -platform")
            << QStringList{u"DISPLAY=:0"_s} << QStringList{u"-platform"_s, u"offscreen"_s}
            << QByteArray();
        QTest::newRow("neither: Qt's own choice")
            << QStringList{u"XDG_SESSION_TYPE=tty"_s} << none << QByteArray();
    }

    void the_platform_follows_the_session() {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, platform);
        QProcessEnvironment session(QProcessEnvironment::InheritFromParent);
        session.clear();
        // Splits at the first '=' only: "DISPLAY=:0" gives DISPLAY and ":0", and a value may hold
        // further '=' signs. "DISPLAY=" inserts a variable that is present but empty, which is the
        // case two of the rows are about.
        for (const QString& variable : environment)
            session.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        // The program's name goes first, as in the argument list of a running application, so a
        // row's options start at index 1.
        QCOMPARE(platform::ChooseQtPlatform(session, QStringList{u"Pagolin"_s} + arguments),
                 platform);
    }

    void only_wayland_keeps_the_place_of_windows_to_itself_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("places");
        QTest::newRow("xcb") << u"xcb"_s << true;
        QTest::newRow("offscreen") << u"offscreen"_s << true;
        QTest::newRow("wayland") << u"wayland"_s << false;
        // A name that only begins with "wayland" counts as well, so a comparison with the bare
        // name would fail this row.
        QTest::newRow("wayland-egl") << u"wayland-egl"_s << false;
    }

    void only_wayland_keeps_the_place_of_windows_to_itself() {
        QFETCH(QString, name);
        QFETCH(bool, places);
        QCOMPARE(platform::PlatformPlacesWindows(name), places);
    }

    // The choice reaches Qt as an argument after the program's name; the rest stay in order.
    void the_choice_goes_to_qt_as_an_argument() {
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
        // With DISPLAY set and no platform named by the user, the choice is xcb on whatever
        // desktop the test runs.
        qputenv("DISPLAY", ":7");
        qunsetenv("QT_QPA_PLATFORM");
        char program[] = "Pagolin";
        char option[] = "-x";
        // The closing null pointer is not part of the count of 2, as in the argv that main
        // receives.
        char* argv[] = {program, option, nullptr};
        platform::PlatformArguments arguments(2, argv);
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", chosen);
        QStringList passed;
        for (int i = 0; i < arguments.Count(); ++i)
            passed << QString::fromLocal8Bit(arguments.Values()[i]);
        QCOMPARE(passed, (QStringList{u"Pagolin"_s, u"-platform"_s, u"xcb"_s, u"-x"_s}));
        // The list passed on has grown from two entries to four and must still end in a null
        // pointer just past the count.
        QCOMPARE(arguments.Values()[arguments.Count()], nullptr);
    }
};

QTEST_GUILESS_MAIN(TestDisplayPlatform)
#include "tst_display_platform.moc"
