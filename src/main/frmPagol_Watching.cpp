// Keeping watch while the program runs: the interval of the timed patrols, the
// patrol itself, the notice of what it found, and the tray icon.
#include "frmPagol.h"

#include "sitedialog/frmSet.h"
#include "widgets/Twips.h"

#include <QApplication>
#include <QScopedValueRollback>

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// How many changed pages a notice names; the rest it counts.
constexpr int kNamesInNotice = 5;

}  // namespace

void frmPagol::SetUpWatching() {
    // In the free space right of "手動巡回": no control of the window moves for it.
    Combo1 = new QComboBox(this);
    Combo1->setObjectName(u"Combo1"_s);
    Combo1->setGeometry(widgets::TwipsRect(3960, 840, 1380, 345));
    Combo1->setAccessibleName(u"巡回の間隔"_s);
    Combo1->setToolTip(u"起動している間、この間隔で巡回します"_s);
    Combo1->setAccessibleDescription(Combo1->toolTip());
    intervalMenu_ = new QMenu(u"巡回の間隔"_s, &trayMenu_);
    intervalActions_ = new QActionGroup(intervalMenu_);
    intervalActions_->setExclusive(true);
    ShowIntervalChoice(0);
    connect(Combo1, &QComboBox::activated, this, &frmPagol::Combo1_Click);

    trayMenu_.addAction(u"手動巡回"_s, this, &frmPagol::RunPatrol);
    trayMenu_.addAction(u"調査結果を表示"_s, this, &frmPagol::ShowResultsInFront);
    trayMenu_.addMenu(intervalMenu_);
    trayMenu_.addSeparator();
    // The close the main window's close box does.
    trayMenu_.addAction(u"終了"_s, this, [this] {
        quitFromTray_ = true;
        close();
        // A close refused ("いいえ" to a save that failed) leaves the next close to the user.
        quitFromTray_ = false;
    });
    services_.notifications.OnOpen([this] { ShowResultsInFront(); });
}

void frmPagol::ShowTray() {
    if (services_.tray.Show(trayMenu_, [this] { ToggleMainWindow(); })) UpdateTray(lastChanged_);
}

void frmPagol::SetPatrolInterval(int minutes) {
    schedule_.SetInterval(minutes);
    ShowIntervalChoice(schedule_.Interval());
}

// The combo and the tray's menu hold the same choices, with one more for an
// interval the settings file holds that is none of them.
void frmPagol::ShowIntervalChoice(int minutes) {
    std::vector<int> choices(std::begin(patrol::kIntervalChoices),
                             std::end(patrol::kIntervalChoices));
    if (std::find(choices.begin(), choices.end(), minutes) == choices.end()) {
        choices.push_back(minutes);
    }
    const QSignalBlocker quiet(Combo1);
    Combo1->clear();
    for (QAction* action : intervalActions_->actions())
        delete action;
    for (const int choice : choices) {
        Combo1->addItem(patrol::IntervalName(choice), choice);
        QAction* action = intervalMenu_->addAction(patrol::IntervalName(choice));
        action->setCheckable(true);
        action->setChecked(choice == minutes);
        intervalActions_->addAction(action);
        connect(action, &QAction::triggered, this, [this, choice] { SetPatrolInterval(choice); });
    }
    Combo1->setCurrentIndex(Combo1->findData(minutes));
}

void frmPagol::Combo1_Click(int index) {
    SetPatrolInterval(Combo1->itemData(index).toInt());
}

// A timed patrol waits for whatever the user is in the middle of, and for a network.
bool frmPagol::MayPatrolOnTime() const {
    if (closing_ || programEnded_ || sessionEnding_ || IsLoading == LoadingStates::Loading)
        return false;
    if (Busy() || dialog_ || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr) {
        return false;
    }
    // Offline every page would measure 0 and be listed as changed.
    return !services_.network.Offline();
}

void frmPagol::TimedPatrol() {
    patrol::PatrolReport report;
    {
        const QScopedValueRollback running(timedRunning_, true);
        report = patrol_.RunPatrol(patrol::Patrol::Kind::Timed);
    }
    schedule_.PatrolEnded();
    ShowTimedReport(report);
    if (AfterTransfersUnwound()) return;
    if (std::exchange(byHandAfterTimed_, false) && !closing_) RunPatrol();
}

// Unseen: the user's windows, the focus and the results list they work
// through stay as they are; the changed pages join that list.
void frmPagol::ShowTimedReport(const patrol::PatrolReport& report) {
    if (report.ending == patrol::PatrolReport::Ending::None) return;
    for (const patrol::ResultEntry& entry : report.measured)
        DescribeRow(entry);
    if (report.completed) Label12->setText(services_.clock.NowText());
    if (!report.entries.empty()) {
        frmResult& results = Results();
        for (const patrol::ResultEntry& entry : report.entries)
            results.MergeResult(entry);
        MarkUnread(true);
        // Pages that failed are listed, but they are no change to tell of.
        const auto changed = report.entries.begin() + report.Changed();
        if (changed != report.entries.begin()) TellOfChanges({report.entries.begin(), changed});
    }
    UpdateTray(report.Changed());
}

void frmPagol::TellOfChanges(const std::vector<patrol::ResultEntry>& entries) {
    const int changed = static_cast<int>(entries.size());
    QStringList names;
    for (int i = 0; i < std::min(changed, kNamesInNotice); ++i)
        names << entries[static_cast<std::size_t>(i)].name;
    if (changed > kNamesInNotice)
        names << u"ほか "_s + QString::number(changed - kNamesInNotice) + u" 件"_s;
    services_.notifications.Notify(
        QString::number(changed) + u"　件更新されたもようです"_s, names,
        [this, window = QPointer<frmResult>(results_)](bool delivered) {
            // Without a server the results show, but take the focus from no one.
            if (delivered || closing_ || programEnded_ || !window || window != results_) return;
            if (!window->isVisible()) window->ShowWithoutActivating();
        });
}

void frmPagol::ShowResultsInFront() {
    if (closing_ || programEnded_) return;
    MarkUnread(false);
    Results().ShowWindow();
}

void frmPagol::ToggleMainWindow() {
    if (closing_ || programEnded_) return;
    if (isVisible() && !isMinimized()) {
        hide();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void frmPagol::UpdateTray(int changed) {
    lastChanged_ = changed;
    const QString last = Label12->text().isEmpty() ? u"まだありません"_s : Label12->text();
    services_.tray.SetToolTip(u"Pagolin\n最終巡回："_s + last + u"\n更新："_s +
                              QString::number(changed) + u" 件"_s);
}

void frmPagol::MarkUnread(bool unread) {
    unread_ = unread;
    services_.tray.SetUnread(unread);
}
