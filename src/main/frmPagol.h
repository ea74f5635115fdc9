#pragma once

#include "patrol/Patrol.h"
#include "patrol/PatrolSchedule.h"
#include "patrol/Probes.h"
#include "platform/Services.h"
#include "results/frmResult.h"
#include "settings/modIniFile.h"
#include "siteregister/RegisterRows.h"
#include "widgets/Controls.h"
#include "widgets/ReportList.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

class frmSet;

// The main window: the register of pages, the details panel of the entry last
// picked, the commands and the options.
class frmPagol : public QWidget, private patrol::PatrolHost, private results::ResultsHost {
    Q_OBJECT

public:
    frmPagol(const platform::Services& services, const settings::modIniFile& ini);
    ~frmPagol() override;

    // Runs the load steps and then shows the window, unless the program ended
    // during them.
    void Start();

    // Another window of the program hands the activation back to this one
    // (the site dialog, the results window or the progress window closed).
    void ActivatedFromOwnWindow();

    // The register (its rows are the list's rows).
    void AddSiteRow(const siteregister::SiteEntry& entry);
    void UpdateSelectedRow(const siteregister::SiteEntry& entry);
    siteregister::RegisterRows Rows() const { return siteregister::RegisterRows(*ListView1); }
    void LoadSettings();
    // False when the file could not be written.
    bool SaveSettings();

    // The patrol, as the button "手動巡回" starts it.
    void RunPatrol();

    // The desktop session ends (a termination signal): the program saves as
    // its close does and ends. A patrol or measurement under way is cancelled
    // first and the rest follows once it has unwound; an open modal box does
    // not hold the end back. Further requests change nothing.
    void EndSession();

    // The minutes between timed patrols (0: none), as the combo "巡回の間隔"
    // and the tray's menu choose them.
    void SetPatrolInterval(int minutes);
    int PatrolInterval() const { return schedule_.Interval(); }
    // When the timed patrols are due; a test runs its check.
    patrol::PatrolSchedule& Schedule() { return schedule_; }
    // The tray icon's menu: "手動巡回", "調査結果を表示", "巡回の間隔", "終了".
    QMenu& TrayMenu() { return trayMenu_; }

    // Counts and register numbers are signed 16-bit: the register holds at most this many rows.
    static constexpr int kMaxRows = std::numeric_limits<std::int16_t>::max();

    // The results window, when one exists.
    frmResult* ResultsWindow() const { return results_; }

    // Controls, as designed.
    QLabel* Label5;
    QLabel* Label1;  // details panel: register number; empty means nothing is handed back
    QLabel* Label7;
    QLabel* Label8;  // details panel: name
    QLabel* Label9;
    QLabel* Label2;  // details panel: last known size
    QLabel* Label4;
    QLabel* Label3;  // details panel: mode
    QLabel* Label6;
    widgets::TextBox* Text1;  // details panel: URL
    QPushButton* Command3;
    QPushButton* Command2;
    QPushButton* Command1;
    QPushButton* Command5;
    QLabel* Label12;    // hidden: time of this run's last completed patrol
    QCheckBox* Check1;  // details panel: target flag
    QCheckBox* Check2;
    QCheckBox* Check3;
    QCheckBox* Check4;
    QLabel* Label11;
    QLabel* Label10;  // time of the last completed patrol of the previous run
    widgets::ReportList* ListView1;
    QComboBox* Combo1;  // "巡回の間隔": the interval of the timed patrols

    // The entry the site dialog hands back at the next activation: none, a new
    // row, or the selected row changed.
    enum class EditModes : std::uint8_t { None = 0, Add = 1, Change = 2 };
    EditModes EditMode = EditModes::None;
    // While the load steps run, setting the options takes none of their click steps.
    enum class LoadingStates : std::uint8_t { Done = 0, Loading = 1 };
    LoadingStates IsLoading = LoadingStates::Done;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool Form_Load();
    void Form_Activate();
    void Form_Resize();
    // False when the user keeps the window open after the save failed.
    bool Form_Unload();

