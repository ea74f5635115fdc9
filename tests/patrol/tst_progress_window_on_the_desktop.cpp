// The progress window on a real display with a window manager: what Qt's
// offscreen platform cannot show.
#include "patrol/frmDisp.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QtTest>

#include <algorithm>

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
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestProgressWindowOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_progress_window_on_the_desktop.moc"
