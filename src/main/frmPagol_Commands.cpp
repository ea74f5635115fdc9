// The commands on the register: show an entry, open a page, add, change and
// delete entries, and the reminder of the automatic end.
#include "frmPagol.h"

#include "patrol/PageTexts.h"
#include "results/RowDescription.h"
#include "settings/SettingsLayout.h"
#include "sitedialog/frmSet.h"
#include "siteregister/RegisterRows.h"

#include <QMenu>

using namespace Qt::StringLiterals;

namespace {

// A row's target flag as the check box shows it. Flags other than 0 and 1
// (a hand-edited file) show as set, as the patrol takes them for targets.
std::int16_t FlagState(std::int16_t flag) {
    return siteregister::IsTarget(flag) ? 1 : 0;
}

}  // namespace

void frmPagol::ListView1_Click() {
    if (ListView1->Count() == 0) return;
    const int row = ListView1->SelectedIndex();
    if (row == 0) return;  // a click beside the rows selects none
    const siteregister::SiteEntry entry = Rows().Entry(row);
    Label1->setText(QString::number(row));
    Label8->setText(entry.name);
    Text1->SetText(entry.url);
    widgets::SetCheckValue(*Check1, FlagState(entry.flag));
    Label3->setText(entry.mode);
    Label2->setText(QString::number(entry.size));
}

void frmPagol::ListView1_DblClick() {
    // One command at a time; the patrol holds the register until it ends.
    if (Busy()) return;
    const int row = ListView1->SelectedIndex();
    if (row == 0) return;
    const siteregister::RegisterRows rows = Rows();
    const QString url = rows.Url(row);
    if (platform::CheckWebAddress(services_.messages, url)) {
        setWindowState(windowState() | Qt::WindowMinimized);
        services_.shell.OpenUrl(url);
    }
    const std::uint64_t page = ListView1->Id(row);
    // A row without a mode of its own is not measured.
    const bool measures = patrol::ModeNamed(rows.Mode(row)).has_value();
    ShowBusy(true);
    const patrol::Measurement measured = MeasureRow(row, url);
    ShowBusy(false);
    // A cancelled measurement stores nothing, nor one whose row changed meanwhile.
    const int now = ListView1->NumberOf(page);
    if (!measured.cancelled && now != 0 && rows.Url(now) == url) {
        // A failed one stores nothing either: its 0 would stand for the page's size.
        const bool failed = measures && patrol::MeasurementFailed(measured.transfer);
        if (measures) {
            patrol::ResultEntry entry;
            entry.size = measured.size;
            entry.storedSize = rows.Size(now);
            entry.transfer = measured.transfer;
            if (failed) entry.verdict = changes::Verdict::Failed;
            ListView1->SetDescription(now, results::RowDescription(entry));
        }
        if (!failed) {
            StoreSize(now, measured.size);
            // The page as just measured is the one its user has now accepted.
            std::optional<changes::TextCache> texts = patrol::PageTextsOf(services_);
            if (texts && measured.pageText) texts->Accept(url, *measured.pageText);
        }
    }
    AfterTransfersUnwound();
}

void frmPagol::ListView1_ContextMenu(const QPoint& at) {
    const int row = ListView1->indexAt(at).row() + 1;
    if (row == 0) return;
    ListView1->Select(row);
    ListView1_Click();  // the details panel shows the row the menu acts on, as a click would
    QMenu menu(this);
    QAction* open = menu.addAction(u"ページを開く"_s);
    QAction* change = menu.addAction(u"変更"_s);
    QAction* remove = menu.addAction(u"削除"_s);
    QAction* forget = menu.addAction(u"無視する行を消す"_s);
    // While a patrol or a measurement runs, the commands wait as their buttons do.
    open->setEnabled(!Busy());
    change->setEnabled(Command2->isEnabled());
    remove->setEnabled(Command3->isEnabled());
    forget->setEnabled(!Busy() && IgnoredLines().contains(Rows().Url(row)));
    const QAction* chosen = ListView1->ExecRowMenu(menu, row, at);
    if (chosen == nullptr) return;
    if (chosen == open) {
        ListView1_DblClick();
    } else if (chosen == change) {
        Command2_Click();
    } else if (chosen == remove) {
        Command3_Click();
    } else if (chosen == forget) {
        ForgetIgnoredLines(row);
    }
}

