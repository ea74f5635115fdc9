// Times the register's load at start-up and its save at close, for registers
// of 100, 1000 and 32767 rows, and the settings reads and writes beneath them.
#include "main/frmPagol.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QByteArray RegisterFile(int rows) {
    std::vector<testing::StoredEntry> entries;
    for (int n = 1; n <= rows; ++n) {
        const QByteArray number = QByteArray::number(n);
        entries.push_back(
            {.name = testing::Cp932(QStringLiteral("巡回ページ ") + QString::number(n)),
             .url = "http://site" + number + ".example/index.html",
             .size = QByteArray::number(n * 37)});
    }
    return "[Pos]\r\nleft=4000\r\ntop=2200\r\n" + testing::ListSection(entries) +
           "[Past]\r\ncheck2=0\r\ncheck3=0\r\ncheck4=0\r\nlabel10=2026/12/20 9:00:00\r\n";
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("%7s %14s %14s %14s %14s %16s\n", "rows", "load (s)", "save (s)", "reads (s)",
                "writes (s)", "one write (ms)");
    for (const int rows : {100, 1000, 32767}) {
        testing::TestServices services;
        testing::WriteBytes(services.IniPath(), RegisterFile(rows));
        const settings::modIniFile ini(services.folder, services.profile);

        frmPagol form(services.Get(), ini);
        const double load = Seconds([&] { form.Start(); });
        if (form.ListView1->Count() != rows) return 1;
        const double save = Seconds([&] { form.SaveSettings(); });

        // The settings layer alone, in a fresh engine: the same keys as the load and the save.
        settings::PrivateProfile profile;
        const settings::modIniFile fresh(services.folder, profile);
        const double reads = Seconds([&] {
            for (int n = 1; n <= rows; ++n) {
                const QString number = QString::number(n);
                fresh.IniReadString("List", "name_" + number, "");
                fresh.IniReadString("List", "url_" + number, "");
                fresh.IniReadInt("List", "check_" + number, 0);
                fresh.IniReadInt("List", "mode_" + number, 0);
                fresh.IniReadInt("List", "size_" + number, 0);
            }
        });
        const double writes = Seconds([&] {
            const auto batch = fresh.BeginWriteBatch();
            for (int n = 1; n <= rows; ++n) {
                const QString number = QString::number(n);
                fresh.IniWriteString("List", "name_" + number, "name " + number);
                fresh.IniWriteString("List", "url_" + number, "http://x.example/" + number);
                fresh.IniWriteString("List", "check_" + number, "1");
                fresh.IniWriteString("List", "mode_" + number, "3");
                fresh.IniWriteString("List", "size_" + number, number);
            }
        });
        // What a double-click costs: one key written at once into the whole file.
        const double one = Seconds([&] { fresh.IniWriteString("List", "size_1", "42"); });
        std::printf("%7d %14.3f %14.3f %14.3f %14.3f %16.2f\n", rows, load, save, reads, writes,
                    one * 1000);
    }
    return 0;
}
