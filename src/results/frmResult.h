#pragma once

#include "changes/TextCache.h"
#include "patrol/PatrolReport.h"
#include "platform/Services.h"
#include "results/ResultRows.h"
#include "settings/modIniFile.h"
#include "widgets/ReportList.h"
#include "widgets/SplitBar.h"
#include "widgets/WebBrowser.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace results {

// What the results window asks of the main window.
class ResultsHost {
public:
    virtual ~ResultsHost() = default;
    virtual widgets::ReportList& RegisterList() = 0;
    virtual void MinimizeMainWindow() = 0;
    // Shows the main window again, in normal state, and hands it the activation.
    virtual void ShowMainWindowAgain() = 0;
    // The register row with this number takes the size as its last known size,
    // and the settings file takes it at once.
    virtual void StoreSize(int number, std::int32_t size) = 0;
    // As StoreSize for each (number, size), the settings file taking them all in one write.
    virtual void StoreSizes(const std::vector<std::pair<int, std::int32_t>>& sizes) = 0;
};

}  // namespace results

// The results of a patrol: the pages whose size changed, opened from here. A
// closed window is not used again; its owner destroys it once nothing runs
// that may still use it.
class frmResult : public QWidget {
    Q_OBJECT

public:
    // Creating the window runs its load steps; it stays hidden.
    frmResult(const platform::Services& services, const settings::modIniFile& ini,
              results::ResultsHost& host);

    // Shows the window, not modal; the resize and the activate steps run.
    void ShowWindow();

    void AddResult(const patrol::ResultEntry& entry);
    // A later patrol's result: the row of the same register row takes it in
    // place, or it joins the list; the count follows.
    void MergeResult(const patrol::ResultEntry& entry);
    // Shows the window, without taking the activation from whatever has it.
    void ShowWithoutActivating();
    // Every row gone, before a patrol lists its own.
    void ClearResults();
    // The patrol was stopped after checking `checked` of its `targets` pages:
    // the list is incomplete, and the count label says so.
    void SetStopped(int targets, int checked);

    QLabel* Label1;
    QCheckBox* Check1;
    widgets::ReportList* ListView1;
    std::array<QPushButton*, 5> Command1;
    QLineEdit* Text2;
    QLineEdit* Text3;
    widgets::WebBrowser* WebBrowser1;
    // Between the list and the browser pane while the pane shows: dragged, it
    // shares the window's height between them.
    widgets::SplitBar* ListSplit;

signals:
    // The user or the program closed the window; its unload steps have run.
    void Closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Resize();
    void Form_Unload();
    // Label1: how many pages changed.
    void ShowCount();
    // The row's description, and what it says of a failure, from its measurement.
    void DescribeResult(int row, const patrol::ResultEntry& entry);
    void Form_KeyPress(int character);
    void Check1_Click();
    void ListView1_DblClick();
    // The row's menu, from a right-click on it or from the keyboard (the menu
    // key, Shift+F10) on the selected row; at: where, in the list's viewport.
    void ListView1_ContextMenu(const QPoint& at);
    // "変更点を表示": the page of the row's whole change, made on a text worker.
    void ShowChange(int row);
    void ShowChangePage(const QByteArray& page);
    // In the default browser.
    void OpenChangePage(const QByteArray& page);
    // "この変化を無視する": the lines the row's change touched are passed over on
    // its page from now on, and the row is accepted as opening it would.
    void IgnoreChange(int row);
    // The row's size and text accepted, as opening it accepts them.
    void AcceptRow(int row);
    // The texts the row was listed with: kept once it was accepted, else the cache's.
    changes::StoredTexts ListedTexts(int row) const;
    // Whether both texts are known and differ, so that the change's lines can be taught.
    static bool ChangeKnown(const changes::StoredTexts& texts);
    // "すべて確認済みにする": every row accepted as a double-click accepts it, no page opened.
    void AcceptAll();
    void Command1_Click(int index);
    void Text2_LostFocus();
    void Text3_LostFocus();
    void WebBrowser1_DocumentComplete();

    void ApplyPaneLayout(bool focusStep);
    // The list's height with the pane on, in twips, for the window's outer height.
    int ListHeightTwips(int outerHeight) const;
    // The navigation row and the pane below a list of that height.
    void PlacePane(int listTwips, int outerHeight);
    void ListSplit_Dragged(int offset);
    void NavigatePane(const QString& url);
    QSize OuterTwips() const;
    int CurrentRegisterNumber(int resultRow) const;
    results::ResultRows Rows() const { return results::ResultRows(*ListView1); }
    // The rows "すべて確認済みにする" accepts, each with its register row's number now.
    std::vector<std::pair<int, int>> AcceptableRows() const;
    // The row's page: its latest text becomes the accepted one.
    void AcceptLatestText(int resultRow);
    // The default browser, in front of the two windows, which keep above others otherwise.
    void MinimizeForBrowser();
    // The row opened or accepted: drawn quieter, and its description says so.
    void MarkDealtWith(int resultRow);
    bool DealtWith(int resultRow) const;
    // The row's texts as it was listed with them, before its latest text is accepted.
    void KeepListedTexts(int resultRow);

    // What the window keeps of a listed row, by its id in the list.
    struct ListedRow {
        QString description;  // why it is listed, as the patrol said
        QString failure;      // why its transfer failed, in the row's words; empty: it did not
        // The texts it was listed with, kept from the moment this window
        // accepts its latest text, so that its change stays viewable.
        std::optional<changes::StoredTexts> texts;
    };
    std::unordered_map<std::uint64_t, ListedRow> listed_;
    std::optional<std::pair<int, int>> stopped_;  // targets, checked
    int splitShare_ = 0;  // the list's share of the height, in thousandths; 0: none chosen
    int dragFrom_ = -1;   // the list's height in pixels when the drag began; -1: no drag
    QSize laidOutFor_;    // the outer size, in twips, the last resize steps worked with

    platform::Services services_;
    const settings::modIniFile& ini_;
    results::ResultsHost& host_;
    QString refusedAddress_;  // the address the pane was last refused, until it is edited
};