void frmPagol::ForgetIgnoredLines(int row) {
    const QString url = Rows().Url(row);
    const int lines = static_cast<int>(IgnoredLines().value(url).size());
    if (lines == 0) return;
    const QString question = u"「"_s + ListView1->Text(row) + u"」の無視する行（"_s +
                             QString::number(lines) + u" 行）を消しますか"_s;
    if (services_.messages.YesNo(question) == platform::MessageBoxes::Answer::No) return;
    if (!settings::WriteIgnoredLines(ini_, url, {})) {
        services_.messages.Ok(u"無視する行を設定ファイルから消せません"_s);
    }
}

patrol::Measurement frmPagol::MeasureRow(int row, const QString& url) {
    const siteregister::RegisterRows rows = Rows();
    if (const auto mode = patrol::ModeNamed(rows.Mode(row)))
        return probes_.MeasureInMode(*mode, url, 0, true);
    // A row without a mode of its own keeps its size.
    return {rows.Size(row), {}, false, std::nullopt};
}

void frmPagol::ShowBusy(bool busy) {
    for (QPushButton* button : {Command1, Command2, Command3, Command5})
        button->setEnabled(!busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void frmPagol::Command1_Click() {
    // A row beyond the limit could not be read back: the whole register would be lost.
    if (ListView1->Count() >= kMaxRows) {
        services_.messages.Ok(u"登録数が上限(32767件)に達しているため追加できません"_s);
        return;
    }
    EditMode = EditModes::Add;
    frmSet dialog(services_, ini_, {*Label1, *Label8, *Text1, *Label2, *Label3, *Check1}, this);
    dialog_ = &dialog;
    dialog.setWindowTitle(u"設定追加"_s);
    dialog.Label1->setText(QString::number(ListView1->Count() + 1));
    dialog.Text2->clear();
    dialog.Text1->SetText(QString());
    widgets::SetCheckValue(*dialog.Check1, 1);
    dialog.Label3->setText(u"0"_s);
    dialog.Label2->setText(u"0"_s);
    dialog.Option1[1]->setChecked(true);
    dialog.Command2->setEnabled(false);
    dialog.Command3->setEnabled(false);
    dialog.SetRegisteredAddresses(RegisteredAddresses(), 0);
    dialog.exec();
    ActivatedFromOwnWindow();
    EndHandBack();
}

void frmPagol::Command2_Click() {
    EditMode = EditModes::Change;
    const int row = ListView1->SelectedIndex();
    if (row == 0) {
        services_.messages.Ok(u"変更するURLを指定して下さい"_s);
        ListView1->setFocus();
        return;
    }
    frmSet dialog(services_, ini_, {*Label1, *Label8, *Text1, *Label2, *Label3, *Check1}, this);
    dialog_ = &dialog;
    dialog.setWindowTitle(u"設定変更"_s);
    dialog.Label1->setText(QString::number(row));
    const siteregister::SiteEntry entry = Rows().Entry(row);
    dialog.Text2->setText(entry.name);
    dialog.Text1->SetText(entry.url);
    widgets::SetCheckValue(*dialog.Check1, FlagState(entry.flag));
    dialog.Label3->setText(entry.mode);
    dialog.Label2->setText(QString::number(entry.size));
    dialog.SetRegisteredAddresses(RegisteredAddresses(), row);
    dialog.exec();
    ActivatedFromOwnWindow();
    EndHandBack();
}

// A dialog hands its entry back at the activation that follows it, or never:
// a row clicked later fills the panel's number, and an activation from one of
// the program's own windows would otherwise add that row a second time.
void frmPagol::EndHandBack() {
    EditMode = EditModes::None;
}

void frmPagol::Command3_Click() {
    const int row = ListView1->SelectedIndex();
    if (row == 0) return;  // nothing chosen, nothing to delete
    const QString question = u"「"_s + ListView1->Text(row) + u"」を削除しますか"_s;
    if (services_.messages.YesNo(question) == platform::MessageBoxes::Answer::No) return;
    ListView1->Remove(row);
    Label1->clear();
    Label8->clear();
    Label2->clear();
    Label3->clear();
    Text1->SetText(QString());
    CheckEditCanBeKept();
}

void frmPagol::Check4_Click() {
    if (IsLoading == LoadingStates::Loading) return;
    if (widgets::CheckValue(*Check4) == 1) {
        services_.messages.Ok(u"停止する時は\r\n同梱の「PagolStop」\r\nを実行してください"_s);
    }
}
