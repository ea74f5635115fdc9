#include "ChangeView.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace changes {
namespace {

const char kAddedMark[] = "追加：";
const char kRemovedMark[] = "削除：";

QString Unknown() {
    return QStringLiteral("変更点は不明です");
}

// The line cut at kSummaryWidth characters, tabs as blanks.
QString SummaryLine(const DiffLine& line) {
    QString text = line.cut ? CutMarkerText()
                            : QString::fromUtf8(line.text.data(), qsizetype(line.text.size()));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    qsizetype end = 0;
    for (int characters = 0; end < text.size() && characters < kSummaryWidth; ++characters)
        end += text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
    if (end < text.size()) return text.left(end) + QStringLiteral("…");
    return text;
}

// Page text as HTML text: the characters of markup escaped, controls left out.
// Page text as HTML text, as above; once out holds `end` bytes, the rest of the
// text is left out at a character's start, marked "…".
void AppendEscaped(QByteArray& out, std::string_view utf8,
                   qsizetype end = std::numeric_limits<qsizetype>::max()) {
    for (const char c : utf8) {
        if (out.size() >= end && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            out += "…";
            return;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        }
    }
}

void AppendEscaped(QByteArray& out, const QString& text,
                   qsizetype end = std::numeric_limits<qsizetype>::max()) {
    const QByteArray utf8 = text.toUtf8();
    AppendEscaped(out, std::string_view(utf8.constData(), std::size_t(utf8.size())), end);
}

// Compact above the text, so that the first change shows even in a low pane.
const char kStyle[] =
    "body{font-family:sans-serif;margin:.5em 1em;line-height:1.4;color:#1f2328}"
    "h1{font-size:1em;margin:0;overflow-wrap:anywhere}"
    ".summary{margin:.1em 0;font-weight:bold}"
    "dl{display:flex;flex-wrap:wrap;gap:0 1em;margin:0 0 .3em;font-size:.8em;color:#57606a}"
    "dl div{display:flex;min-width:0}dt::after{content:\"：\"}"
    "dd{margin:0;overflow-wrap:anywhere;color:#1f2328}"
    ".text{font-family:monospace;overflow-wrap:anywhere;border:1px solid #d0d7de;padding:.25em 0}"
    ".line{display:flex;padding:0 .5em;white-space:pre-wrap}"
    ".sign{flex:none;width:1.5em;color:#57606a}"
    ".added{background:#e6ffec}.removed{background:#ffebe9}"
    "ins{background:#abf2bc;text-decoration:none}"
    "del{background:#ffc1c0;text-decoration:line-through}"
    ".marker{font-style:italic;color:#57606a}"
    ".ignored{opacity:.6}.ignored ins,.ignored del{background:none}"
    "details{padding:0 .5em;color:#57606a}details .line{padding:0;color:#1f2328}"
    ".sr{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}";

// Unchanged lines shown around each change, and before the first one; longer
// unchanged runs are folded.
constexpr std::size_t kContext = 3;
constexpr std::size_t kLeadingContext = 1;
// Changes compared word by word at most, and line comparisons spent on pairing lines.
constexpr int kMostWordChanges = 1000;
constexpr std::size_t kMostPairings = 20000;
// The most of a page: beyond it the rest of the lines are only counted. Within
// it, one run of unchanged lines or one change shows at most kMostRunLines.
constexpr qsizetype kMostPageBytes = kMostChangePageBytes;
constexpr qsizetype kPageEndBytes = 4 << 10;  // the end of the page after the lines
constexpr std::size_t kMostRunLines = 2000;
// Where the lines end at the latest; a line is cut there. Each line's markup
// after its text, and a word change's pieces, fit in what is left for the end.
constexpr qsizetype kLinesEnd = kMostPageBytes - kPageEndBytes - (64 << 10);

// One change between two unchanged runs: its removed and added lines, which of
// them pair up, and the markers of cut texts among them.
struct Passage {
    std::size_t begin = 0;  // its first line in the diff
    std::size_t end = 0;    // past its last
    std::vector<std::string_view> removed;
    std::vector<std::string_view> added;
    std::vector<DiffLine> markers;
    std::vector<LinePair> pairs;
};

std::vector<Passage> PassagesOf(const TextDiff& diff) {
    const std::vector<DiffLine>& lines = diff.Lines();
    std::vector<Passage> passages;
    std::size_t pairings = 0;
    for (std::size_t k = 0; k < lines.size();) {
        if (lines[k].kind == DiffLine::Kind::Same) {
            ++k;
            continue;
        }
        Passage passage;
        passage.begin = k;
        for (; k < lines.size() && lines[k].kind != DiffLine::Kind::Same; ++k) {
            const DiffLine& line = lines[k];
            if (line.cut) {
                passage.markers.push_back(line);
            } else {
                (line.kind == DiffLine::Kind::Added ? passage.added : passage.removed)
                    .push_back(line.text);
            }
        }
        passage.end = k;
        const std::size_t cost = passage.removed.size() * passage.added.size();
        if (cost > 0 && pairings + cost <= kMostPairings) {
            pairings += cost;
            passage.pairs = PairLines(passage.removed, passage.added);
        }
        passages.push_back(std::move(passage));
    }
    return passages;
}

// How many lines the change adds, removes and edits.
struct Counts {
    std::size_t added = 0;
    std::size_t removed = 0;
    std::size_t changed = 0;
};

Counts CountsOf(const std::vector<Passage>& passages) {
    Counts counts;
    for (const Passage& passage : passages) {
        counts.changed += passage.pairs.size();
        counts.added += passage.added.size() - passage.pairs.size();
        counts.removed += passage.removed.size() - passage.pairs.size();
    }
    return counts;
}

class Page {
public:
    explicit Page(QByteArray& out) : out_(out) {}

