#pragma once

#include "changes/ChangeJudgement.h"
#include "changes/TextCache.h"
#include "changes/TextDiff.h"

#include <QByteArray>
#include <QString>

namespace changes {

// At most this many changed lines in a summary, each cut at this many characters.
inline constexpr int kSummaryLines = 5;
inline constexpr int kSummaryWidth = 80;

// What a cut text's marker line says.
QString CutMarkerText();

// The first changed lines of a page, for its results row's tooltip and
// accessible description: one line each, "追加：" or "削除：" and the line, then
// how many more changed; or that nothing in the text changed, or that the
// change is unknown (a text missing). Plain text, page text among it: a tooltip
// must show it as plain text (Qt takes text that looks like markup as rich text).
QString ChangeSummary(const StoredTexts& texts);
QString ChangeSummary(const TextDiff& diff);

// A page of the whole change, in Japanese: the accepted and the latest text
// interleaved, removed passages struck through and added ones marked, long
// unchanged runs folded. A self-contained HTML document in UTF-8 in which every
// character from the page, its name and its address is escaped, and whose
// Content-Security-Policy allows no script and nothing from elsewhere. Changed
// lines that the page's rules match are marked as ignored.
QByteArray ChangePage(const QString& name, const QString& address, const StoredTexts& texts,
                      const IgnoreRules& rules = {});

}  // namespace changes
