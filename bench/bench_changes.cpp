// The engine of "what changed": the comparison of two texts of 1 MiB with 1 %
// of their lines changed, and the text of a page built as its body streams in,
// for bodies of 1 GiB (peak memory of a process of its own, and the parser's
// own peak) and for the pages of the patrol benchmark. Exits non-zero when a
// bar is missed: the comparison under 50 ms, a 1 GiB body under 64 MiB more.
#include "Median.h"
#include "changes/ChangeView.h"
#include "changes/PageText.h"
#include "text/TextDecoder.h"

#include <QRandomGenerator>
#include <QStringEncoder>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

double Milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

using bench::Median;

// ---------------------------------------------------------------------------
// Comparison

// About 1 MiB of lines of words, as a long page's text.
std::vector<std::string> Lines(QRandomGenerator& random) {
    static const char* const kWords[] = {"price",  "update", "news", "2026",     "yen",  "page",
                                         "notice", "日本語", "変更", "お知らせ", "item", "list"};
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    while (bytes < (1u << 20)) {
        std::string line;
        const int words = 4 + random.bounded(10);
        for (int w = 0; w < words; ++w) {
            if (w > 0) line += ' ';
            line += kWords[random.bounded(int(std::size(kWords)))];
        }
        line += ' ' + std::to_string(lines.size());
        bytes += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

changes::PageText Joined(const std::vector<std::string>& lines) {
    changes::PageText text;
    for (const std::string& line : lines)
        text.text += line + '\n';
    text.text.pop_back();
    return text;
}

bool CompareTexts() {
    QRandomGenerator random(2026);
    const std::vector<std::string> lines = Lines(random);
    std::vector<std::string> changed = lines;
    // 1 % of the lines: a word changed in most, a line added or removed in some.
    const std::size_t count = lines.size() / 100;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = random.bounded(int(changed.size()));
        switch (k % 4) {
            case 0:
                changed.insert(changed.begin() + at, "a new line " + std::to_string(k));
                break;
            case 1:
                changed.erase(changed.begin() + at);
                break;
            default:
                changed[at] = "changed " + changed[at];
        }
    }
    const changes::PageText before = Joined(lines);
    const changes::PageText after = Joined(changed);
    std::vector<std::string> reversed = lines;
    std::reverse(reversed.begin(), reversed.end());
    std::vector<std::string> other(lines.size());
    std::transform(lines.begin(), lines.end(), other.begin(),
                   [](const std::string& line) { return "x" + line; });

    std::printf("Comparison of two texts of %.2f MiB (%zu lines), median of 7:\n",
                before.text.size() / 1048576.0, lines.size());
    std::printf("  %-44s %10s %8s %8s\n", "", "time (ms)", "added", "removed");
    bool met = true;
    const auto row = [&](const char* name, const changes::PageText& a, const changes::PageText& b,
                         bool bar) {
        std::vector<double> times;
        int added = 0;
        int removed = 0;
        for (int i = 0; i < 7; ++i) {
            times.push_back(Milliseconds([&] {
                const changes::TextDiff diff(a, b);
                added = diff.Added();
                removed = diff.Removed();
            }));
        }
        const double ms = Median(times);
        std::printf("  %-44s %10.1f %8d %8d%s\n", name, ms, added, removed,
                    bar ? (ms < 50 ? "  (bar 50 ms: met)" : "  (bar 50 ms: MISSED)") : "");
        if (bar && ms >= 50) met = false;
    };
    row("1 % of lines changed", before, after, true);
    row("every line changed", before, Joined(other), false);
    row("lines in reverse order", before, Joined(reversed), false);

    const changes::StoredTexts texts{before, after};
    std::vector<double> summary;
    std::vector<double> page;
    std::size_t pageBytes = 0;
    for (int i = 0; i < 7; ++i) {
        summary.push_back(Milliseconds([&] { changes::ChangeSummary(texts); }));
        page.push_back(
            Milliseconds([&] { pageBytes = changes::ChangePage("n", "u", texts).size(); }));
    }
    std::printf(
        "  summary of the 1 %% change: %.1f ms; page of the whole change: %.1f ms, %.2f MiB\n\n",
        Median(summary), Median(page), pageBytes / 1048576.0);
    return met;
}

// ---------------------------------------------------------------------------
// Page text

struct Body {
    const char* name;
    const char* contentType;
    std::string piece;  // repeated up to the length
};

struct Streamed {
    double seconds = 0;
    std::int64_t characters = 0;
    std::size_t textBytes = 0;
    bool cut = false;
    changes::ParseCost cost;
};

Streamed Stream(const Body& body, std::uint64_t length, const std::string& head = {}) {
    Streamed result;
    const auto start = std::chrono::steady_clock::now();
    changes::PageTextBuilder builder(body.contentType);
    text::TextDecoder decoder(body.contentType, 0, &builder);
    decoder.Feed(head);
    // The body arrives in transfers' pieces, each a whole number of repeats.
    std::string block;
    while (block.size() < 65536)
        block += body.piece;
    for (std::uint64_t sent = head.size(); sent < length; sent += block.size())
        decoder.Feed(block);
    decoder.Finish();
    const changes::PageText text = builder.Finish();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.characters = decoder.Characters();
    result.textBytes = text.text.size();
    result.cut = text.cut;
    result.cost = builder.Cost();
    return result;
}

// Runs work in a child process of its own and gives its peak resident memory in MiB.
template <typename Work>
double PeakOfChild(Work work, Streamed& result) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const Streamed streamed = work();
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], &streamed, sizeof streamed);
        ::_exit(0);
    }
    ::close(pipe[1]);
    [[maybe_unused]] const ssize_t n = ::read(pipe[0], &result, sizeof result);
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return usage.ru_maxrss / 1024.0;
}

