#pragma once

#include "patrol/Patrol.h"
#include "siteregister/RegisterRows.h"
#include "widgets/ReportList.h"

namespace testing {

// The patrol's host without a main window, for a patrol of a test's own: a
// register list with the register's columns, and nothing else.
class RegisterHost final : public patrol::PatrolHost {
public:
    RegisterHost() { siteregister::AddRegisterColumns(list, {1000, 1000, 1000, 1000, 1000}); }
    widgets::ReportList& RegisterList() override { return list; }
    void EndHandBack() override {}
    void SetEditCommandsEnabled(bool) override {}
    bool EndsWhenNothingChanged() const override { return false; }
    void PatrolBegins() override {}
    QHash<QString, QStringList> IgnoredLines() const override { return ignored; }

    // A target row by text, with a stored size of 1.
    int AddTarget(const QString& name, const QString& url) {
        return siteregister::RegisterRows(list).Add({name, url, 1, QStringLiteral("2"), 1});
    }

    widgets::ReportList list;
    QHash<QString, QStringList> ignored;  // by address
};

}  // namespace testing
