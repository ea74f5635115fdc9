// The display of a test's own: a window of this process gets a real frame
// from the window manager, real clicks reach it, and the manager minimizes it.
#include "support/XDisplay.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

// Puts a button on the test's own display and drives it from outside the process: xdotool sends
// the input, and the answers are read both from the display and from Qt. The display has to exist
// before QApplication is built, since that connects to it, so main calls UseOwnDisplay first.
class TestXDisplay : public QObject {
    Q_OBJECT

private slots:
    void a_window_gets_a_frame_real_clicks_and_can_be_minimized() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        QPushButton button(QStringLiteral("Press me"));
        button.setWindowTitle(QStringLiteral("XDisplay test"));
        button.resize(200, 80);
        int clicks = 0;
        connect(&button, &QPushButton::clicked, [&] { ++clicks; });
        button.show();
        const std::uint32_t window = display.WaitForWindow("XDisplay test", 60s, ::getpid());
        QVERIFY(window != 0);
        // The frame arrives some time after show(), so this polls until the framed height exceeds
        // the window's own.
        QTRY_VERIFY(display.FrameGeometry(window).height() > display.Geometry(window).height());

        // Read after the frame is there: framing can move the window, and mousemove takes screen
        // coordinates.
        const QRect at = display.Geometry(window);
        display.XdoTool({QStringLiteral("mousemove"), QString::number(at.center().x()),
                         QString::number(at.center().y()), QStringLiteral("click"),
                         QStringLiteral("1")});
        QTRY_COMPARE(clicks, 1);

        QTemporaryDir dir;
        QVERIFY(display.Screenshot(dir.filePath(QStringLiteral("screen.png"))));
        QVERIFY(!QImage(dir.filePath(QStringLiteral("screen.png"))).isNull());

        display.XdoTool({QStringLiteral("windowminimize"), QString::number(window)});
        // The window manager's state and Qt's view of it can change at different moments, so each
        // is polled.
        QTRY_COMPARE(display.WmState(window), 3);
        QTRY_VERIFY(button.isMinimized());
    }
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestXDisplay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x_display.moc"
