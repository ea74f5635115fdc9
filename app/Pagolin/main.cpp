// Pagolin: tells its user which of a register of web pages changed since it last looked.
#include "main/frmPagol.h"
#include "platform/Appearance.h"
#include "platform/Services.h"
#include "settings/modIniFile.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

int main(int argc, char* argv[]) {
    // A server that closes its connection mid-transfer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The browser pane's engine, loaded when first needed, shares OpenGL contexts;
    // that can only be asked for before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pagolin.svg")));
    platform::ApplyDesignFonts();
    platform::DesktopServices desktop(QStringLiteral("Pagolin"), "Pagolin/" PAGOLIN_VERSION);
    const platform::Services services = desktop.Get();
    const settings::modIniFile ini(services.folder, services.profile);

    frmPagol form(services, ini);
    form.Start();
    return app.exec();
}
