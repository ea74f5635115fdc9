// The readers stand apart from the path rule and the writer, so that a program
// that only writes (PagolStop) links none of them.
#include "modIniFile.h"

#include "text/Codepage.h"

#include <limits>

namespace settings {

std::int32_t modIniFile::IniReadInt(const QString& section, const QString& key,
                                    std::int32_t defaultValue) const {
    return profile_.ReadInt(IniFilePath(), text::ToAnsi(section), text::ToAnsi(key), defaultValue);
}

QString modIniFile::IniReadString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
    constexpr std::size_t kBufferSize = 256;
    return IniReadString(section, key, defaultValue, kBufferSize);
}

QString modIniFile::IniReadString(const QString& section, const QString& key,
                                  const QString& defaultValue, std::size_t bufferSize) const {
    return text::FromAnsiKeeping(
        profile_.ReadString(IniFilePath(), text::ToAnsi(section), text::ToAnsi(key),
                            text::ToAnsiKeeping(defaultValue), bufferSize));
}

QStringList modIniFile::IniReadKeys(const QString& section) const {
    QStringList keys;
    for (const std::string& key : profile_.ReadKeys(IniFilePath(), text::ToAnsi(section)))
        keys << text::FromAnsi(key);
    return keys;
}

std::int16_t FitInt16(std::int32_t value, std::int16_t defaultValue) {
    if (value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max()) {
        return defaultValue;
    }
    return static_cast<std::int16_t>(value);
}

}  // namespace settings
