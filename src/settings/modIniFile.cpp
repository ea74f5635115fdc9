#include "modIniFile.h"

#include "Codepage.h"

namespace settings {

QString modIniFile::IniFilePath() const {
    return platform::KeptFile(folder_, QStringLiteral("iniPGL.ini"));
}

bool modIniFile::IniWriteString(const QString& section, const QString& key,
                                const QString& value) const {
    return profile_.WriteString(IniFilePath(), settings::ToAnsi(section), settings::ToAnsi(key),
                                settings::ToAnsi(value));
}

bool modIniFile::IniDeleteKey(const QString& section, const QString& key) const {
    return profile_.DeleteKey(IniFilePath(), settings::ToAnsi(section), settings::ToAnsi(key));
}

}  // namespace settings
