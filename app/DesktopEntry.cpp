// Prints the launcher entry of a Pagolin installed in the given folder; the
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
    QByteArray entry =
        platform::DesktopEntry(QStringLiteral("Pagolin"), folder + QStringLiteral("/Pagolin"),
                               folder + QStringLiteral("/pagolin.svg"));
    entry += "Comment=Tells you which of your web pages changed\nTerminal=false\n";
    std::fwrite(entry.constData(), 1, static_cast<std::size_t>(entry.size()), stdout);
    return 0;
}
