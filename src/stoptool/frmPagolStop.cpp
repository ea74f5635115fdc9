#include "frmPagolStop.h"

#include "settings/SettingsLayout.h"
#include "widgets/Controls.h"
#include "widgets/Twips.h"

using namespace Qt::StringLiterals;

frmPagolStop::frmPagolStop(const settings::modIniFile& ini, platform::MessageBoxes& messages)
    : ini_(ini), messages_(messages) {
    setWindowTitle(u"設定変更"_s);
    resize(widgets::TwipsSize(1965, 915));
    Label1 = widgets::NewLabel(*this, "Label1", u"終了を停止します"_s,
                               widgets::Placement{240, 120, 1455, 255});
    Command1 =
        widgets::NewButton(*this, "Command1", u"停止"_s, widgets::Placement{240, 480, 1575, 375});
    connect(Command1, &QPushButton::clicked, this, &frmPagolStop::ClearAutoExit);
}

void frmPagolStop::Form_Load() {
    ClearAutoExit();
}

void frmPagolStop::ClearAutoExit() {
    changed_ = ini_.IniWriteString(settings::kPastSection, settings::kCheck4Key, u"0"_s);
    if (changed_) {
        messages_.Ok(u"終了しなくなりました。\r\n設定変更可能です。"_s);
    } else {
        messages_.Ok(
            u"「更新が無ければ終了」を解除できませんでした。\r\n"
            u"設定ファイル「iniPGL.ini」に書き込めませんでした。\r\n"
            u"ディスクの空きと書き込みの権限を確かめてください。"_s);
    }
    close();
}
