#include "frmPagol.h"

#include "changes/PageValidators.h"
#include "patrol/PageTexts.h"
#include "results/ChangePages.h"
#include "results/RowDescription.h"
#include "settings/SettingsLayout.h"
#include "sitedialog/frmSet.h"
#include "widgets/Appearance.h"
#include "widgets/Twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>

#include <algorithm>

using namespace Qt::StringLiterals;
using widgets::NewButton;
using widgets::NewCheckBox;
using widgets::NewLabel;
using widgets::NewTextBox;
using widgets::ValueField;

frmPagol::frmPagol(const platform::Services& services, const settings::modIniFile& ini)
    : services_(services),
      ini_(ini),
      probes_(services.http, services.folder),
      patrol_(*this, services_, probes_),
      schedule_(
          services.clock, [this] { return MayPatrolOnTime(); }, [this] { TimedPatrol(); }) {
    setWindowTitle(u"Pagolin"_s);
    platform::MakeHomeOfBoxes(*this);
    resize(widgets::TwipsSize(7200, 5850));
    const QFont large = widgets::DesignFont(11.25);

    Label5 = NewLabel(*this, "Label5", u"No."_s, {120, 120, 375, 255});
    Label5->setFont(large);
    Label1 = ValueField(NewLabel(*this, "Label1", {}, {600, 120, 375, 255}, true, u"IndexNo."_s),
                        Label5);
    Label1->setFont(large);
    Label7 = NewLabel(*this, "Label7", u"名称"_s, {1200, 120, 375, 255});
    Label8 = ValueField(NewLabel(*this, "Label8", {}, {1680, 120, 2895, 255}, false,
                                 u"ページの名称(データ設定で変更可能)です"_s),
                        Label7);
    Label9 = NewLabel(*this, "Label9", u"Size"_s, {4680, 120, 375, 255});
    Label2 = ValueField(
        NewLabel(*this, "Label2", {}, {5160, 120, 975, 255}, true, u"ページのサイズ"_s), Label9);
    Label2->setFont(large);
    Label4 = NewLabel(*this, "Label4", u"Mode"_s, {6360, 120, 480, 255});
    Label3 = ValueField(NewLabel(*this, "Label3", {}, {6840, 120, 255, 255}, true,
                                 u"ページサイズ取得時の取得モード(データ設定で変更可能)"_s),
                        Label4);
    Label3->setFont(large);
    Label6 = NewLabel(*this, "Label6", u"URL"_s, {120, 480, 375, 255});
    Text1 = NewTextBox(*this, "Text1", {600, 480, 6495, 255}, false, u"URLアドレス"_s);
    Text1->setAccessibleName(Label6->text());
    Label6->setBuddy(Text1);

    Command3 =
        NewButton(*this, "Command3", u"削除"_s, {120, 840, 735, 375}, u"指定したURLを削除します"_s);
    Command2 = NewButton(*this, "Command2", u"変更"_s, {960, 840, 735, 375},
                         u"指定したURLのデータを変更します"_s);
    Command1 = NewButton(*this, "Command1", u"追加"_s, {1800, 840, 735, 375}, u"URLを追加します"_s);
    Command5 = NewButton(*this, "Command5", u"手動巡回"_s, {2640, 840, 1215, 375},
                         u"手動で巡回チェックします"_s);
    Label12 = ValueField(NewLabel(*this, "Label12", {}, {4080, 960, 495, 255}));
    Label12->hide();
    Check1 = NewCheckBox(*this, "Check1", u"巡回の対象にする"_s, {5400, 840, 1695, 255},
                         u"設定変更は「変更」をクリックしてデータ設定で変更します"_s);
    Check1->setEnabled(false);
    Check2 = NewCheckBox(*this, "Check2", u"スタートアップ"_s, {120, 1320, 1455, 240},
                         u"スタートアップに登録しPC起動時にチェックを行います"_s);
    Check3 = NewCheckBox(*this, "Check3", u"デスクトップ"_s, {1680, 1320, 1320, 240},
                         u"デスクトップにショートカットを作成します"_s);
    Check4 = NewCheckBox(*this, "Check4", u"更新が無ければ終了"_s, {3000, 1320, 1935, 240});
    Label11 = NewLabel(*this, "Label11", u"前回起動時の最終巡回"_s, {5040, 1185, 960, 375});
    Label10 = ValueField(NewLabel(*this, "Label10", {}, {6000, 1185, 1095, 375}, true), Label11);

    ListView1 = new widgets::ReportList(this);
    ListView1->setObjectName(u"ListView1"_s);
    ListView1->setGeometry(widgets::TwipsRect(120, 1560, 6975, 4215));
    ListView1->setAccessibleName(u"登録一覧"_s);

    connect(Command5, &QPushButton::clicked, this, &frmPagol::RunPatrol);
    connect(ListView1, &widgets::ReportList::Click, this, &frmPagol::ListView1_Click);
    connect(ListView1, &widgets::ReportList::DblClick, this, &frmPagol::ListView1_DblClick);
    connect(ListView1, &widgets::ReportList::RowMenu, this, &frmPagol::ListView1_ContextMenu);
    connect(Command1, &QPushButton::clicked, this, &frmPagol::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmPagol::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmPagol::Command3_Click);
    connect(Check4, &QCheckBox::stateChanged, this, &frmPagol::Check4_Click);
    connect(Check2, &QCheckBox::stateChanged, this, &frmPagol::Check2_Click);
    connect(Check3, &QCheckBox::stateChanged, this, &frmPagol::Check3_Click);
    SetUpWatching();
}

