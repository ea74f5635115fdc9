#pragma once

#include "patrol/PatrolReport.h"
#include "platform/Http.h"

#include <QString>

#include <optional>

namespace patrol {

// Why a measured page is listed, for the tooltip and the accessible
// description of its row: the size stored before, the size now, and what the
// transfer gave. Lines separated by "\n", these first.
QString RowDescription(const ResultEntry& entry);

// What a transfer gave, in words: the final response's status, or the failure
// that ended it; none: the address is not one that is measured.
QString TransferInWords(const std::optional<platform::HttpOutcome>& transfer);

}  // namespace patrol
