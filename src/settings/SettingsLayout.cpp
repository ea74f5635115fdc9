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

}  // namespace settings
