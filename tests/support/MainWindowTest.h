#pragma once

#include "main/frmPagol.h"
#include "settings/modIniFile.h"
#include "support/TestServices.h"

#include <memory>

namespace testing {

// The main window over the doubles of a fresh folder, for the tests of the
// main window and of what it drives.
class MainWindowTest {
protected:
    void MakeServices() {
        services_ = std::make_unique<TestServices>();
        ini_ = std::make_unique<settings::modIniFile>(services_->folder, services_->profile);
    }
    // The window goes before the services it uses.
    void ClearServices() {
        form_.reset();
        ini_.reset();
        services_.reset();
    }
    // transfers: the doubles' own unless given (real ones to a server of the test's own).
    frmPagol& Start(platform::Http* transfers = nullptr) {
        form_ = std::make_unique<frmPagol>(
            transfers != nullptr ? services_->Get(*transfers) : services_->Get(), *ini_);
        form_->Start();
        return *form_;
    }

    std::unique_ptr<TestServices> services_;
    std::unique_ptr<settings::modIniFile> ini_;
    std::unique_ptr<frmPagol> form_;
};

}  // namespace testing
