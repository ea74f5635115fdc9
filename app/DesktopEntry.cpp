// Prints the menu's entry of a Pagolin installed in the given folder; the
// install step writes it beside the program.
#include "platform/DesktopEntries.h"

#include <QString>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pagolin_desktop_entry FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray entry =
        platform::DesktopEntry(folder + QStringLiteral("/Pagolin"), platform::EntryUse::Menu);
    std::fwrite(entry.constData(), 1, static_cast<std::size_t>(entry.size()), stdout);
    return 0;
}