bool BuildTexts() {
    constexpr std::uint64_t kGiB = 1ull << 30;
    QStringEncoder cp932("Shift_JIS");
    const QByteArray encoded = cp932.encode(
        QString::fromUtf8("<div class=\"item\"><p>日本語のお知らせ <b>更新</b></p></div>\n"));
    const std::string japanese = encoded.toStdString();
    const std::vector<Body> bodies = {
        {"letters, no type (as bench/patrol)", "", "abcdefghijklmnopqrstuvwxyz"},
        {"HTML, UTF-8", "text/html; charset=utf-8",
         "<div class=\"item\"><h2><a href=\"/x\">Title</a></h2><p>Some words of text, "
         "<b>bold</b> and <i>more</i>.</p><ul><li>one</li><li>two</li></ul></div>\n"},
        {"HTML, CP932 guessed", "text/html", japanese},
        {"HTML, nested without end", "text/html", "<div><span>"},
        {"script without end", "text/html", "var x = 1; if (a < b) { f(x); } "},
    };

    Streamed idle;
    const double baseline = PeakOfChild([] { return Streamed{}; }, idle);
    std::printf(
        "Text of a body of 1 GiB streamed in pieces of 64 KiB, each in a process of its "
        "own (one doing nothing peaks at %.1f MiB):\n",
        baseline);
    std::printf("  %-36s %8s %10s %10s %5s %8s %12s %12s\n", "body", "time (s)", "text (MiB)",
                "characters", "cut", "chunks", "parser (MiB)", "peak (+MiB)");
    bool met = true;
    for (const Body& body : bodies) {
        Streamed result;
        const std::string head =
            body.piece.starts_with("var") ? std::string("<script>") : std::string();
        const double peak = PeakOfChild([&] { return Stream(body, kGiB, head); }, result);
        const double rise = peak - baseline;
        std::printf("  %-36s %8.2f %10.2f %10lld %5s %8zu %12.1f %12.1f%s\n", body.name,
                    result.seconds, result.textBytes / 1048576.0,
                    static_cast<long long>(result.characters), result.cut ? "yes" : "no",
                    result.cost.chunks, result.cost.peakParserBytes / 1048576.0, rise,
                    rise < 64 ? "" : "  (bar 64 MiB: MISSED)");
        if (rise >= 64) met = false;
    }

    // What building the text adds to a patrol of the patrol benchmark's 1000 pages.
    const std::string letters(2000, 'p');
    std::string html = "<!DOCTYPE html><title>t</title><body>";
    while (html.size() < 1950)
        html += "<p>A line of a page.</p>";
    html += "</body>";
    std::printf(
        "\nText of 1000 pages of 2000 bytes (the patrol benchmark's pages are of letters):\n");
    for (const auto& [name, type, page] :
         {std::tuple("letters, no type", "", letters), std::tuple("HTML", "text/html", html)}) {
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            times.push_back(Milliseconds([&] {
                for (int i = 0; i < 1000; ++i) {
                    changes::PageTextBuilder builder(type);
                    text::TextDecoder decoder(type, 0, &builder);
                    decoder.Feed(page);
                    decoder.Finish();
                    builder.Finish();
                }
            }));
        }
        std::printf("  %-20s %8.1f ms of CPU, median of 5\n", name, Median(times));
    }
    return met;
}

}  // namespace

int main() {
    const bool texts = BuildTexts();
    std::printf("\n");
    const bool compared = CompareTexts();
    return texts && compared ? 0 : 1;
}
