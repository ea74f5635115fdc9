#pragma once

#include "patrol/PatrolReport.h"

#include <QString>

namespace results {

// Why a measured page is listed, for the tooltip and the accessible
// description of its row: the size stored before, the size now, and what the
// transfer gave (patrol::TransferInWords); then, where the patrol compared the
// page's text, what changed in it (the changed lines, or that the change is
// unknown). Lines separated by "\n".
QString RowDescription(const patrol::ResultEntry& entry);

}  // namespace results
