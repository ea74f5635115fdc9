#include "TextDiff.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <dtl/dtl.hpp>

#include <algorithm>
#include <unordered_map>

namespace changes {
namespace {

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The positions of the two sequences that the shortest edit script keeps in
// common, in order, as pairs of indexes.
template <typename Element>
std::vector<std::pair<std::size_t, std::size_t>> CommonPairs(const std::vector<Element>& a,
                                                             const std::vector<Element>& b) {
    dtl::Diff<Element, std::vector<Element>> diff(a, b);
    diff.compose();
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t i = 0;
    std::size_t j = 0;
    for (const auto& [element, info] : diff.getSes().getSequence()) {
        switch (info.type) {
            case dtl::SES_COMMON:
                pairs.emplace_back(i++, j++);
                break;
            case dtl::SES_DELETE:
                ++i;
                break;
            case dtl::SES_ADD:
                ++j;
                break;
        }
    }
    return pairs;
}

}  // namespace

TextDiff::TextDiff(const PageText& before, const PageText& after) {
    const std::vector<std::string_view> a = SplitLines(before.text);
    const std::vector<std::string_view> b = SplitLines(after.text);

    // Lines as numbers, equal lines the same; 0 is the cut marker.
    std::unordered_map<std::string_view, int> numbers;
    const auto numbered = [&](const std::vector<std::string_view>& lines, bool cut) {
        std::vector<int> out;
        out.reserve(lines.size() + 1);
        for (const std::string_view line : lines)
            out.push_back(numbers.emplace(line, int(numbers.size()) + 1).first->second);
        if (cut) out.push_back(0);
        return out;
    };
    const std::vector<int> na = numbered(a, before.cut);
    const std::vector<int> nb = numbered(b, after.cut);

    // A line found on one side only is changed whatever else is: the comparison
    // is left the lines both sides have, which makes wholly different texts cheap.
    std::vector<int> inB(numbers.size() + 1, 0);
    std::vector<int> inA(numbers.size() + 1, 0);
    for (const int n : nb)
        inB[n] = 1;
    for (const int n : na)
        inA[n] = 1;
    std::vector<std::size_t> sharedA;
    std::vector<std::size_t> sharedB;
    std::vector<int> sa;
    std::vector<int> sb;
    for (std::size_t i = 0; i < na.size(); ++i) {
        if (inB[na[i]]) {
            sharedA.push_back(i);
            sa.push_back(na[i]);
        }
    }
    for (std::size_t j = 0; j < nb.size(); ++j) {
        if (inA[nb[j]]) {
            sharedB.push_back(j);
            sb.push_back(nb[j]);
        }
    }

    const auto line = [](DiffLine::Kind kind, const std::vector<std::string_view>& lines,
                         std::size_t i) {
        return i < lines.size() ? DiffLine{kind, lines[i], false} : DiffLine{kind, {}, true};
    };
    std::size_t i = 0;
    std::size_t j = 0;
    // Everything between two lines kept in common is changed: removed, then added.
    const auto changeUpTo = [&](std::size_t endA, std::size_t endB) {
        for (; i < endA; ++i, ++removed_)
            lines_.push_back(line(DiffLine::Kind::Removed, a, i));
        for (; j < endB; ++j, ++added_)
            lines_.push_back(line(DiffLine::Kind::Added, b, j));
    };
    for (const auto& [p, q] : CommonPairs(sa, sb)) {
        changeUpTo(sharedA[p], sharedB[q]);
        lines_.push_back(line(DiffLine::Kind::Same, a, i));
        ++i;
        ++j;
    }
    changeUpTo(na.size(), nb.size());
}

namespace {

// A line as code points, and the same sorted: the bound that spares most comparisons.
struct Characters {
    std::vector<char32_t> inOrder;
    std::vector<char32_t> sorted;
};

// Beyond this many characters a line is paired only with its equal.
constexpr std::size_t kMostPairedCharacters = 2000;

Characters CharactersOf(std::string_view line) {
    const QList<uint> ucs4 =
        QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toUcs4();
    Characters out;
    out.inOrder.assign(ucs4.begin(), ucs4.end());
    out.sorted = out.inOrder;
    std::sort(out.sorted.begin(), out.sorted.end());
    return out;
}

double Ratio(std::size_t matched, std::size_t total) {
    return total == 0 ? 1.0 : 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

// The characters two lines share whatever their order: no ratio can be higher.
double UpperBound(const Characters& a, const Characters& b) {
    std::size_t shared = 0;
    auto i = a.sorted.begin();
    auto j = b.sorted.begin();
    while (i != a.sorted.end() && j != b.sorted.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared, ++i, ++j;
        }
    }
    return Ratio(shared, a.sorted.size() + b.sorted.size());
}

double SimilarityOf(const Characters& a, const Characters& b) {
    const std::size_t total = a.inOrder.size() + b.inOrder.size();
    if (a.inOrder == b.inOrder) return 1.0;
    if (a.inOrder.size() > kMostPairedCharacters || b.inOrder.size() > kMostPairedCharacters)
        return 0.0;
    return Ratio(CommonPairs(a.inOrder, b.inOrder).size(), total);
}

}  // namespace

double Similarity(std::string_view a, std::string_view b) {
    return SimilarityOf(CharactersOf(a), CharactersOf(b));
}

std::vector<LinePair> PairLines(const std::vector<std::string_view>& removed,
                                const std::vector<std::string_view>& added) {
    const std::size_t n = removed.size();
    const std::size_t m = added.size();
    if (n == 0 || m == 0 || n > kMostPairedLines || m > kMostPairedLines) return {};
    std::vector<Characters> a;
    std::vector<Characters> b;
    for (const std::string_view line : removed)
        a.push_back(CharactersOf(line));
    for (const std::string_view line : added)
        b.push_back(CharactersOf(line));
    // The alike pairs' ratios; 0 for pairs not alike enough.
    std::vector<double> ratio(n * m, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            if (UpperBound(a[i], b[j]) < kPairingRatio) continue;
            const double r = SimilarityOf(a[i], b[j]);
            if (r >= kPairingRatio) ratio[i * m + j] = r;
        }
    }
    // best[i][j]: the most likeness the first i removed and j added lines give in pairs
    // that keep their order.
    std::vector<double> best((n + 1) * (m + 1), 0.0);
    const auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            double value = std::max(best[at(i - 1, j)], best[at(i, j - 1)]);
            if (const double r = ratio[(i - 1) * m + (j - 1)]; r > 0)
                value = std::max(value, best[at(i - 1, j - 1)] + r);
            best[at(i, j)] = value;
        }
    }
    std::vector<LinePair> pairs;
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
        const double r = ratio[(i - 1) * m + (j - 1)];
        if (r > 0 && best[at(i, j)] == best[at(i - 1, j - 1)] + r) {
            pairs.push_back({i - 1, j - 1});
            --i, --j;
        } else if (best[at(i, j)] == best[at(i - 1, j)]) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

