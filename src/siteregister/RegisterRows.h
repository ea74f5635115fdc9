#pragma once

#include "widgets/ReportList.h"

#include <QString>

#include <array>
#include <cstdint>

namespace siteregister {

// One entry of the register: a row of the main window's list, an entry of
// the settings file, what the site dialog hands back.
struct SiteEntry {
    QString name;
    QString url;
    std::int16_t flag = 0;  // the file's check value (see IsTarget)
    QString mode;           // a size mode's number, or "×" after a failed test
    std::int32_t size = 0;  // the last known size
};

// A row is a target of the patrol when its flag is not 0: a hand-edited file
// may hold 5, which the check box shows as set.
constexpr bool IsTarget(std::int64_t flag) {
    return flag != 0;
}

// The size a cell or a label shows: the number its text begins with (0 for
// none), within a signed 32-bit size.
std::int32_t SizeShown(const QString& text);

// How many of a list's columns are the register's: the name, the address,
// the flag, the mode and the size, in this order.
inline constexpr int kRegisterColumns = 5;

// The register's columns on a list, captioned "Name", "URL", "C", "M" and
// "Size"; their widths (twips) are the window's own.
void AddRegisterColumns(widgets::ReportList& list,
                        const std::array<int, kRegisterColumns>& widthsTwips);

// The cells of a list's rows that shows the register's columns: the register
// itself, and the results, which add columns of their own after them. Rows
// are numbered from 1, as the list numbers them.
class RowCells {
public:
    explicit RowCells(widgets::ReportList& list) : list_(list) {}

    int Count() const { return list_.Count(); }
    // The row's id, which stays with it while it lives (widgets::ReportList::Id),
    // and the row that has it now (0 when gone).
    std::uint64_t Id(int row) const { return list_.Id(row); }
    int NumberOf(std::uint64_t id) const { return list_.NumberOf(id); }
    QString Name(int row) const { return list_.Text(row); }
    QString Url(int row) const;
    std::int16_t Flag(int row) const;
    bool Target(int row) const { return IsTarget(Flag(row)); }
    QString Mode(int row) const;
    std::int32_t Size(int row) const;
    SiteEntry Entry(int row) const;

    // Every cell of the row, its name too.
    void SetEntry(int row, const SiteEntry& entry);
    void SetSize(int row, std::int32_t size);

protected:
    widgets::ReportList& list_;
};

// The main window's register. Each row also knows the number of its entry
// in the settings file, so that a size accepted later lands on that entry.
class RegisterRows : public RowCells {
public:
    using RowCells::RowCells;

    // Appends a row for the entry, which the file does not hold yet; returns its number.
    int Add(const SiteEntry& entry);
    // The row takes another entry, which the file does not hold yet.
    void Replace(int row, const SiteEntry& entry);

    // The number of the row's entry in the settings file; 0 when the file
    // holds no entry of its own for it (it was added or changed since the
    // register was last read or written).
    int StoredNumber(int row) const;
    // The register was just read from the file or written to it: each row's
    // entry is the file's entry under the row's number.
    void NumberAsStored();
};

}  // namespace siteregister
