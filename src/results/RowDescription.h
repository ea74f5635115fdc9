#pragma once

#include "patrol/PatrolReport.h"
#include "platform/Http.h"

#include <QString>

#include <optional>

namespace results {

// Why a measured page is listed, for the tooltip and the accessible
// description of its row: the size stored before, the size now, and what the
// transfer gave; then, where the patrol compared the page's text, what changed
// in it (the changed lines, or that the change is unknown), or that only its
// size moved; and how many lines it ignores. Lines separated by "\n".
QString RowDescription(const ResultEntry& entry);

// What its Size cell shows: the size just measured, or "×" for a measurement
// that failed (as the site dialog shows after a failed test).
QString SizeCell(const ResultEntry& entry);

// What a transfer gave, in words: the final response's status, or the failure
// that ended it; none: the address is not one that is measured.
QString TransferInWords(const std::optional<platform::HttpOutcome>& transfer);

}  // namespace results