WordDiff CompareWords(const std::vector<std::string_view>& removed,
                      const std::vector<std::string_view>& added) {
    // Beyond this many words a side, the passage is shown whole.
    constexpr std::size_t kMostWords = 4000;
    const auto words = [](const std::vector<std::string_view>& lines) {
        std::vector<QString> out;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k > 0) out.emplace_back(QStringLiteral("\n"));
            const QString line =
                QString::fromUtf8(lines[k].data(), static_cast<qsizetype>(lines[k].size()));
            QTextBoundaryFinder finder(QTextBoundaryFinder::Word, line);
            qsizetype from = 0;
            for (qsizetype to = finder.toNextBoundary(); to != -1; to = finder.toNextBoundary()) {
                if (to > from) out.push_back(line.mid(from, to - from));
                from = to;
            }
        }
        return out;
    };
    const std::vector<QString> a = words(removed);
    const std::vector<QString> b = words(added);

    const auto pieces = [](const std::vector<QString>& all, const std::vector<bool>& kept) {
        std::vector<WordPiece> out;
        for (std::size_t k = 0; k < all.size(); ++k) {
            // A line end is a piece of its own; others join their like neighbours.
            const bool changed = !kept[k] && all[k] != QLatin1String("\n");
            if (!out.empty() && out.back().changed == changed && all[k] != QLatin1String("\n") &&
                out.back().text != QLatin1String("\n")) {
                out.back().text += all[k];
            } else {
                out.push_back({all[k], changed});
            }
        }
        return out;
    };
    std::vector<bool> keptA(a.size(), false);
    std::vector<bool> keptB(b.size(), false);
    if (a.size() <= kMostWords && b.size() <= kMostWords) {
        QHash<QString, int> numbers;
        const auto numbered = [&](const std::vector<QString>& all) {
            std::vector<int> out;
            for (const QString& word : all) {
                const auto found = numbers.constFind(word);
                out.push_back(found != numbers.constEnd()
                                  ? *found
                                  : *numbers.insert(word, int(numbers.size())));
            }
            return out;
        };
        for (const auto& [p, q] : CommonPairs(numbered(a), numbered(b))) {
            keptA[p] = true;
            keptB[q] = true;
        }
    }
    return {pieces(a, keptA), pieces(b, keptB)};
}

}  // namespace changes
