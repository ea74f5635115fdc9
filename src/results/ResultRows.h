#pragma once

#include "patrol/PatrolReport.h"
#include "siteregister/RegisterRows.h"
#include "widgets/ReportList.h"

#include <cstdint>

namespace results {

// The rows of the results list: the register's columns, then the page's
// register number at the time of the patrol ("No"). Each row also keeps its
// link to the register row it was measured on, which outlives renumbering.
class ResultRows : public siteregister::RowCells {
public:
    using RowCells::RowCells;

    // Appends the row of a changed page, or of one whose measurement failed
    // ("×" for its size: it has none to accept); returns its number.
    int Add(const patrol::ResultEntry& entry);
    bool Failed(int row) const;
    // The row takes a later measurement of its page.
    void Set(int row, const patrol::ResultEntry& entry);
    // The row measured on that register row; 0 when none is.
    int RowOf(std::uint64_t registerRow) const;
    // "No": the page's register number when the patrol measured it.
    int Number(int row) const;
    // The id of the register row (siteregister::RowCells::Id) that the row was measured on.
    std::uint64_t RegisterRow(int row) const;

    // "No" follows the register's columns.
    static constexpr int kNumberColumn = siteregister::kRegisterColumns;
    // The size is the register's last column.
    static constexpr int kSizeColumn = siteregister::kRegisterColumns - 1;
};

}  // namespace results
