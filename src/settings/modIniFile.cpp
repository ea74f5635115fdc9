#include "modIniFile.h"

#include "Codepage.h"

namespace settings {

QString modIniFile::IniFilePath() const {
    return platform::KeptFile(folder_, QStringLiteral("iniPGL.ini"));
}

bool modIniFile::IniWriteString(const QString& section, const QString& key,
                                const QString& value) const {
    return profile_.WriteString(IniFilePath(), settings::ToAnsi(section), settings::ToAnsi(key),
                                settings::ToAnsiKeeping(value));
}

}  // namespace settings