    // The commands on the register.
    void ListView1_Click();
    void ListView1_DblClick();
    // "無視する行を消す": the row's page forgets its ignored lines, after asking.
    void ForgetIgnoredLines(int row);
    // The row's menu, from a right-click on it or from the keyboard on the
    // selected row; at: where, in the list's viewport.
    void ListView1_ContextMenu(const QPoint& at);
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Check4_Click();
    // The startup and desktop shortcuts.
    void Check2_Click();
    void Check3_Click();
    void SetShortcut(int folder, const QCheckBox& box);
    void WriteShortcut(int folder, const QString& shortcut);
    QString ShortcutTarget() const;
    void RepairShortcuts();
    // A later start of the program asked for the main window.
    void ShowForAnotherStart();
    // The row's page measured in its mode, for a double-click.
    patrol::Measurement MeasureRow(int row, const QString& url);
    // While a measurement of the window's own waits: busy, and no other command.
    void ShowBusy(bool busy);
    // What the close writes: the place, the options, the time and the register.
    void WriteSettings();
    // The register's rows in section List, as the close writes them.
    void SaveRows();
    bool SaveRegister();
    // An edit of the register is kept at the close: says at once when the
    // file could not take what the close will write.
    void CheckEditCanBeKept();
    // Every row's address, in order.
    QStringList RegisteredAddresses() const;
    // The entry the site dialog hands back through the details panel.
    siteregister::SiteEntry HandedBackEntry() const;

    void MoveToTwips(std::int32_t left, std::int32_t top);
    // The end of the session once no transfer stands in the way: save, then end at once.
    void EndSessionNow();
    // A patrol or a measurement of this window waits for its transfers.
    bool Busy() const { return patrol_.Running() || probes_.Measuring(); }
    void CancelTransfers();
    // Runs what waited for the transfers to unwind; true when the program ended.
    bool AfterTransfersUnwound();
    // A closed results window is gone for the user at once, and destroyed
    // once nothing runs that may still use it.
    void ResultsClosed(frmResult* window);
    void DeleteClosedWindows();

    // The patrol, and the ending it decided carried out.
    void PatrolAndShowReport(patrol::Patrol::Kind kind);
    void ShowPatrolReport(const patrol::PatrolReport& report);
    // The register row measured shows that measurement, its last this run.
    void DescribeRow(const patrol::ResultEntry& measured);
    void HideAndMinimize();
    // The results window; one is created, hidden, when none exists. The user
    // may close it while a patrol waits: its report then goes to a new one.
    frmResult& Results();
    void EndProgramNow();

    // Keeping watch (KeepWatching.cpp): the interval, the timed patrol, the
    // notice of what it found, the tray.
    void SetUpWatching();
    void ShowTray();
    void Combo1_Click(int index);
    void ShowIntervalChoice(int minutes);
    bool MayPatrolOnTime() const;
    void TimedPatrol();
    void ShowTimedReport(const patrol::PatrolReport& report);
    void TellOfChanges(const std::vector<patrol::ResultEntry>& entries);
    void ShowResultsInFront();
    void ToggleMainWindow();
    void UpdateTray(int changed);
    void MarkUnread(bool unread);

    // For the patrol.
    widgets::ReportList& RegisterList() override { return *ListView1; }
    void EndHandBack() override;
    void SetEditCommandsEnabled(bool enabled) override;
    bool EndsWhenNothingChanged() const override;
    void PatrolBegins() override;
    QHash<QString, QStringList> IgnoredLines() const override;
    // For the results window.
    void MinimizeMainWindow() override;
    void ShowMainWindowAgain() override;
    void StoreSize(int number, std::int32_t size) override;
    void StoreSizes(const std::vector<std::pair<int, std::int32_t>>& sizes) override;
    bool WriteSizes(const std::vector<std::pair<int, std::int32_t>>& sizes);

    platform::Services services_;
    const settings::modIniFile& ini_;
    patrol::PageProbes probes_;
    patrol::Patrol patrol_;
    QPointer<frmResult> results_;
    std::vector<QPointer<frmResult>> closedResults_;
    QPointer<frmSet> dialog_;  // the site settings dialog while it is open
    bool programEnded_ = false;
    bool shownBefore_ = false;
    bool closing_ = false;
    bool closeAfterTransfers_ = false;
    bool sessionEnding_ = false;
    patrol::PatrolSchedule schedule_;
    QMenu trayMenu_;
    QMenu* intervalMenu_ = nullptr;
    QActionGroup* intervalActions_ = nullptr;
    bool unread_ = false;
    int lastChanged_ = 0;          // how many pages the last patrol found changed
    bool intervalStored_ = false;  // the settings file holds an interval
    bool timedRunning_ = false;
    bool byHandAfterTimed_ = false;  // "手動巡回" was asked for during a timed patrol
    bool quitFromTray_ = false;
};
