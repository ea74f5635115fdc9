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

inline constexpr qsizetype kMostChangePageBytes = 4 << 20;

// What a cut text's marker line says.
QString CutMarkerText();

// The first changed lines of a page, for its results row's tooltip and
// accessible description: one line each, "追加：" or "削除：" and the line, then
// how many more changed; or that nothing in the text changed, or that the
// change is unknown (a text missing). Plain text, page text among it: a tooltip
// must show it as plain text (Qt takes text that looks like markup as rich text).
QString ChangeSummary(const StoredTexts& texts);
QString ChangeSummary(const TextDiff& diff);

// What the page of a change says of the page besides its texts.
struct ChangePageFacts {
    QString name;
    QString address;
    // The address to link to, when it is one the program opens (http, https); empty: none.
    QString link;
    // Why the page's last measurement failed, in its row's words; empty: it did not.
    QString failure;
};

// A page of the whole change, in Japanese: a summary of the change and when
// each text was taken (in local time), then the
// accepted and the latest text interleaved, the first change near the top:
// a removed line and the added line that edits it (PairLines) are shown
// together with the changed words marked, other lines removed or added whole;
// long unchanged runs are folded. Changed lines that the page's rules match
// are shown whole and marked as ignored. At most kMostChangePageBytes: a run
// shows at most a few thousand lines and the page the first changes, the lines
// left out counted ("… ほか N 行"). A self-contained HTML document in UTF-8 in
// which every character from the page, its name and its address is escaped,
// and whose Content-Security-Policy allows no script and nothing from elsewhere.
QByteArray ChangePage(const ChangePageFacts& facts, const StoredTexts& texts,
                      const IgnoreRules& rules = {});
inline QByteArray ChangePage(const QString& name, const QString& address, const StoredTexts& texts,
                             const IgnoreRules& rules = {}) {
    return ChangePage(ChangePageFacts{name, address, {}, {}}, texts, rules);
}

}  // namespace changes
