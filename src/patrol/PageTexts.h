#pragma once

#include "changes/TextCache.h"
#include "platform/Services.h"

#include <optional>

namespace patrol {

// The texts kept of the pages of this copy of the program, in the user's cache
// folder. None when the user has none, or the program keeps no files (its
// folder's name is no text, so it could be taken for another copy's).
std::optional<changes::TextCache> PageTextsOf(const platform::Services& services);

}  // namespace patrol
