#include "ResultRows.h"

#include "text/Numbers.h"

#include <QVariant>

namespace results {

int ResultRows::Add(const patrol::ResultEntry& entry) {
    const int row = list_.Add(entry.name);
    SetEntry(row, {entry.name, entry.url, entry.flag, entry.mode, entry.size});
    list_.SetSubItem(row, kNumberColumn, QString::number(entry.number));
    list_.SetTag(row, QVariant::fromValue<qulonglong>(entry.registerRow));
    return row;
}

int ResultRows::Number(int row) const {
    return static_cast<int>(text::CellNumber(list_.SubItem(row, kNumberColumn)));
}

std::uint64_t ResultRows::RegisterRow(int row) const {
    return list_.Tag(row).toULongLong();
}

}  // namespace results