frmPagol::~frmPagol() {
    // The results window is a window of its own; it goes with the main one.
    delete results_;
    for (const QPointer<frmResult>& window : closedResults_)
        delete window.data();
}

void frmPagol::Start() {
    if (!Form_Load()) return;
    if (windowState() & Qt::WindowMinimized) {
        showMinimized();
    } else {
        show();
    }
    // Only once the window is there: a start during the load steps waits until then.
    services_.instance.WhenAskedToShow([this] { ShowForAnotherStart(); });
    ShowTray();
}

void frmPagol::ShowForAnotherStart() {
    if (closing_ || programEnded_) return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // A box or the site dialog waits for an answer: it comes first.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        modal->raise();
        modal->activateWindow();
    }
}

bool frmPagol::Form_Load() {
    if (services_.instance.AnotherInstanceRuns()) {
        // The user started the program to see it: the running one shows its window.
        services_.instance.AskRunningToShow();
        EndProgramNow();
        return false;
    }
    // Change pages of runs that ended without removing theirs (killed, crashed).
    results::ChangePages::RemoveStale(QDir::tempPath());
    settings::SayWhenSettingsCannotBeKept(ini_, services_.messages);
    EditMode = EditModes::None;
    IsLoading = LoadingStates::Loading;
    services_.topmost.KeepAboveOthers(*this);
    // Placed now, before the list is built; LoadSettings reads Pos once more.
    const settings::WindowPlace place = settings::ReadWindowPlace(ini_, settings::kPosSection);
    MoveToTwips(place.left, place.top);

    siteregister::AddRegisterColumns(*ListView1, {2700, 2800, 310, 310, 780});
    ListView1->SetReportView();
    ListView1->SetManualLabelEdit();

    Results();
    LoadSettings();
    RepairShortcuts();
    IsLoading = LoadingStates::Done;
    PatrolAndShowReport(patrol::Patrol::Kind::AtStart);
    AfterTransfersUnwound();
    return !programEnded_;
}

void frmPagol::ActivatedFromOwnWindow() {
    activateWindow();
    Form_Activate();
}

void frmPagol::Form_Activate() {
    if (EditMode == EditModes::Add && !Label1->text().isEmpty()) {
        AddSiteRow(HandedBackEntry());
        EditMode = EditModes::None;
        CheckEditCanBeKept();
    }
    if (EditMode == EditModes::Change && !Label1->text().isEmpty()) {
        UpdateSelectedRow(HandedBackEntry());
        EditMode = EditModes::None;
        CheckEditCanBeKept();
    }
    if (widgets::CheckValue(*Check1) == 1) {
        ListView1->setFocus();
    }
}

