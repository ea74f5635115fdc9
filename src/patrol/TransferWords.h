#pragma once

#include "patrol/Probes.h"
#include "platform/Http.h"

#include <QString>

#include <optional>

namespace patrol {

// What a transfer gave, in words: the final response's status, or the failure
// that ended it; none: the address is not one that is measured. The results
// and the site dialog say it alike.
QString TransferInWords(const std::optional<platform::HttpOutcome>& transfer);

// Why a measurement in the mode gave no size: the transfer in those words, and
// for one that came whole, what the page lacked for the mode.
QString WhyNotMeasured(SizeMode mode, const std::optional<platform::HttpOutcome>& transfer);

}  // namespace patrol
