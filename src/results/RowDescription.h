#pragma once

#include "patrol/PatrolReport.h"

#include <QString>

namespace results {

// Why a measured page is listed, for the tooltip and the accessible
// description of its row: the size stored before, the size now, and what the
// transfer gave (patrol::TransferInWords); then, where the patrol compared the
// page's text, what changed in it (the changed lines, or that the change is
// unknown), or that only its size moved; and how many lines it ignores. Lines
// separated by "\n".
QString RowDescription(const patrol::ResultEntry& entry);

// What its Size cell shows: the size just measured, or "×" for a measurement
// that failed (as the site dialog shows after a failed test).
QString SizeCell(const patrol::ResultEntry& entry);

}  // namespace results