void frmPagol::Form_Resize() {
    if (isMinimized()) return;
    // The rule works on the outer size, frame and caption included.
    const QSize outer = frameGeometry().size();
    ListView1->resize(std::max(0, outer.width() - widgets::TwipsToPixels(300)),
                      std::max(0, outer.height() - widgets::TwipsToPixels(2100)));
}

bool frmPagol::Form_Unload() {
    // At the session's end nobody is there to answer.
    if (!SaveSettings() && !sessionEnding_) {
        const QString question =
            settings::CouldNotWrite(u"登録内容と設定は保存されていません。"_s) +
            u"\r\nこのまま終了しますか"_s;
        const bool ends = services_.messages.YesNo(question) == platform::MessageBoxes::Answer::Yes;
        // The session may have ended while the box stood.
        if (programEnded_ || closing_) return true;
        if (!ends) return false;
    }
    closing_ = true;
    patrol::DeleteDownloadFile(services_.files, services_.folder);
    // The texts of pages no longer registered go; what fails to go stays for the next close.
    if (std::optional<changes::TextCache> texts = patrol::PageTextsOf(services_)) {
        texts->RemoveAllBut(RegisteredAddresses());
        changes::ValidatorStore(*texts).RemoveAllBut(RegisteredAddresses());
    }
    if (results_) results_->close();
    if (dialog_) dialog_->close();
    // Kept until now for a browser that reads them late; the session end comes here too.
    results::ChangePages::OfProgram().RemoveAll();
    // Ended from the tray while hidden: no window's close ends the program then.
    if (quitFromTray_ && !isVisible()) QCoreApplication::quit();
    return true;
}

void frmPagol::RunPatrol() {
    // A patrol never starts inside another, nor during a measurement; asked for
    // during a timed one, which the user cannot see, it follows that one.
    if (Busy()) {
        if (timedRunning_) byHandAfterTimed_ = true;
        return;
    }
    PatrolAndShowReport(patrol::Patrol::Kind::ByHand);
    AfterTransfersUnwound();
}

void frmPagol::PatrolAndShowReport(patrol::Patrol::Kind kind) {
    const patrol::PatrolReport report = patrol_.RunPatrol(kind);
    schedule_.PatrolEnded();
    ShowPatrolReport(report);
    if (programEnded_ || closing_) return;
    if (report.ending == patrol::PatrolReport::Ending::Results) MarkUnread(false);
    UpdateTray(report.Changed());
}

void frmPagol::ShowPatrolReport(const patrol::PatrolReport& report) {
    for (const patrol::ResultEntry& entry : report.measured)
        DescribeRow(entry);
    switch (report.ending) {
        case patrol::PatrolReport::Ending::None:
            return;
        case patrol::PatrolReport::Ending::Results: {
            // The window the patrol emptied, or a new one when the user closed that meanwhile.
            frmResult& results = Results();
            for (const patrol::ResultEntry& entry : report.entries)
                results.AddResult(entry);
            if (!report.completed) results.SetStopped(report.targets, report.checked);
            HideAndMinimize();
            results.ShowWindow();
            break;
        }
        case patrol::PatrolReport::Ending::Stopped:
        case patrol::PatrolReport::Ending::NothingNew:
            break;
        case patrol::PatrolReport::Ending::EndProgram:
            EndProgramNow();
            return;
    }
    // The time of this run's last completed patrol.
    if (report.completed) Label12->setText(services_.clock.NowText());
    // The progress window has closed and hands the activation back.
    if (report.ending != patrol::PatrolReport::Ending::Results && isVisible())
        ActivatedFromOwnWindow();
}

void frmPagol::DescribeRow(const patrol::ResultEntry& measured) {
    if (const int row = ListView1->NumberOf(measured.registerRow))
        ListView1->SetDescription(row, results::RowDescription(measured));
}

void frmPagol::PatrolBegins() {
    Results().ClearResults();
}

