#include "ChangeView.h"

#include <QCryptographicHash>

#include <algorithm>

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
void AppendEscaped(QByteArray& out, std::string_view utf8) {
    for (const char c : utf8) {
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

void AppendEscaped(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    AppendEscaped(out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

const char kStyle[] =
    "body{font-family:sans-serif;margin:1em 1.5em;line-height:1.5;color:#1f2328}"
    "h1{font-size:1.4em;margin:0 0 .5em}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:0 1em;margin:0 0 1em}"
    "dd{margin:0;overflow-wrap:anywhere}"
    ".text{font-family:monospace;overflow-wrap:anywhere;border:1px solid #d0d7de;padding:.5em 0}"
    ".line{display:flex;padding:0 .5em;white-space:pre-wrap}"
    ".sign{flex:none;width:1.5em;color:#57606a}"
    ".added{background:#e6ffec}.removed{background:#ffebe9}"
    "ins{background:#abf2bc;text-decoration:none}"
    "del{background:#ffc1c0;text-decoration:line-through}"
    ".marker{font-style:italic;color:#57606a}"
    ".ignored{opacity:.6}.ignored ins,.ignored del{background:none}"
    "details{padding:0 .5em;color:#57606a}details .line{padding:0;color:#1f2328}"
    ".sr{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}";

// Unchanged lines shown around each change; longer unchanged runs are folded.
constexpr std::size_t kContext = 3;
// Changes compared word by word at most, and lines in one such change.
constexpr int kMostWordChanges = 1000;
constexpr std::size_t kMostWordLines = 50;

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
            AppendEscaped(out_, line.text);
        } else {
            const char* tag = line.kind == DiffLine::Kind::Added ? "ins" : "del";
            out_ += QByteArray("<") + tag + ">";
            AppendEscaped(out_, line.text);
            out_ += QByteArray("</") + tag + ">";
        }
        if (ignored) out_ += "<span class=\"marker\">（無視する行）</span>";
        Close();
    }

    // Lines compared word by word; a "\n" piece ends a line.
    void Words(DiffLine::Kind kind, const std::vector<WordPiece>& pieces) {
        const char* tag = kind == DiffLine::Kind::Added ? "ins" : "del";
        Open(kind);
        for (const WordPiece& piece : pieces) {
            if (piece.text == QLatin1String("\n")) {
                Close();
                Open(kind);
            } else if (piece.changed) {
                out_ += QByteArray("<") + tag + ">";
                AppendEscaped(out_, piece.text);
                out_ += QByteArray("</") + tag + ">";
            } else {
                AppendEscaped(out_, piece.text);
            }
        }
        Close();
    }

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

void AppendLines(QByteArray& out, const TextDiff& diff, const IgnoreRules& rules) {
    const auto ignored = [&rules](std::string_view line) {
        return !rules.Empty() && rules.Ignores(NormalizedLine(line));
    };
    Page page(out);
    const std::vector<DiffLine>& lines = diff.Lines();
    int wordChanges = 0;
    std::size_t k = 0;
    while (k < lines.size()) {
        std::size_t end = k;
        if (lines[k].kind == DiffLine::Kind::Same) {
            while (end < lines.size() && lines[end].kind == DiffLine::Kind::Same)
                ++end;
            // Context after the change before and before the change after; the rest folded.
            const std::size_t head = k == 0 || !diff.Changed() ? 0 : kContext;
            const std::size_t tail = end == lines.size() || !diff.Changed() ? 0 : kContext;
            if (!diff.Changed() || end - k <= head + tail + 1) {
                for (; k < end; ++k)
                    page.Line(lines[k]);
                continue;
            }
            for (std::size_t n = 0; n < head; ++n)
                page.Line(lines[k++]);
            out += "<details><summary>変更のない " +
                   QByteArray::number(qulonglong(end - k - tail)) + " 行</summary>\n";
            for (; k < end - tail; ++k)
                page.Line(lines[k]);
            out += "</details>\n";
            for (; k < end; ++k)
                page.Line(lines[k]);
            continue;
        }
        // One change: its removed lines, then its added lines.
        std::vector<std::string_view> removed;
        std::vector<std::string_view> added;
        std::vector<DiffLine> markers;
        while (end < lines.size() && lines[end].kind != DiffLine::Kind::Same) {
            const DiffLine& line = lines[end++];
            if (line.cut) {
                markers.push_back(line);
            } else {
                (line.kind == DiffLine::Kind::Added ? added : removed).push_back(line.text);
            }
        }
        // A change with ignored lines shows line by line, so that each says whether it is.
        const bool anyIgnored = std::any_of(removed.begin(), removed.end(), ignored) ||
                                std::any_of(added.begin(), added.end(), ignored);
        if (!anyIgnored && !removed.empty() && !added.empty() && removed.size() <= kMostWordLines &&
            added.size() <= kMostWordLines && wordChanges++ < kMostWordChanges) {
            const WordDiff words = CompareWords(removed, added);
            page.Words(DiffLine::Kind::Removed, words.removed);
            page.Words(DiffLine::Kind::Added, words.added);
        } else {
            for (const std::string_view text : removed)
                page.Line({DiffLine::Kind::Removed, text, false}, ignored(text));
            for (const std::string_view text : added)
                page.Line({DiffLine::Kind::Added, text, false}, ignored(text));
        }
        for (const DiffLine& marker : markers)
            page.Line(marker);
        k = end;
    }
}

}  // namespace

QString CutMarkerText() {
    return QStringLiteral("（ここから先は長すぎるため省かれています）");
}

QString ChangeSummary(const TextDiff& diff) {
    if (!diff.Changed()) return QStringLiteral("テキストに変更はありません");
    QStringList lines;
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

QByteArray ChangePage(const QString& name, const QString& address, const StoredTexts& texts,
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
    AppendEscaped(out, name);
    out += "</title>\n<style>" + style +
           "</style>\n</head>\n<body>\n<h1>変更点</h1>\n<dl><dt>ページ</dt><dd>";
    AppendEscaped(out, name);
    out += "</dd><dt>アドレス</dt><dd>";
    AppendEscaped(out, address);
    out += "</dd></dl>\n";
    if (!texts.accepted || !texts.latest) {
        out += "<p>";
        AppendEscaped(out, Unknown());
        out += "。確認済みのテキストか最新のテキストが保存されていません。</p>\n</body>\n</html>\n";
        return out;
    }
    const TextDiff diff(*texts.accepted, *texts.latest);
    if (diff.Changed()) {
        out += "<p>確認済みのテキストと最新のテキストを行ごとに並べています。追加 " +
               QByteArray::number(diff.Added()) + " 行、削除 " +
               QByteArray::number(diff.Removed()) +
               " 行。</p>\n<p><ins>追加された部分</ins>　<del>削除された部分</del></p>\n";
    } else {
        out += "<p>テキストに変更はありません。</p>\n";
    }
    out += "<div class=\"text\">\n";
    AppendLines(out, diff, rules);
    out += "</div>\n</body>\n</html>\n";
    return out;
}

}  // namespace changes
