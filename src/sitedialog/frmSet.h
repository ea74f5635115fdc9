#pragma once

#include "patrol/Probes.h"
#include "platform/Services.h"
#include "settings/modIniFile.h"
#include "sitedialog/AddressBox.h"
#include "widgets/Controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace sitedialog {

// The main window's details panel, through which a finished entry goes back.
struct DetailsPanel {
    QLabel& Label1;           // register number
    QLabel& Label8;           // name
    widgets::TextBox& Text1;  // URL
    QLabel& Label2;           // size
    QLabel& Label3;           // mode
    QCheckBox& Check1;        // target flag
};

}  // namespace sitedialog

// The dialog in which one entry of the register is made or changed.
class frmSet : public QDialog {
    Q_OBJECT

public:
    // Creating the dialog runs its load steps.
    frmSet(const platform::Services& services, const settings::modIniFile& ini,
           const sitedialog::DetailsPanel& panel, QWidget* parent);

    // The addresses of the register's rows, row 1 first, so that an address
    // already registered is named; ownNumber: the row the dialog changes (0 in an add).
    void SetRegisteredAddresses(const QStringList& addresses, int ownNumber);

    // The dialog's test: the page measured in the mode, and its title taken
    // into the name box, from a measurement by text.
    patrol::Measurement MeasureAndTakeTitle(patrol::SizeMode mode, const QString& url);
    std::int32_t MeasureByTextAndTitle(const QString& url);

    QLabel* Label4;
    QLabel* Label1;  // register number
    QLabel* Label9;
    QLineEdit* Text2;  // name
    QLabel* Label6;
    QLabel* Label2;  // size
    QLabel* Label7;
    QLabel* Label3;  // mode
    QLabel* Label8;
    sitedialog::AddressBox* Text1;         // URL
    QPushButton* Command1;                 // get
    QPushButton* Command2;                 // test
    QPushButton* Command3;                 // save
    std::array<QRadioButton*, 3> Option1;  // HDD, String, Content: modes 1, 2, 3
    QCheckBox* Check1;                     // target
    // Below the designed controls: why the last test failed, that an edited
    // address waits for a test, that the address is registered already.
    QLabel* NoticeLine;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Unload();
    void Option1_Click(int index);
    void Check1_Click();
    void Text1_Change();  // the user's edit only
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void ShowTesting(bool testing);
    // The address in the URL box, without blanks around it.
    QString Address() const;
    // The mode label shows "×" and why; none: the mode label's own tooltip again.
    void ShowTestFailure(const QString& reason);
    void ClearTestFailure();
    void ShowNotices();
    patrol::Measurement MeasureTextAndTitle(const QString& url, bool keepPageText);
    // A successful test's page text, which its saving makes the accepted one.
    void KeepTestedText(const QString& url, patrol::Measurement& measured);

    platform::Services services_;
    const settings::modIniFile& ini_;
    sitedialog::DetailsPanel panel_;
    patrol::PageProbes probes_;
    QButtonGroup* options_;
    std::int16_t selectedMode_ = 0;  // the last selected option's number
    // The address and the page text of the last successful test, while its size is the one shown.
    std::optional<std::pair<QString, changes::PageText>> tested_;
    // The user edited the address since it was taken, tested or opened.
    bool addressUntested_ = false;
    QString failure_;                  // why the last test gave no size, while "×" shows it
    std::vector<QString> registered_;  // comparable forms, row 1 first
    int ownNumber_ = 0;
    bool activated_ = false;
    bool unloaded_ = false;
};
