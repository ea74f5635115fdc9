#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// The number a "Content-length" value states: blanks skipped, the number the
// text begins with rounded to a whole one, 0 when it begins with none;
// nothing when it does not fit a signed 32-bit size.
std::optional<std::int32_t> StatedLength(std::string_view value);

}  // namespace text
