// PagolStop: switches Pagolin's automatic end off in the settings file beside it.
#include "platform/DesktopEntries.h"
#include "platform/DisplayPlatform.h"
#include "platform/MessageBoxes.h"
#include "platform/files/ProgramFolder.h"
#include "settings/modIniFile.h"
#include "stoptool/frmPagolStop.h"
#include "widgets/Appearance.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    platform::PlatformArguments arguments(argc, argv);
    QApplication app(arguments.Count(), arguments.Values());
    QApplication::setDesktopFileName(QString::fromLatin1(platform::kMenuEntryName));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pagolin.svg")));
    widgets::ApplyDesignFonts();
    platform::RunningProgramFolder folder;
    platform::DesktopMessageBoxes messages(QStringLiteral("PagolStop"));
    const settings::modIniFile ini(folder);

    frmPagolStop form(ini, messages);
    form.Form_Load();
    // The load steps close the window before it is shown; then nothing is left to wait for.
    const int status = form.isVisible() ? app.exec() : 0;
    // A caller (a script, a launcher) learns that the option is still set.
    return form.Changed() ? status : 1;
}
