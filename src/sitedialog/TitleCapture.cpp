#include "TitleCapture.h"

namespace sitedialog {

std::optional<QString> CapturedTitle(const QString& text) {
    constexpr qsizetype kTagLength = 7;  // both spellings of the opening tag
    constexpr qsizetype kLastClosingPosition = 32767;
    qsizetype p = text.indexOf(QLatin1String("<title>"));
    if (p < 0) p = text.indexOf(QLatin1String("<TITLE>"));
    qsizetype q = text.indexOf(QLatin1String("</title>"));
    if (q < 0) q = text.indexOf(QLatin1String("</TITLE>"));
    if (p < 0 || q < 0) return std::nullopt;
    if (q + 1 > kLastClosingPosition) return std::nullopt;
    if (q < p + kTagLength) return std::nullopt;
    return text.mid(p + kTagLength, q - p - kTagLength);
}

}  // namespace sitedialog