    // ignored: a changed line the page's rules pass over, said so after it.
    void Line(const DiffLine& line, bool ignored = false) {
        Open(line.kind, ignored);
        if (line.cut) {
            out_ += "<span class=\"marker\">";
            AppendEscaped(out_, CutMarkerText());
            out_ += "</span>";
        } else if (line.kind == DiffLine::Kind::Same) {
            AppendEscaped(out_, line.text, kLinesEnd);
        } else {
            const char* tag = line.kind == DiffLine::Kind::Added ? "ins" : "del";
            out_ += QByteArray("<") + tag + ">";
            AppendEscaped(out_, line.text, kLinesEnd);
            out_ += QByteArray("</") + tag + ">";
        }
        if (ignored) out_ += "<span class=\"marker\">（無視する行）</span>";
        Close();
    }

    // A line edited: the words that changed in it marked; a "\n" piece ends a line.
    void Words(DiffLine::Kind kind, const std::vector<WordPiece>& pieces) {
        const char* tag = kind == DiffLine::Kind::Added ? "ins" : "del";
        Open(kind);
        for (const WordPiece& piece : pieces) {
            if (out_.size() >= kLinesEnd) {
                out_ += "…";
                break;
            }
            if (piece.text == QLatin1String("\n")) {
                Close();
                Open(kind);
            } else if (piece.changed) {
                out_ += QByteArray("<") + tag + ">";
                AppendEscaped(out_, piece.text, kLinesEnd);
                out_ += QByteArray("</") + tag + ">";
            } else {
                AppendEscaped(out_, piece.text, kLinesEnd);
            }
        }
        Close();
    }

    // A change: its lines in the order of the texts, each pair of an edited line
    // together, removed before added, the words that changed in it marked.
    // At most kMostRunLines of its lines and while the page has room; the rest counted.
    // ignored: whether the page's rules pass over a line; such a line is shown
    // whole and says so, never compared word by word.
    void Change(const Passage& passage, int& wordChanges,
                const std::function<bool(std::string_view)>& ignored) {
        std::size_t r = 0;
        std::size_t a = 0;
        std::size_t shown = 0;
        const auto more = [&] { return shown < kMostRunLines && Room(); };
        const auto whole = [&](std::size_t removedEnd, std::size_t addedEnd) {
            for (; r < removedEnd && more(); ++r, ++shown)
                Line({DiffLine::Kind::Removed, passage.removed[r], false},
                     ignored(passage.removed[r]));
            for (; a < addedEnd && more(); ++a, ++shown)
                Line({DiffLine::Kind::Added, passage.added[a], false}, ignored(passage.added[a]));
            r = std::max(r, removedEnd);
            a = std::max(a, addedEnd);
        };
        for (const LinePair& pair : passage.pairs) {
            whole(pair.removed, pair.added);
            const bool taught = ignored(passage.removed[r]) || ignored(passage.added[a]);
            if (!more() || taught) {
                whole(r + 1, a + 1);
            } else if (wordChanges++ < kMostWordChanges) {
                shown += 2;
                const WordDiff words = CompareWords({passage.removed[r]}, {passage.added[a]});
                Words(DiffLine::Kind::Removed, words.removed);
                Words(DiffLine::Kind::Added, words.added);
                ++r;
                ++a;
            } else {
                whole(r + 1, a + 1);
            }
        }
        whole(passage.removed.size(), passage.added.size());
        Folded(passage.removed.size() + passage.added.size() -
               std::min(shown, passage.removed.size() + passage.added.size()));
        for (const DiffLine& marker : passage.markers)
            Line(marker);
    }