QHash<QString, QStringList> frmPagol::IgnoredLines() const {
    return settings::IgnoredLinesOf(ini_);
}

void frmPagol::CancelTransfers() {
    if (patrol_.Running()) patrol_.CancelForClose();
    probes_.Cancel();
}

bool frmPagol::AfterTransfersUnwound() {
    if (programEnded_) return true;
    if (sessionEnding_) {
        EndSessionNow();
        return true;
    }
    DeleteClosedWindows();
    // A close asked for meanwhile waited for the transfers to unwind.
    if (std::exchange(closeAfterTransfers_, false)) close();
    return programEnded_;
}

void frmPagol::EndSession() {
    if (std::exchange(sessionEnding_, true)) return;
    if (Busy()) {
        CancelTransfers();
        // A box opened meanwhile waits for an answer nobody gives once the
        // session is gone; the transfers cannot unwind past it.
        if (QApplication::activeModalWidget() == nullptr) return;
    }
    EndSessionNow();
}

void frmPagol::EndSessionNow() {
    if (programEnded_) return;
    // A close that already saved leaves only the end.
    if (!closing_) Form_Unload();
    // At once: an open dialog or box must neither keep the program alive nor run more steps.
    EndProgramNow();
}

void frmPagol::SetEditCommandsEnabled(bool enabled) {
    Command1->setEnabled(enabled);
    Command2->setEnabled(enabled);
    Command3->setEnabled(enabled);
}

bool frmPagol::EndsWhenNothingChanged() const {
    return widgets::CheckValue(*Check4) == 1;
}

void frmPagol::HideAndMinimize() {
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
}

frmResult& frmPagol::Results() {
    if (!results_) {
        results_ = new frmResult(services_, ini_, *this);
        connect(results_, &frmResult::Closed, this,
                [this, window = results_.data()] { ResultsClosed(window); });
    }
    return *results_;
}

void frmPagol::ResultsClosed(frmResult* window) {
    // Its rows and its pane's history are gone: the next results come in a new window.
    if (results_ == window) {
        results_ = nullptr;
        if (!closing_) MarkUnread(false);  // nothing is left unread
    }
    closedResults_.emplace_back(window);
    DeleteClosedWindows();
}

void frmPagol::DeleteClosedWindows() {
    std::erase_if(closedResults_, [](const QPointer<frmResult>& window) { return !window; });
    // Not under a patrol or a measurement, nor under a box or menu waiting in an
    // event loop of its own: whatever started them may still use the window.
    if (Busy() || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr) {
        return;
    }
    for (const QPointer<frmResult>& window : closedResults_)
        window->deleteLater();
}

void frmPagol::MinimizeMainWindow() {
    setWindowState(windowState() | Qt::WindowMinimized);
}

void frmPagol::ShowMainWindowAgain() {
    if (closing_) return;  // the main window is closing: nothing to show again
    showNormal();
    ActivatedFromOwnWindow();
}

void frmPagol::MoveToTwips(std::int32_t left, std::int32_t top) {
    move(widgets::TwipsToPixels(left), widgets::TwipsToPixels(top));
}

void frmPagol::EndProgramNow() {
    programEnded_ = true;
    results::ChangePages::OfProgram().RemoveAll();
    services_.exit.EndNow();
}

void frmPagol::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Form_Resize();
    // Activation from other applications never runs the activate steps; the
    // program's own windows hand it back through ActivatedFromOwnWindow.
    if (!std::exchange(shownBefore_, true)) {
        Form_Activate();
    }
}

void frmPagol::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmPagol::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager's frame is known only once it has put the window into
    // it, which moves the window: the outer size grows then without a resize.
    Form_Resize();
}

void frmPagol::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        Form_Resize();
    }
}

void frmPagol::closeEvent(QCloseEvent* event) {
    if (Busy()) {
        // The transfers end first; the close follows as soon as they have unwound.
        closeAfterTransfers_ = true;
        CancelTransfers();
        event->ignore();
        return;
    }
    if (!Form_Unload()) {
        event->ignore();
        return;
    }
    event->accept();
}
