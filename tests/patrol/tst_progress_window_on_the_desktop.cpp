// The progress window on a real display with a window manager: what Qt's
// offscreen platform cannot show.
#include "patrol/frmDisp.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QDir>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

class TestProgressWindowOnTheDesktop : public QObject {
    Q_OBJECT

private slots:
    // Nothing in the progress window's title bar: Qt would put the program's name there.
    void the_progress_window_has_an_empty_title_bar() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        testing::RecordingMessageBoxes messages;
        frmDisp progress(messages);
        const auto untitled = [&] {
            const auto window = static_cast<std::uint32_t>(progress.winId());
            const std::vector<std::uint32_t> found = display.WindowsTitled("");
            return display.IsViewable(window) &&
                   std::find(found.begin(), found.end(), window) != found.end();
        };
        progress.ShowWindow();
        QTRY_VERIFY(untitled());
        progress.Finish();
    }

    // While the patrol waits for the network the label says so, within the
    // room the design's own text takes, as the window manager shows it.
    // PAGOLIN_SCREENSHOT_DIR: a folder that keeps screenshots for a person to look at.
    void the_wait_for_the_network_is_said_within_the_label() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        testing::RecordingMessageBoxes messages;
        frmDisp progress(messages);
        const QLabel& label = *progress.Label1;
        const auto needed = [&label] {
            return label.fontMetrics().boundingRect(
                label.contentsRect(), static_cast<int>(label.alignment()) | Qt::TextWordWrap,
                label.text());
        };
        const auto look = [&](const QString& name) {
            const QString dir = qEnvironmentVariable("PAGOLIN_SCREENSHOT_DIR");
            if (dir.isEmpty()) return;
            QTest::qWait(300);  // drawn, frame and all
            QVERIFY(display.Screenshot(QDir(dir).filePath(name)));
        };
        progress.ShowWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&progress));
        const QRect checking = needed();
        look(u"progress-checking.png"_s);

        progress.ShowWaitingForNetwork(true);
        const QRect waiting = needed();
        look(u"progress-waiting.png"_s);
        QVERIFY2(waiting.width() <= label.contentsRect().width() &&
                     waiting.height() <= checking.height(),
                 qPrintable(u"%1x%2 in %3 wide, %4 high"_s.arg(waiting.width())
                                .arg(waiting.height())
                                .arg(label.contentsRect().width())
                                .arg(checking.height())));
        QCOMPARE(label.accessibleName(), label.text());

        progress.ShowWaitingForNetwork(false);
        QCOMPARE(label.text(), u"Pagol\n調査中"_s);
        progress.Finish();
    }
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestProgressWindowOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_progress_window_on_the_desktop.moc"
