// Pagolin: tells its user which of a register of web pages changed since it last looked.
#include "main/frmPagol.h"
#include "platform/Appearance.h"
#include "platform/Services.h"
#include "settings/modIniFile.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    platform::ApplyDesignFonts();
    platform::DesktopServices desktop(QStringLiteral("Pagolin"));
    const platform::Services services = desktop.Get();
    const settings::modIniFile ini(services.folder, services.profile);

    frmPagol form(services, ini);
    form.Start();
    return app.exec();
}
