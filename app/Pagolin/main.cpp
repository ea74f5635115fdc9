// Pagolin: tells its user which of a register of web pages changed since it last looked.
#include "main/frmPagol.h"
#include "platform/DisplayPlatform.h"
#include "platform/Services.h"
#include "settings/modIniFile.h"
#include "widgets/Appearance.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

// The end of the desktop session reaches the program as a signal; the handler
// only writes a byte, and the event loop reads it and ends the session there.
int sessionEndPipe[2] = {-1, -1};

void OnSessionEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(sessionEndPipe[1], &byte, 1);
    errno = saved;
}

bool CatchSessionEnd() {
    if (::pipe2(sessionEndPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = OnSessionEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // A signal ignored from the start stays ignored: "nohup Pagolin" must outlive its terminal.
        struct sigaction before = {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A server that closes its connection mid-transfer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    platform::PlatformArguments arguments(argc, argv);
    QApplication app(arguments.Count(), arguments.Values());
    // The window's class and app id are what the launchers name (StartupWMClass, the menu entry).
    QApplication::setApplicationName(QString::fromLatin1(platform::kWindowClass));
    QApplication::setDesktopFileName(QString::fromLatin1(platform::kMenuEntryName));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pagolin.svg")));
    widgets::ApplyDesignFonts();
    platform::DesktopServices desktop(QStringLiteral("Pagolin"), "Pagolin/" PAGOLIN_VERSION);
    const platform::Services services = desktop.Get();
    const settings::modIniFile ini(services.folder);

    frmPagol form(services, ini);
    // Caught from here on: the load steps and the patrol at start run event loops of their own,
    // and a signal that arrives during them is handled there.
    std::unique_ptr<QSocketNotifier> sessionEnd;
    if (CatchSessionEnd()) {
        sessionEnd = std::make_unique<QSocketNotifier>(sessionEndPipe[0], QSocketNotifier::Read);
        QObject::connect(sessionEnd.get(), &QSocketNotifier::activated, &form, [&form] {
            char bytes[16];
            while (::read(sessionEndPipe[0], bytes, sizeof bytes) > 0) {
            }
            form.EndSession();
        });
    }
    form.Start();
    return app.exec();
}
