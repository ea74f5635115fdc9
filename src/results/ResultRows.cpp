#include "ResultRows.h"

#include "results/RowDescription.h"
#include "text/Numbers.h"

#include <QVariant>

namespace results {

int ResultRows::Add(const patrol::ResultEntry& entry) {
    const int row = list_.Add(entry.name);
    Set(row, entry);
    return row;
}

void ResultRows::Set(int row, const patrol::ResultEntry& entry) {
    SetEntry(row, {entry.name, entry.url, entry.flag, entry.mode, entry.size});
    list_.SetSubItem(row, kNumberColumn, QString::number(entry.number));
    list_.SetTag(row, QVariant::fromValue<qulonglong>(entry.registerRow));
    if (entry.Failed()) list_.SetSubItem(row, kSizeColumn, SizeCell(entry));
}

int ResultRows::RowOf(std::uint64_t registerRow) const {
    for (int row = 1; row <= Count(); ++row) {
        if (RegisterRow(row) == registerRow) return row;
    }
    return 0;
}

bool ResultRows::Failed(int row) const {
    patrol::ResultEntry failed;
    failed.verdict = changes::Verdict::Failed;
    return list_.SubItem(row, kSizeColumn) == SizeCell(failed);
}

int ResultRows::Number(int row) const {
    return static_cast<int>(text::CellNumber(list_.SubItem(row, kNumberColumn)));
}

std::uint64_t ResultRows::RegisterRow(int row) const {
    return list_.Tag(row).toULongLong();
}

}  // namespace results
