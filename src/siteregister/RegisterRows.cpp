#include "RegisterRows.h"

#include "text/Numbers.h"

#include <QVariant>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace siteregister {
namespace {

// The cells of a register row, numbered from 1 after its name (the row's text).
enum Cell : int {
    kUrlCell = 1,
    kFlagCell = 2,
    kModeCell = 3,
    kSizeCell = 4,
};

template <typename Number>
Number Fit(std::int64_t value) {
    return static_cast<Number>(std::clamp<std::int64_t>(value, std::numeric_limits<Number>::min(),
                                                        std::numeric_limits<Number>::max()));
}

}  // namespace

std::int32_t SizeShown(const QString& text) {
    return Fit<std::int32_t>(text::CellNumber(text));
}

void AddRegisterColumns(widgets::ReportList& list,
                        const std::array<int, kRegisterColumns>& widthsTwips) {
    const std::array<QString, kRegisterColumns> captions{u"Name"_s, u"URL"_s, u"C"_s, u"M"_s,
                                                         u"Size"_s};
    for (std::size_t i = 0; i < captions.size(); ++i)
        list.AddColumn(captions[i], widthsTwips[i]);
}

QString RowCells::Url(int row) const {
    return list_.SubItem(row, kUrlCell);
}

std::int16_t RowCells::Flag(int row) const {
    return Fit<std::int16_t>(text::CellNumber(list_.SubItem(row, kFlagCell)));
}

QString RowCells::Mode(int row) const {
    return list_.SubItem(row, kModeCell);
}

std::int32_t RowCells::Size(int row) const {
    return SizeShown(list_.SubItem(row, kSizeCell));
}

SiteEntry RowCells::Entry(int row) const {
    return {Name(row), Url(row), Flag(row), Mode(row), Size(row)};
}

void RowCells::SetEntry(int row, const SiteEntry& entry) {
    list_.SetText(row, entry.name);
    list_.SetSubItem(row, kUrlCell, entry.url);
    list_.SetSubItem(row, kFlagCell, QString::number(entry.flag));
    list_.SetSubItem(row, kModeCell, entry.mode);
    SetSize(row, entry.size);
}

void RowCells::SetSize(int row, std::int32_t size) {
    list_.SetSubItem(row, kSizeCell, QString::number(size));
}

int RegisterRows::Add(const SiteEntry& entry) {
    const int row = list_.Add(entry.name);
    SetEntry(row, entry);
    return row;
}

void RegisterRows::Replace(int row, const SiteEntry& entry) {
    list_.SetTag(row, QVariant());
    SetEntry(row, entry);
}

int RegisterRows::StoredNumber(int row) const {
    return list_.Tag(row).toInt();
}

void RegisterRows::NumberAsStored() {
    for (int n = 1; n <= list_.Count(); ++n)
        list_.SetTag(n, n);
}

}  // namespace siteregister