    // Lines left out: "… ほか N 行".
    void Folded(std::size_t lines) {
        if (lines == 0) return;
        out_ += "<div class=\"line\"><span class=\"sign\"></span><span class=\"marker\">… ほか " +
                QByteArray::number(qulonglong(lines)) + " 行</span></div>\n";
    }
    // Whether the page has room for more lines.
    bool Room() const { return out_.size() < kLinesEnd; }

private:
    // A line's row: its sign for the eye, its word for a screen reader.
    void Open(DiffLine::Kind kind, bool ignored = false) {
        if (kind == DiffLine::Kind::Same) {
            out_ += "<div class=\"line\"><span class=\"sign\"></span><span>";
            return;
        }
        const bool added = kind == DiffLine::Kind::Added;
        out_ += added ? "<div class=\"line added" : "<div class=\"line removed";
        out_ += ignored ? " ignored\">" : "\">";
        out_ += "<span class=\"sign\" aria-hidden=\"true\">";
        out_ += added ? "+" : "−";
        out_ += "</span><span><span class=\"sr\">";
        out_ += added ? kAddedMark : kRemovedMark;
        out_ += "</span>";
    }
    void Close() { out_ += "</span></div>\n"; }

    QByteArray& out_;
};

// Lines of one run, at most kMostRunLines and while the page has room; the rest folded.
template <typename Shown>
void AppendRun(Page& page, std::size_t count, Shown shown) {
    std::size_t n = 0;
    for (; n < count && n < kMostRunLines && page.Room(); ++n)
        shown(n);
    page.Folded(count - n);
}

void AppendLines(QByteArray& out, const TextDiff& diff, const std::vector<Passage>& passages,
                 const IgnoreRules& rules) {
    const auto ignored = [&rules](std::string_view line) {
        return !rules.Empty() && rules.Ignores(NormalizedLine(line));
    };
    Page page(out);
    const std::vector<DiffLine>& lines = diff.Lines();
    int wordChanges = 0;
    auto passage = passages.begin();
    std::size_t k = 0;
    while (k < lines.size()) {
        if (!page.Room()) {
            page.Folded(lines.size() - k);
            return;
        }
        if (lines[k].kind != DiffLine::Kind::Same) {
            // The first change is where the page's link at the top leads.
            if (passage == passages.begin()) out += "<div id=\"first-change\"></div>\n";
            page.Change(*passage, wordChanges, ignored);
            k = passage->end;
            ++passage;
            continue;
        }
        std::size_t end = k;
        while (end < lines.size() && lines[end].kind == DiffLine::Kind::Same)
            ++end;
        // Context after the change before and before the change after; the rest folded.
        const std::size_t head = k == 0 || !diff.Changed() ? 0 : kContext;
        const std::size_t tail = end == lines.size() || !diff.Changed() ? 0
                                 : k == 0                               ? kLeadingContext
                                                                        : kContext;
        if (!diff.Changed() || end - k <= head + tail + 1) {
            AppendRun(page, end - k, [&](std::size_t n) { page.Line(lines[k + n]); });
            k = end;
            continue;
        }
        for (std::size_t n = 0; n < head; ++n)
            page.Line(lines[k++]);
        out += "<details><summary>変更のない " + QByteArray::number(qulonglong(end - k - tail)) +
               " 行</summary>\n";
        AppendRun(page, end - k - tail, [&](std::size_t n) { page.Line(lines[k + n]); });
        k = end - tail;
        out += "</details>\n";
        for (; k < end; ++k)
            page.Line(lines[k]);
    }
}

// When a text was taken, as the program writes times ("2026/12/20 9:05:03"), or that it
// is not known.
void AppendTaken(QByteArray& out, const char* what, std::int64_t taken) {
    out += "<div><dt>";
    out += what;
    out += "</dt><dd>";
    AppendEscaped(out, taken == 0 ? QStringLiteral("不明")
                                  : QDateTime::fromMSecsSinceEpoch(taken).toString(
                                        QStringLiteral("yyyy/MM/dd H:mm:ss")));
    out += "</dd></div>";
}

}  // namespace

