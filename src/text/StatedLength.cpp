#include "StatedLength.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace text {

std::optional<std::int32_t> StatedLength(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    const std::size_t start = i;
    const auto skipDigits = [&] {
        while (i < value.size() && value[i] >= '0' && value[i] <= '9')
            ++i;
    };
    skipDigits();
    if (i < value.size() && value[i] == '.') {
        ++i;
        skipDigits();
    }
    double number = 0;
    // from_chars, not strtod: the program's locale may not write "." as the decimal point.
    if (std::from_chars(value.data() + start, value.data() + i, number).ec != std::errc()) {
        return 0;  // no number at the start
    }
    const double rounded = std::nearbyint(negative ? -number : number);  // halves to even
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
          rounded <= std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(rounded);
}

}  // namespace text
