#pragma once

#include <QString>

#include <cstdint>

namespace text {

// Text read as a number the way the program reads its cells and labels: the
// number it begins with (blanks first allowed, then an optional sign and
// digits), 0 when it begins with none. Far too many digits saturate.
std::int64_t CellNumber(const QString& text);

}  // namespace text
