#include "SettingsLayout.h"

namespace settings {
namespace {

QString RowKey(const char* prefix, int number) {
    return QString::fromLatin1(prefix) + QString::number(number);
}

}  // namespace

WindowPlace ReadWindowPlace(const modIniFile& ini, const QString& section) {
    return {ini.IniReadInt(section, kLeftKey, 4000),
            FitInt16(ini.IniReadInt(section, kTopKey, 2200), 2200)};
}

void WriteWindowPlace(const modIniFile& ini, const QString& section, int left, int top) {
    ini.IniWriteString(section, kLeftKey, QString::number(left));
    ini.IniWriteString(section, kTopKey, QString::number(top));
}

RowKeys RowKeysOf(int number) {
    return {RowKey("name_", number), RowKey("url_", number), RowKey("check_", number),
            RowKey("mode_", number), RowKey("size_", number)};
}

bool WriteRowSize(const modIniFile& ini, int number, std::int32_t size) {
    return ini.IniWriteString(kListSection, RowKeysOf(number).size, QString::number(size));
}

int ReadPatrolInterval(const modIniFile& ini) {
    const QString stored = ini.IniReadString(kPastSection, kIntervalKey, QString()).trimmed();
    if (stored.isEmpty() || stored.size() > 5) return 0;
    int minutes = 0;
    for (const QChar c : stored) {
        if (c < u'0' || c > u'9') return 0;  // "30 分", "-5", "1e3" and the like are no interval
        minutes = minutes * 10 + (c.unicode() - u'0');
    }
    return minutes >= 1 && minutes <= kLongestPatrolInterval ? minutes : 0;
}

}  // namespace settings
