// The check at start whether the settings can be kept; apart from the writer,
// so that PagolStop, which says its own message in any case, links none of it.
#include "modIniFile.h"

#include "platform/MessageBoxes.h"

using namespace Qt::StringLiterals;

namespace settings {

bool modIniFile::IniFileWritable() const {
    const QString path = IniFilePath();
    return !path.isEmpty() && profile_.Writable(path);
}

void SayWhenSettingsCannotBeKept(const modIniFile& ini, platform::MessageBoxes& messages) {
    if (ini.IniFileWritable()) return;
    messages.Ok(u"設定ファイル「iniPGL.ini」に書き込めません。\r\n登録内容は保存されません。"_s);
}

QString CouldNotWrite(const QString& consequence) {
    return u"設定ファイル「iniPGL.ini」に書き込めませんでした。\r\n"_s + consequence +
           u"\r\nディスクの空きと書き込みの権限を確かめてください。"_s;
}

}  // namespace settings
