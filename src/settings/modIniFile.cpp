#include "modIniFile.h"

#include "Codepage.h"

namespace settings {

QString modIniFile::IniFilePath() const {
    if (!folder_.PathIsExact()) return {};
    const QString folder = folder_.Path();
    QString path;
    path.reserve(folder.size() + 11);
    path += folder;
    if (!path.endsWith(u'/')) path += u'/';
    path += QLatin1String("iniPGL");
    path += QLatin1String(".ini");
    return path;
}

bool modIniFile::IniWriteString(const QString& section, const QString& key,
                                const QString& value) const {
    return profile_.WriteString(IniFilePath(), platform::ToAnsi(section), platform::ToAnsi(key),
                                platform::ToAnsi(value));
}

}  // namespace settings
