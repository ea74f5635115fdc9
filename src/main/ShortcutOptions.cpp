// The options that put a shortcut to the program into the user's startup
// and desktop folders.
#include "frmPagol.h"

using namespace Qt::StringLiterals;

void frmPagol::Check2_Click() {
    SetShortcut(platform::SpecialFolders::kStartup, *Check2);
}

void frmPagol::Check3_Click() {
    SetShortcut(platform::SpecialFolders::kDesktop, *Check3);
}

// Failures pass without a word and the box keeps the state the user gave it.
void frmPagol::SetShortcut(int folder, const QCheckBox& box) {
    if (IsLoading == LoadingStates::Loading) return;
    const QString path = services_.specialFolders.Path(folder);
    // Without the folder there is no place for the shortcut; nothing is made or removed anywhere.
    if (path.isEmpty()) return;
    const QString shortcut = path + u"/Pagolin.desktop"_s;
    if (platform::CheckValue(box) == 0) {
        services_.files.Delete(shortcut);
        return;
    }
    // The shortcut always names the program file "Pagolin" in the program's folder.
    services_.shortcuts.Create(shortcut,
                               platform::FileInProgramFolder(services_.folder, u"Pagolin"_s));
}