QString CutMarkerText() {
    return QStringLiteral("（ここから先は長すぎるため省かれています）");
}

QString WholeTextChanged(const TextDiff& diff) {
    return QStringLiteral("テキスト全体が変わっています（追加 %1 行、削除 %2 行）")
        .arg(diff.Added())
        .arg(diff.Removed());
}

QString ChangeSummary(const TextDiff& diff) {
    if (!diff.Changed()) return QStringLiteral("テキストに変更はありません");
    QStringList lines;
    if (diff.Whole()) lines << WholeTextChanged(diff);
    int changed = 0;
    for (const DiffLine& line : diff.Lines()) {
        if (line.kind == DiffLine::Kind::Same) continue;
        if (changed++ >= kSummaryLines) continue;
        lines << QString::fromUtf8(line.kind == DiffLine::Kind::Added ? kAddedMark : kRemovedMark) +
                     SummaryLine(line);
    }
    if (changed > kSummaryLines) {
        lines << QStringLiteral("ほか %1 行の変更").arg(changed - kSummaryLines);
    }
    return lines.join(QLatin1Char('\n'));
}

QString ChangeSummary(const StoredTexts& texts) {
    if (!texts.accepted || !texts.latest) return Unknown();
    return ChangeSummary(TextDiff(*texts.accepted, *texts.latest));
}

QByteArray ChangePage(const ChangePageFacts& facts, const StoredTexts& texts,
                      const IgnoreRules& rules) {
    const QByteArray style(kStyle);
    const QByteArray styleHash =
        QCryptographicHash::hash(style, QCryptographicHash::Sha256).toBase64();
    QByteArray out;
    out +=
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'sha256-" +
        styleHash +
        "'; base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n<title>変更点 - ";
    // The name and the address come from the register: shown whole up to a bound.
    constexpr qsizetype kMostName = 16 << 10;
    AppendEscaped(out, facts.name, out.size() + kMostName);
    out += "</title>\n<style>" + style + "</style>\n</head>\n<body>\n<h1>変更点：";
    AppendEscaped(out, facts.name, out.size() + kMostName);
    out += "</h1>\n";

    const bool known = texts.accepted && texts.latest;
    std::optional<TextDiff> diff;
    std::vector<Passage> passages;
    if (known) {
        diff.emplace(*texts.accepted, *texts.latest);
        passages = PassagesOf(*diff);
    }
    // The summary first, so that the change itself begins within the first screen.
    out += "<p class=\"summary\">";
    if (!facts.failure.isEmpty()) {
        out += "ページを取得できませんでした：";
        AppendEscaped(out, facts.failure);
        out += "。";
        if (known) out += "以下は前回までに取得したテキストの変更点です。";
    } else if (!known) {
        AppendEscaped(out, Unknown());
        out += "。確認済みのテキストか最新のテキストが保存されていません。";
    } else if (diff->Whole()) {
        AppendEscaped(out, WholeTextChanged(*diff));
        out +=
            "。行ごとの比較には違いが多すぎるため、共通の始まりと終わりのほかはすべて変更として"
            "示します。<a href=\"#first-change\">最初の変更へ</a>";
    } else if (diff->Changed()) {
        const Counts counts = CountsOf(passages);
        out += "追加 " + QByteArray::number(qulonglong(counts.added)) + " 行、削除 " +
               QByteArray::number(qulonglong(counts.removed)) + " 行、変更 " +
               QByteArray::number(qulonglong(counts.changed)) +
               " 行　<a href=\"#first-change\">最初の変更へ</a>";
    } else {
        out += "テキストに変更はありません。";
    }
    out += "</p>\n<dl><div><dt>アドレス</dt><dd>";
    if (!facts.link.isEmpty()) {
        out += "<a rel=\"noreferrer\" href=\"";
        AppendEscaped(out, facts.link);
        out += "\">";
        AppendEscaped(out, facts.address, out.size() + kMostName);
        out += "</a>";
    } else {
        AppendEscaped(out, facts.address, out.size() + kMostName);
    }
    out += "</dd></div>";
    AppendTaken(out, "確認済みテキスト", known ? texts.acceptedTaken : 0);
    AppendTaken(out, "最新テキスト", known ? texts.latestTaken : 0);
    out += "</dl>\n";
    if (!known) {
        out += "</body>\n</html>\n";
        return out;
    }
    out += "<div class=\"text\">\n";
    AppendLines(out, *diff, passages, rules);
    out += "</div>\n</body>\n</html>\n";
    return out;
}

}  // namespace changes
