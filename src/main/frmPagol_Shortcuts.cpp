// The options that put a shortcut to the program into the user's startup
// and desktop folders.
#include "frmPagol.h"

using namespace Qt::StringLiterals;

namespace {

QString ShortcutIn(const QString& folder) {
    return folder + u"/Pagolin.desktop"_s;
}

}  // namespace

void frmPagol::Check2_Click() {
    SetShortcut(platform::SpecialFolders::kStartup, *Check2);
}

void frmPagol::Check3_Click() {
    SetShortcut(platform::SpecialFolders::kDesktop, *Check3);
}

// Failures pass without a word and the box keeps the state the user gave it.
void frmPagol::SetShortcut(int folder, const QCheckBox& box) {
    if (IsLoading == LoadingStates::Loading) return;
    const bool wanted = widgets::CheckValue(box) != 0;
    const QString path =
        services_.specialFolders.Path(folder, wanted ? platform::SpecialFolders::Missing::Make
                                                     : platform::SpecialFolders::Missing::Leave);
    // Without the folder there is no place for the shortcut; nothing is made or removed anywhere.
    if (path.isEmpty()) return;
    if (!wanted) {
        services_.files.Delete(ShortcutIn(path));
        return;
    }
    WriteShortcut(folder, ShortcutIn(path));
}

void frmPagol::WriteShortcut(int folder, const QString& shortcut) {
    // The shortcut always names the program file "Pagolin" in the program's folder.
    if (services_.shortcuts.Create(shortcut, ShortcutTarget()) &&
        folder == platform::SpecialFolders::kDesktop) {
        services_.shortcuts.MarkTrusted(shortcut);
    }
}

QString frmPagol::ShortcutTarget() const {
    return platform::FileInProgramFolder(services_.folder, u"Pagolin"_s);
}

// A ticked box whose shortcut was written for a Pagolin in another folder (the
// folder was moved or copied) would start nothing, or the other one: it is
// written again for this one. Where there is no shortcut, none is made.
void frmPagol::RepairShortcuts() {
    const std::pair<int, const QCheckBox*> boxes[] = {{platform::SpecialFolders::kStartup, Check2},
                                                      {platform::SpecialFolders::kDesktop, Check3}};
    for (const auto& [folder, box] : boxes) {
        if (widgets::CheckValue(*box) == 0) continue;
        const QString path =
            services_.specialFolders.Path(folder, platform::SpecialFolders::Missing::Leave);
        if (path.isEmpty()) continue;
        const QString shortcut = ShortcutIn(path);
        const QString target = services_.shortcuts.Target(shortcut);
        // An entry the user made to start something else is left alone.
        if (target.isEmpty() || target == ShortcutTarget() ||
            target.section(u'/', -1) != u"Pagolin"_s) {
            continue;
        }
        WriteShortcut(folder, shortcut);
    }
}
