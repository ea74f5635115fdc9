#include "frmResult.h"

#include "changes/ChangeView.h"
#include "changes/TextWork.h"
#include "patrol/PageTexts.h"
#include "patrol/TransferWords.h"
#include "platform/DisplayPlatform.h"
#include "platform/WebAddress.h"
#include "results/ChangePages.h"
#include "results/ResultRows.h"
#include "results/RowDescription.h"
#include "settings/SettingsLayout.h"
#include "siteregister/RegisterRows.h"
#include "widgets/Appearance.h"
#include "widgets/Controls.h"
#include "widgets/Twips.h"

#include <QCloseEvent>
#include <QDir>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <initializer_list>

using namespace Qt::StringLiterals;
using widgets::PixelsToTwips;
using widgets::TwipsToPixels;

namespace {

using settings::kResultSection;

// A stored value the control cannot take gives the key's default.
std::int16_t CheckState(std::int32_t stored, std::int16_t fallback) {
    return stored == 0 || stored == 1 ? static_cast<std::int16_t>(stored) : fallback;
}

// A window opened minimized beside a hidden main window left the user no
// window at all: a stored minimized state opens it normal, a maximized one stays.
Qt::WindowState WindowStateOf(std::int32_t stored) {
    switch (stored) {
        case 2:
            return Qt::WindowMaximized;
        default:
            return Qt::WindowNoState;
    }
}

int WindowStateValue(Qt::WindowStates state) {
    if (state & Qt::WindowMinimized) return 1;
    if (state & Qt::WindowMaximized) return 2;
    return 0;
}

QLineEdit* NewLineEdit(QWidget& parent, const char* name, widgets::Placement place) {
    auto* box = new QLineEdit(&parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(widgets::TwipsRect(place.left, place.top, place.width, place.height));
    return box;
}

}  // namespace

frmResult::frmResult(const platform::Services& services, const settings::modIniFile& ini,
                     results::ResultsHost& host)
    : services_(services), ini_(ini), host_(host) {
    setWindowTitle(u"調査結果"_s);
    resize(widgets::TwipsSize(9015, 5850));

    Label1 =
        widgets::ValueField(widgets::NewLabel(*this, "Label1", {}, {120, 120, 3975, 255}, true));
    Label1->setFont(widgets::DesignFont(11.25));
    Check1 = widgets::NewCheckBox(*this, "Check1", u"簡易ブラウザで表示"_s, {4200, 120, 1935, 255});
    ListView1 = new widgets::ReportList(this);
    ListView1->setObjectName(u"ListView1"_s);
    ListView1->setGeometry(widgets::TwipsRect(120, 480, 8775, 1455));
    widgets::Describe(
        *ListView1, u"調査結果一覧"_s,
        u"更新されたと思われるURLをリストアップします。ダブルクリックでページを開きます"_s);

    const std::array<QString, 5> captions{u"<< 戻る"_s, u"進む>>"_s, u"HOME"_s, u"更新"_s,
                                          u"中止"_s};
    const std::array<int, 5> lefts{120, 960, 2040, 2880, 3720};
    for (std::size_t i = 0; i < Command1.size(); ++i) {
        const QByteArray name = "Command1_" + QByteArray::number(static_cast<int>(i));
        Command1[i] =
            widgets::NewButton(*this, name.constData(), captions[i], {lefts[i], 2040, 840, 255});
    }
    Text2 = NewLineEdit(*this, "Text2", {4680, 2040, 1695, 270});
    Text2->setAccessibleName(u"タイトル"_s);
    Text3 = NewLineEdit(*this, "Text3", {6480, 2040, 2415, 270});
    Text3->setAccessibleName(u"URL"_s);
    WebBrowser1 = new widgets::WebBrowser(services.webEngines, this);
    WebBrowser1->setObjectName(u"WebBrowser1"_s);
    WebBrowser1->setGeometry(widgets::TwipsRect(120, 2400, 1575, 3255));
    WebBrowser1->setAccessibleName(u"簡易ブラウザ"_s);
    ListSplit = new widgets::SplitBar(this);
    ListSplit->setObjectName(u"ListSplit"_s);
    ListSplit->setAccessibleName(u"一覧と簡易ブラウザの区切り"_s);
    ListSplit->hide();

    // Key preview: the window sees what is typed in its controls first.
    for (QWidget* control : findChildren<QWidget*>())
        control->installEventFilter(this);

    connect(Check1, &QCheckBox::stateChanged, this, &frmResult::Check1_Click);
    for (std::size_t i = 0; i < Command1.size(); ++i) {
        connect(Command1[i], &QPushButton::clicked, this,
                [this, i] { Command1_Click(static_cast<int>(i)); });
    }
    connect(Text3, &QLineEdit::textChanged, this, [this] { refusedAddress_.clear(); });
    connect(WebBrowser1, &widgets::WebBrowser::DocumentComplete, this,
            &frmResult::WebBrowser1_DocumentComplete);
    connect(ListView1, &widgets::ReportList::DblClick, this, &frmResult::ListView1_DblClick);
    connect(ListSplit, &widgets::SplitBar::Dragged, this, &frmResult::ListSplit_Dragged);
    connect(ListSplit, &widgets::SplitBar::Released, this, [this] { dragFrom_ = -1; });
    connect(ListView1, &widgets::ReportList::RowMenu, this, &frmResult::ListView1_ContextMenu);
    Form_Load();
}

void frmResult::Form_Load() {
    services_.topmost.KeepAboveOthers(*this);
    const settings::WindowPlace place = settings::ReadWindowPlace(ini_, kResultSection);
    move(TwipsToPixels(place.left), TwipsToPixels(place.top));
    widgets::SetCheckValue(*Check1,
                           CheckState(ini_.IniReadInt(kResultSection, settings::kCheck1Key, 1), 1));
    setWindowState(WindowStateOf(ini_.IniReadInt(kResultSection, settings::kWindowStateKey, 0)));
    // A share the window cannot take leaves the list its first height.
    const std::int32_t share = ini_.IniReadInt(kResultSection, settings::kSplitKey, 0);
    splitShare_ = share > 0 && share < 1000 ? share : 0;

    siteregister::AddRegisterColumns(*ListView1, {2700, 2400, 310, 310, 780});
    ListView1->AddColumn(u"No"_s, 400);
    ListView1->SetReportView();
    ListView1->SetManualLabelEdit();
    // Addresses are what tells pages apart: the URL column (after the name)
    // takes the room the others leave.
    ListView1->SetFillingColumn(1);
}

void frmResult::ShowWindow() {
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    show();
    raise();
    activateWindow();
    Form_Resize();
    Form_Activate();
}

void frmResult::AddResult(const patrol::ResultEntry& entry) {
    DescribeResult(Rows().Add(entry), entry);
}

void frmResult::DescribeResult(int row, const patrol::ResultEntry& entry) {
    ListedRow& listed = listed_[ListView1->Id(row)];
    listed.description = results::RowDescription(entry);
    listed.texts.reset();  // those of an earlier measurement of the page
    listed.failure.clear();
    if (entry.transfer && entry.transfer->end != platform::HttpOutcome::End::Complete)
        listed.failure = patrol::TransferInWords(entry.transfer);
    ListView1->SetDescription(row, listed.description);
}

void frmResult::ClearResults() {
    ListView1->Clear();
    listed_.clear();
    stopped_.reset();
}

void frmResult::SetStopped(int targets, int checked) {
    stopped_.emplace(targets, checked);
}

void frmResult::MarkDealtWith(int resultRow) {
    ListView1->SetSubdued(resultRow, true);
    ListView1->SetDescription(resultRow,
                              listed_[ListView1->Id(resultRow)].description + u"\n確認済み"_s);
}

bool frmResult::DealtWith(int resultRow) const {
    return ListView1->Subdued(resultRow);
}

void frmResult::MergeResult(const patrol::ResultEntry& entry) {
    if (const int row = Rows().RowOf(entry.registerRow)) {
        Rows().Set(row, entry);
        ListView1->SetSubdued(row, false);  // changed again since it was dealt with
        DescribeResult(row, entry);
    } else {
        AddResult(entry);
    }
    if (isVisible()) ShowCount();
}

void frmResult::ShowWithoutActivating() {
    // Until the user opens the window: that showing takes the activation.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    Form_Resize();
    ShowCount();
    ApplyPaneLayout(false);
}

void frmResult::Form_Activate() {
    ShowCount();
    ApplyPaneLayout(true);
}

void frmResult::ShowCount() {
    // A stopped patrol's list is incomplete: said first, so that it is never read as whole.
    if (stopped_) {
        Label1->setText(
            u"調査中止（%1 件中 %2 件を確認）"_s.arg(stopped_->first).arg(stopped_->second));
    } else {
        int changed = 0;
        int failed = 0;
        for (int row = 1; row <= ListView1->Count(); ++row)
            ++(Rows().Failed(row) ? failed : changed);
        QString count = changed >= 1 ? QString::number(changed) + u"　件更新されたもようです"_s
                                     : u"更新されたページは無いもようです"_s;
        if (failed >= 1)
            count += u"（"_s + QString::number(failed) + u" 件は確認できませんでした）"_s;
        Label1->setText(count);
    }
    Label1->setAccessibleName(Label1->text());
}

void frmResult::Form_Resize() {
    const QSize outer = OuterTwips();
    laidOutFor_ = outer;
    if (outer.width() > 400) {
        ListView1->resize(TwipsToPixels(outer.width() - 360), ListView1->height());
        WebBrowser1->resize(TwipsToPixels(outer.width() - 360), WebBrowser1->height());
    }
    if (outer.width() > 8145) {
        Text3->resize(TwipsToPixels(outer.width() - 6720), Text3->height());
    }
    ApplyPaneLayout(true);
}

void frmResult::ApplyPaneLayout(bool focusStep) {
    const QSize outer = OuterTwips();
    const bool paneOn = widgets::CheckValue(*Check1) == 1;
    if (paneOn) {
        WebBrowser1->show();
        const int list = ListHeightTwips(outer.height());
        ListView1->resize(ListView1->width(), TwipsToPixels(list));
        PlacePane(list, outer.height());
    } else {
        WebBrowser1->hide();
        if (outer.height() > 1100) {
            ListView1->resize(ListView1->width(), TwipsToPixels(outer.height() - 1100));
        }
    }
    ListSplit->setVisible(paneOn);
    for (QPushButton* button : Command1)
        button->setVisible(paneOn);
    Text2->setVisible(paneOn);
    Text3->setVisible(paneOn);
    if (paneOn && focusStep) WebBrowser1->setFocus();
}

// The list keeps its designed 1455 twips in a window too low to share; else
// the share the user chose, or at first a third of the height (never less
// than designed), leaving the pane at least 600 twips.
int frmResult::ListHeightTwips(int outerHeight) const {
    constexpr int kDesigned = 1455;
    constexpr int kLeast = 600;
    if (outerHeight <= 3150) return kDesigned;
    const int wanted =
        splitShare_ > 0 ? outerHeight * splitShare_ / 1000 : std::max(kDesigned, outerHeight / 3);
    // Below the list: the navigation row and the pane, which ends 600 twips above the
    // window's outer bottom, as its designed height (the outer height less 3000) has it.
    const int most = outerHeight - 1545 - kLeast;
    return std::max(kLeast, std::min(wanted, most));
}

void frmResult::PlacePane(int listTwips, int outerHeight) {
    // The navigation row 105 twips below the list, the pane 360 twips below the
    // row: as designed, wherever the split puts the list's bottom.
    const int listBottom = ListView1->y() + ListView1->height();
    const int rowTop = TwipsToPixels(480 + listTwips + 105);
    ListSplit->setGeometry(ListView1->x(), listBottom, ListView1->width(), rowTop - listBottom);
    for (QWidget* control : std::initializer_list<QWidget*>{Command1[0], Command1[1], Command1[2],
                                                            Command1[3], Command1[4], Text2, Text3})
        control->move(control->x(), rowTop);
    const int paneTop = 480 + listTwips + 105 + 360;
    WebBrowser1->move(WebBrowser1->x(), TwipsToPixels(paneTop));
    if (outerHeight > 3150) {
        WebBrowser1->resize(WebBrowser1->width(), TwipsToPixels(outerHeight - 600 - paneTop));
    }
}

void frmResult::ListSplit_Dragged(int offset) {
    if (dragFrom_ < 0) dragFrom_ = ListView1->height();
    const int outer = OuterTwips().height();
    if (outer <= 3150) return;
    const int list = PixelsToTwips(dragFrom_ + offset);
    splitShare_ = std::clamp(list * 1000 / outer, 1, 999);
    ApplyPaneLayout(false);
}

void frmResult::Check1_Click() {
    ApplyPaneLayout(false);
}

void frmResult::ListView1_DblClick() {
    const int row = ListView1->SelectedIndex();
    if (row == 0) return;
    const QString url = Rows().Url(row);
    if (!platform::CheckWebAddress(services_.messages, url)) {
        // Nothing is opened; the new size is accepted all the same.
    } else if (widgets::CheckValue(*Check1) == 1 && WebBrowser1->Available()) {
        NavigatePane(url);
    } else {
        MinimizeForBrowser();
        services_.shell.OpenUrl(url);
    }
    AcceptRow(row);
}

void frmResult::AcceptRow(int row) {
    // A page that could not be measured has nothing to accept.
    if (Rows().Failed(row)) return;
    // The row stays listed, dealt with; its change as listed stays viewable.
    const int number = CurrentRegisterNumber(row);
    if (number != 0) {  // else the page has left the register since the patrol
        host_.StoreSize(number, Rows().Size(row));
        KeepListedTexts(row);
        AcceptLatestText(row);
    }
    MarkDealtWith(row);
}

void frmResult::KeepListedTexts(int resultRow) {
    std::optional<changes::StoredTexts>& kept = listed_[ListView1->Id(resultRow)].texts;
    if (kept) return;  // opened before: the texts it was listed with are kept already
    if (std::optional<changes::TextCache> texts = patrol::PageTextsOf(services_))
        kept = texts->Read(Rows().Url(resultRow));
}

bool frmResult::ChangeKnown(const changes::StoredTexts& texts) {
    return texts.accepted && texts.latest && *texts.accepted != *texts.latest;
}

changes::StoredTexts frmResult::ListedTexts(int row) const {
    // The texts it was listed with, once the window accepted its latest one.
    if (const auto listed = listed_.find(ListView1->Id(row));
        listed != listed_.end() && listed->second.texts) {
        return *listed->second.texts;
    }
    const std::optional<changes::TextCache> texts = patrol::PageTextsOf(services_);
    return texts ? texts->Read(Rows().Url(row)) : changes::StoredTexts{};
}

void frmResult::IgnoreChange(int row) {
    const QString url = Rows().Url(row);
    const changes::StoredTexts stored = ListedTexts(row);
    if (!ChangeKnown(stored) || Rows().Failed(row) || CurrentRegisterNumber(row) == 0) return;
    // Every line the change touched, removed or added, becomes a rule of this page.
    changes::IgnoreRules rules(settings::IgnoredLinesOf(ini_).value(url));
    const changes::TextDiff diff(*stored.accepted, *stored.latest);
    for (const changes::DiffLine& line : diff.Lines()) {
        if (line.kind != changes::DiffLine::Kind::Same && !line.cut) rules.Add(line.text);
    }
    if (!settings::WriteIgnoredLines(ini_, url, rules.Rules())) {
        services_.messages.Ok(u"無視する行を設定ファイルに書き込めません"_s);
        return;
    }
    AcceptRow(row);
}

void frmResult::MinimizeForBrowser() {
    host_.MinimizeMainWindow();
    setWindowState(windowState() | Qt::WindowMinimized);
}

void frmResult::AcceptLatestText(int resultRow) {
    // A cache that cannot take it leaves the change unknown, and the size accepted.
    if (std::optional<changes::TextCache> texts = patrol::PageTextsOf(services_))
        texts->AcceptLatest(Rows().Url(resultRow));
}

void frmResult::ListView1_ContextMenu(const QPoint& at) {
    const QModelIndex index = ListView1->indexAt(at);
    if (!index.isValid()) return;  // beside the rows: no row to act on
    const int row = index.row() + 1;
    ListView1->Select(row);
    QMenu menu(this);
    const QAction* open = menu.addAction(u"ページを開く"_s);
    const QAction* change = menu.addAction(u"変更点を表示"_s);
    QAction* all = menu.addAction(u"すべて確認済みにする"_s);
    // Last, so that the items before it keep their places.
    QAction* ignore = menu.addAction(u"この変化を無視する"_s);
    // Only a change whose lines are known can be taught, of a page still registered.
    ignore->setEnabled(!Rows().Failed(row) && CurrentRegisterNumber(row) != 0 &&
                       ChangeKnown(ListedTexts(row)));
    all->setEnabled(!AcceptableRows().empty());
    const QAction* chosen = ListView1->ExecRowMenu(menu, row, at);
    if (chosen == nullptr) return;
    if (chosen == open) {
        ListView1_DblClick();
    } else if (chosen == change) {
        ShowChange(row);
    } else if (chosen == ignore) {
        IgnoreChange(row);
    } else if (chosen == all) {
        AcceptAll();
    }
}

void frmResult::ShowChange(int row) {
    const QString url = Rows().Url(row);
    changes::ChangePageFacts facts;
    facts.name = ListView1->Text(row);
    facts.address = url;
    // A link only to what a double-click opens: it leads where the double-click would.
    if (const QUrl web = platform::WebAddress(url); !web.isEmpty())
        facts.link = web.toString(QUrl::FullyEncoded);
    const ListedRow& listed = listed_[ListView1->Id(row)];
    facts.failure = listed.failure;
    const changes::IgnoreRules rules(settings::IgnoredLinesOf(ini_).value(url));
    // Read, compared and written out on a text worker: the window stays live,
    // whatever the texts hold. The page comes back here, unless the window went.
    changes::TextWorkers::Shared().Post([back = changes::ReturnTo(this), this, facts, rules,
                                         known = listed.texts,
                                         texts = patrol::PageTextsOf(services_)] {
        changes::StoredTexts stored;
        if (known) {
            stored = *known;
        } else if (texts) {
            stored = texts->Read(facts.address);
        }
        QByteArray page = changes::ChangePage(facts, stored, rules);
        back.Post([this, page = std::move(page)] { ShowChangePage(page); });
    });
}

void frmResult::ShowChangePage(const QByteArray& page) {
    if (!isVisible()) return;  // closed meanwhile
    // In the pane from memory; a page too large for that, or that the pane
    // does not show, goes to the default browser.
    if (widgets::CheckValue(*Check1) == 1 &&
        WebBrowser1->ShowDocument(page, [this, page] { OpenChangePage(page); })) {
        return;
    }
    OpenChangePage(page);
}

void frmResult::OpenChangePage(const QByteArray& page) {
    const QString path = results::ChangePages::OfProgram().Write(page);
    if (path.isEmpty()) {
        services_.messages.Ok(u"変更点のページを書き込めません"_s);
        return;
    }
    MinimizeForBrowser();
    services_.shell.OpenOwnFile(path);
}

void frmResult::AcceptAll() {
    // Pages that failed, rows dealt with already, and those that have left
    // the register since the patrol are passed over; the question counts
    // only what it accepts.
    const std::vector<std::pair<int, int>> accepted = AcceptableRows();
    if (accepted.empty()) return;
    const QString question =
        QString::number(static_cast<int>(accepted.size())) + u" 件をすべて確認済みにしますか"_s;
    if (services_.messages.YesNo(question) == platform::MessageBoxes::Answer::No) return;
    std::vector<std::pair<int, std::int32_t>> sizes;
    for (const auto& [row, number] : accepted)
        sizes.emplace_back(number, Rows().Size(row));
    host_.StoreSizes(sizes);
    for (const auto& [row, number] : accepted)
        AcceptLatestText(row);
    // Every row is dealt with: the window closes as the user closes it.
    close();
}

std::vector<std::pair<int, int>> frmResult::AcceptableRows() const {
    std::vector<std::pair<int, int>> rows;
    for (int row = 1; row <= ListView1->Count(); ++row) {
        if (Rows().Failed(row) || DealtWith(row)) continue;
        if (const int number = CurrentRegisterNumber(row)) rows.emplace_back(row, number);
    }
    return rows;
}

// The register row of a result now: the row the patrol measured, under its
// present number, so that rows deleted or added before it since the patrol
// never make a size land on another page's row. None when that row is gone or
// now holds another address.
int frmResult::CurrentRegisterNumber(int resultRow) const {
    const siteregister::RegisterRows registerRows(host_.RegisterList());
    const int number = registerRows.NumberOf(Rows().RegisterRow(resultRow));
    if (number == 0 || registerRows.Url(number) != Rows().Url(resultRow)) return 0;
    return number;
}

void frmResult::NavigatePane(const QString& url) {
    // An empty address box (before any page was shown) leaves the pane as it is.
    if (url.isEmpty()) return;
    // Enter and both boxes' lost focus may bring the same text one after the
    // other: an address refused once is not refused again until it is edited.
    if (url == refusedAddress_) return;
    if (!platform::CheckWebAddress(services_.messages, url)) {
        refusedAddress_ = url;
        return;
    }
    WebBrowser1->Navigate(url);
}

void frmResult::Command1_Click(int index) {
    // The engine's own failures (no page to go back to, say) pass without a word.
    switch (index) {
        case 0:
            WebBrowser1->GoBack();
            break;
        case 1:
            WebBrowser1->GoForward();
            break;
        case 2:
            WebBrowser1->GoHome();
            break;
        case 3:
            WebBrowser1->Refresh();
            break;
        case 4:
            WebBrowser1->Stop();
            break;
        default:
            break;
    }
    WebBrowser1->setFocus();
}

// Leaving the title box goes to the address in the address box, not to the
// title: on purpose, as the program always has; a title is no address.
void frmResult::Text2_LostFocus() {
    NavigatePane(Text3->text());
}

void frmResult::Text3_LostFocus() {
    NavigatePane(Text3->text());
}

void frmResult::WebBrowser1_DocumentComplete() {
    // A long title or address shows its beginning: the page's name, its site.
    Text2->setText(WebBrowser1->LocationName());
    Text2->setCursorPosition(0);
    Text3->setText(WebBrowser1->LocationURL());
    Text3->setCursorPosition(0);
}

void frmResult::Form_KeyPress(int character) {
    if (character == 13) NavigatePane(Text3->text());
}

void frmResult::Form_Unload() {
    host_.ShowMainWindowAgain();
    const auto batch = ini_.BeginWriteBatch();
    // Where the platform tells no window its place, the stored one is kept.
    if (platform::WindowPlacesKnown()) {
        settings::WriteWindowPlace(ini_, kResultSection, PixelsToTwips(x()), PixelsToTwips(y()));
    }
    ini_.IniWriteString(kResultSection, settings::kCheck1Key,
                        QString::number(widgets::CheckValue(*Check1)));
    ini_.IniWriteString(kResultSection, settings::kWindowStateKey,
                        QString::number(WindowStateValue(windowState())));
    // Only a share the user chose: until then the list keeps its first height.
    if (splitShare_ > 0) {
        ini_.IniWriteString(kResultSection, settings::kSplitKey, QString::number(splitShare_));
    }
}

QSize frmResult::OuterTwips() const {
    const QSize outer = frameGeometry().size();
    return QSize(PixelsToTwips(outer.width()), PixelsToTwips(outer.height()));
}

void frmResult::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmResult::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager's frame is known only once it has put the window into
    // it, which moves the window: the outer size grows then without a resize.
    if (OuterTwips() != laidOutFor_) Form_Resize();
}

void frmResult::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) Form_Resize();
}

void frmResult::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
    emit Closed();
}

bool frmResult::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) Form_KeyPress(13);
    } else if (event->type() == QEvent::FocusOut) {
        // Lost within the window; switching to another application loses nothing.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == Text2) Text2_LostFocus();
            if (watched == Text3) Text3_LostFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}
