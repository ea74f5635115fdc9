#pragma once

#include "settings/modIniFile.h"
#include "sitedialog/frmSet.h"
#include "support/TestServices.h"

#include <QCheckBox>
#include <QLabel>
#include <QWidget>

#include <memory>

namespace testing {

// The main window's details panel, as the site dialog sees it; filled, so
// that the dialog's load steps show when they empty it.
struct DetailsPanelHost {
    QWidget holder;
    QLabel* number = new QLabel(QStringLiteral("3"), &holder);
    QLabel* name = new QLabel(QStringLiteral("old name"), &holder);
    widgets::TextBox* url = new widgets::TextBox(&holder, false);
    QLabel* size = new QLabel(QStringLiteral("9"), &holder);
    QLabel* mode = new QLabel(QStringLiteral("1"), &holder);
    QCheckBox* flag = new QCheckBox(&holder);
    sitedialog::DetailsPanel Get() { return {*number, *name, *url, *size, *mode, *flag}; }
};

// The site dialog on its own over the doubles of a fresh folder, handing its
// entry back to a panel of the test's own.
class SiteDialogTest {
protected:
    void MakeServices() {
        services_ = std::make_unique<TestServices>();
        ini_ = std::make_unique<settings::modIniFile>(services_->folder, services_->profile);
        panel_ = std::make_unique<DetailsPanelHost>();
    }
    // The dialog goes before the services it uses.
    void ClearServices() {
        dialog_.reset();
        panel_.reset();
        ini_.reset();
        services_.reset();
    }
    // transfers: the doubles' own unless given (real ones to a server of the test's own).
    frmSet& Create(platform::Http* transfers = nullptr) {
        dialog_ = std::make_unique<frmSet>(
            transfers != nullptr ? services_->Get(*transfers) : services_->Get(), *ini_,
            panel_->Get(), nullptr);
        return *dialog_;
    }

    std::unique_ptr<TestServices> services_;
    std::unique_ptr<settings::modIniFile> ini_;
    std::unique_ptr<DetailsPanelHost> panel_;
    std::unique_ptr<frmSet> dialog_;
};

}  // namespace testing
