#include "modIniFile.h"

#include "text/Codepage.h"

namespace settings {

QString modIniFile::IniFilePath() const {
    return platform::KeptFile(folder_, QStringLiteral("iniPGL.ini"));
}

bool modIniFile::IniWriteString(const QString& section, const QString& key,
                                const QString& value) const {
    return profile_.WriteString(IniFilePath(), text::ToAnsi(section), text::ToAnsi(key),
                                text::ToAnsiKeeping(value));
}

bool modIniFile::IniDeleteKey(const QString& section, const QString& key) const {
    return profile_.DeleteKey(IniFilePath(), text::ToAnsi(section), text::ToAnsi(key));
}

}  // namespace settings
