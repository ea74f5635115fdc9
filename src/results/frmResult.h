#pragma once

#include "patrol/PatrolReport.h"
#include "platform/Services.h"
#include "settings/modIniFile.h"
#include "widgets/ReportList.h"
#include "widgets/WebBrowser.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>

// What the results window asks of the main window.
class ResultsHost {
public:
    virtual ~ResultsHost() = default;
    virtual platform::ReportList& RegisterList() = 0;
    virtual void MinimizeMainWindow() = 0;
    // Shows the main window again, in normal state, and hands it the activation.
    virtual void ShowMainWindowAgain() = 0;
    // The register row with this number takes the size as its last known size,
    // and the settings file takes it at once.
    virtual void StoreSize(int number, const QString& size) = 0;
};

// The results of a patrol: the pages whose size changed, opened from here. A
// closed window is not used again; its owner destroys it once nothing runs
// that may still use it.
class frmResult : public QWidget {
    Q_OBJECT

public:
    // Creating the window runs its load steps; it stays hidden.
    frmResult(const platform::Services& services, const settings::modIniFile& ini,
              ResultsHost& host);

    // Shows the window, not modal; the resize and the activate steps run.
    void ShowWindow();

    void AddResult(const ResultEntry& entry);

    QLabel* Label1;
    QCheckBox* Check1;
    platform::ReportList* ListView1;
    std::array<QPushButton*, 5> Command1;
    QLineEdit* Text2;
    QLineEdit* Text3;
    platform::WebBrowser* WebBrowser1;

signals:
    // The user or the program closed the window; its unload steps have run.
    void Closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Resize();
    void Form_Unload();
    void Form_KeyPress(int character);
    void Check1_Click();
    void ListView1_DblClick();
    void Command1_Click(int index);
    void Text2_LostFocus();
    void Text3_LostFocus();
    void WebBrowser1_DocumentComplete();

    void ApplyPaneLayout(bool focusStep);
    void NavigatePane(const QString& url);
    QSize OuterTwips() const;
    int CurrentRegisterNumber(int resultRow) const;

    platform::Services services_;
    const settings::modIniFile& ini_;
    ResultsHost& host_;
    QString refusedAddress_;  // the address the pane was last refused, until it is edited
};
