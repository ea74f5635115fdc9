// The engine of "what changed": the comparison of two texts of 1 MiB with 1 %
// of their lines changed, and the text of a page built as its body streams in,
// for bodies of 1 GiB (peak memory of a process of its own, and the parser's
// own peak) and for the pages of the patrol benchmark. Exits non-zero when a
// bar is missed: the comparison under 50 ms, a 1 GiB body under 64 MiB more.
#include "Libxml2Text.h"
#include "Median.h"
#include "RealPage.h"
#include "changes/ChangeView.h"
#include "changes/PageText.h"
#include "support/HostileMarkup.h"
#include "text/TextDecoder.h"

#include <QRandomGenerator>
#include <QStringEncoder>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// Gives the wall time of one run of work in milliseconds. The clock is the steady one, so setting
// the system time during a run cannot distort it. The callable returns nothing, so a caller takes
// results out through captured variables.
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
    // Gives at least 1 MiB of lines. The size is checked before each line, so the last line may
    // pass the mark, and the texts built from the list are a little over 1 MiB rather than exactly
    // that.
    static const char* const kWords[] = {"price",  "update", "news", "2026",     "yen",  "page",
                                         "notice", "日本語", "変更", "お知らせ", "item", "list"};
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    while (bytes < (1u << 20)) {
        std::string line;
        // bounded(10) gives 0 to 9, so a line has 4 to 13 words.
        const int words = 4 + random.bounded(10);
        for (int w = 0; w < words; ++w) {
            if (w > 0) line += ' ';
            line += kWords[random.bounded(int(std::size(kWords)))];
        }
        // The line's own index ends it, so no two lines are equal even when the random words
        // repeat. A line of repeated words would otherwise have several possible partners in a
        // comparison.
        line += ' ' + std::to_string(lines.size());
        // The extra byte stands for the newline that Joined puts after the line.
        bytes += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Puts the lines into one text with newlines between them and none at the end, so the text does
// not finish with an empty line. It needs at least one line, since the last newline is taken off
// without a check.
changes::PageText Joined(const std::vector<std::string>& lines) {
    changes::PageText text;
    for (const std::string& line : lines)
        text.text += line + '\n';
    text.text.pop_back();
    return text;
}

// Times TextDiff on three pairs of texts and then the two outputs made from the first pair. Only
// the pair with 1 % of its lines changed decides the return value; the other rows and the summary
// and page times are for reading. The fixed seed makes the texts, and so the added and removed
// counts, comparable from run to run.
bool CompareTexts() {
    QRandomGenerator random(2026);
    const std::vector<std::string> lines = Lines(random);
    std::vector<std::string> changed = lines;
    // 1 % of the lines: a word changed in most, a line added or removed in some.
    const std::size_t count = lines.size() / 100;
    // The remainder of k picks the edit, so of every four steps one inserts, one erases and two
    // rewrite a line in place. With 20000 lines there are 200 steps: 50 insertions, 50 removals
    // and 100 rewrites, which leaves the number of lines as it was.
    for (std::size_t k = 0; k < count; ++k) {
        // The position is drawn from the current size, which insertions and removals move, so it
        // is always the index of an existing line. One line can be drawn twice and then carries
        // the prefix twice.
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
    // A leading x makes every line differ from every original line, because none of the words in
    // kWords begins with x. The two texts therefore have no line in common.
    std::vector<std::string> other(lines.size());
    std::transform(lines.begin(), lines.end(), other.begin(),
                   [](const std::string& line) { return "x" + line; });

    std::printf("Comparison of two texts of %.2f MiB (%zu lines), median of 7:\n",
                before.text.size() / 1048576.0, lines.size());
    std::printf("  %-44s %10s %8s %8s\n", "", "time (ms)", "added", "removed");
    bool met = true;
    // Runs one comparison seven times and prints its median. The counts are read inside the timed
    // work, so anything TextDiff might leave until they are asked for is timed too, as is its
    // destruction. A row without the bar prints its time but cannot change met.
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

    // Both texts are put together once, outside the timed work, so the figures below cover only
    // the making of the summary and the page.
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

// This goes from child to parent as raw bytes through a pipe, so each member, those of ParseCost
// included, must be plain data. A string or vector here would arrive as a pointer into the memory
// of a process that has ended.
struct Streamed {
    double seconds = 0;
    std::int64_t characters = 0;
    std::size_t textBytes = 0;
    bool cut = false;
    changes::ParseCost cost;
};

// Feeds head once and then whole blocks until at least length bytes have gone in, so the total may
// pass length by less than one block. The 26 letters make a block of 2521 repeats, 65546 bytes; 1
// GiB takes 16382 of them, 32748 bytes more than asked. The body is never held as a whole, so the
// memory measured is the reader's and not the input's.
Streamed Stream(const Body& body, std::uint64_t length, const std::string& head = {}) {
    Streamed result;
    const auto start = std::chrono::steady_clock::now();
    // The decoder is given the builder's address, so the builder is declared first and destroyed
    // last. The order at the end matters as well: the decoder is finished before the builder, so
    // that whatever it still holds back can reach the text.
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
    // A peak never falls again within a process, so each measurement needs a new one. The result
    // comes back through the pipe, while the peak comes from the kernel's account of the ended
    // child.
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The child works on its own copy of everything work captured, so only what is written to
        // the pipe reaches the parent. It leaves by _exit, which does not flush the output buffer
        // inherited from the parent; a plain exit could print the earlier rows a second time.
        const Streamed streamed = work();
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], &streamed, sizeof streamed);
        ::_exit(0);
    }
    ::close(pipe[1]);
    // The parent has closed its own writing end by now. With that end still open, a child that
    // ended without writing would leave this read waiting for ever.
    [[maybe_unused]] const ssize_t n = ::read(pipe[0], &result, sizeof result);
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Linux gives ru_maxrss in KiB, so dividing by 1024 makes it MiB.
    return usage.ru_maxrss / 1024.0;
}

// Streams each body in a child and holds the rise over an idle child against 64 MiB. The part on
// 1000 small pages that follows only prints times and has no bar.
bool BuildTexts() {
    constexpr std::uint64_t kGiB = 1ull << 30;
    QStringEncoder cp932("Shift_JIS");
    // The HTML is turned into Shift_JIS bytes, while its body below is declared as text/html
    // without a charset. The encoding therefore has to be found from the bytes themselves.
    const QByteArray encoded = cp932.encode(
        QString::fromUtf8("<div class=\"item\"><p>日本語のお知らせ <b>更新</b></p></div>\n"));
    const std::string japanese = encoded.toStdString();
    // Two of the bodies never close what they open. The 11 bytes of <div><span> fit about 97.6
    // million times into 1 GiB, which opens some 195 million elements inside one another, so
    // memory that grows with depth shows up in the peak.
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
    // The idle child shows what a process of this program weighs before any work. Taking it off
    // each peak leaves the part that belongs to the reader.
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
        // The opening tag must come once, ahead of the repeats, so it cannot be part of the piece.
        // No piece closes it, so everything after it is script.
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
    // The head is 37 bytes and each paragraph 24, so the loop stops after 80 paragraphs at 1957
    // bytes, and the closing tag makes 1964. This stays close to the 2000 bytes of the page of
    // letters.
    std::string html = "<!DOCTYPE html><title>t</title><body>";
    while (html.size() < 1950)
        html += "<p>A line of a page.</p>";
    html += "</body>";
    std::printf(
        "\nText of 1000 pages of 2000 bytes (the patrol benchmark's pages are of letters):\n");
    // Both tuples must deduce to the same type, two C strings and a std::string, or the braced
    // list could not be looped over.
    for (const auto& [name, type, page] :
         {std::tuple("letters, no type", "", letters), std::tuple("HTML", "text/html", html)}) {
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            times.push_back(Milliseconds([&] {
                for (int i = 0; i < 1000; ++i) {
                    // Builder and decoder are made anew for each page, so their setting up and
                    // clearing away is part of the time, which weighs on pages this small.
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

// ---------------------------------------------------------------------------
// Hostile shapes and real pages

double CpuSeconds() {
    // Processor time of the whole process, all its threads together, in seconds. Only the
    // difference of two calls is of use; 2 s and 500000000 ns read as 2.5.
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What one piece of work in a child process of its own cost.
struct Cost {
    // The members are filled in three places: work sets the sizes, counts and handedOn, the
    // child's side of InChild sets wall and cpu, and the parent sets peakRise. The struct crosses
    // a pipe as raw bytes, so it must stay plain data.
    double wall = 0;
    double cpu = 0;
    double peakRise = 0;  // MiB above a process doing nothing
    std::size_t bytes = 0;
    std::size_t parserBytes = 0;
    int added = 0;
    int removed = 0;
    bool handedOn = false;  // the streamed reader handed the page to the tree-building one
};

// Does for Cost what PeakOfChild does for Streamed, and measures time as well. With a baseline of
// 0, peakRise is the child's whole peak; callers run an empty work that way to get the baseline
// for the others.
template <typename Work>
Cost InChild(Work work, double baseline) {
    Cost cost;
    int pipe[2];
    if (::pipe(pipe) != 0) return cost;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // Both clocks are read inside the child, so the cost of the fork is left out of them.
        const auto start = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        Cost done = work();
        // Written after work has returned, so a work that sets cpu or wall itself has its values
        // replaced.
        done.cpu = CpuSeconds() - cpu;
        done.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], &done, sizeof done);
        ::_exit(0);
    }
    ::close(pipe[1]);
    [[maybe_unused]] const ssize_t n = ::read(pipe[0], &cost, sizeof cost);
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // This must follow the read, which overwrites the whole struct with the child's copy, where
    // peakRise is still 0.
    cost.peakRise = usage.ru_maxrss / 1024.0 - baseline;
    return cost;
}

std::string AttributePage(std::size_t bytes) {
    return testing::FormattingElementsOfManyAttributes(bytes);
}

// Calls line with 0, 1, 2 and so on until the text has the wanted size, then drops the last
// newline. The size must be above 0, since an empty text has no newline to drop.
changes::PageText LinesText(std::size_t bytes, const std::function<std::string(int)>& line) {
    changes::PageText text;
    for (int n = 0; text.text.size() < bytes; ++n)
        text.text += line(n) + '\n';
    text.text.pop_back();
    return text;
}

// The text of real pages, as the patrol benchmarks serve them, decoded and read
// as the patrol does: rounds of 1000 of each size.
void RealPages(int rounds) {
    std::printf("\nText of 1000 real HTML pages (markup, styles, scripts), CPU of one thread:\n");
    for (const std::size_t bytes : {std::size_t(20u << 10), std::size_t(100u << 10)}) {
        const std::string page = bench::RealHtmlPage(bytes);
        std::vector<double> times;
        // This counter does not hide the namespace of the same name: before a double colon the
        // compiler looks only for namespaces and types, so text::TextDecoder below still works.
        std::size_t text = 0;
        for (int round = 0; round < rounds; ++round) {
            const double cpu = CpuSeconds();
            for (int i = 0; i < 1000; ++i) {
                changes::PageTextBuilder builder("text/html");
                text::TextDecoder decoder("text/html", 0, &builder);
                // The last piece is simply shorter, as substr stops at the end: 20480 bytes go in
                // as 16384 and 4096.
                for (std::size_t at = 0; at < page.size(); at += 16384)
                    decoder.Feed(std::string_view(page).substr(at, 16384));
                decoder.Finish();
                text = builder.Finish().text.size();
            }
            times.push_back(CpuSeconds() - cpu);
        }
        std::printf(
            "  %3zu KiB pages: %.3f s of CPU for 1000 (median of %d), %zu bytes of text each\n",
            bytes >> 10, Median(times), rounds, text);
    }
}

// Returns whether each bar held: 64 MiB and 30 s for the attribute page, 1 s for a comparison, 4
// MiB for a change page. A missed bar does not stop the run, so one call prints every row.
bool Hostile(std::size_t attributeBytes) {
    const double baseline = InChild([] { return Cost{}; }, 0).peakRise;
    std::printf("Hostile shapes, each in a process of its own (peak above one doing nothing):\n");
    std::printf("  %-48s %8s %8s %10s %12s %12s\n", "", "wall (s)", "CPU (s)", "peak (+MiB)",
                "parser (MiB)", "out (MiB)");
    // Leaves the line open, so the caller must end it with its own remark and the newline.
    const auto print = [](const char* name, const Cost& cost) {
        std::printf("  %-48s %8.2f %8.2f %10.1f %12.1f %12.2f", name, cost.wall, cost.cpu,
                    cost.peakRise, cost.parserBytes / 1048576.0, cost.bytes / 1048576.0);
    };
    bool met = true;
    for (const std::size_t bytes : {std::size_t(240000), attributeBytes}) {
        const std::string page = AttributePage(bytes);
        const Cost cost = InChild(
            [&] {
                changes::PageTextBuilder builder("text/html");
                text::TextDecoder decoder("text/html", 0, &builder);
                for (std::size_t at = 0; at < page.size(); at += 65536)
                    decoder.Feed(std::string_view(page).substr(at, 65536));
                decoder.Finish();
                Cost done;
                done.bytes = builder.Finish().text.size();
                done.parserBytes = builder.Cost().peakParserBytes;
                return done;
            },
            baseline);
        const std::string name = "attribute page, " + std::to_string(bytes) + " bytes";
        print(name.c_str(), cost);
        // True means the bar was missed. Only the page of the requested size is held to it; the
        // one of 240000 bytes is there to compare with, unless the caller asks for that very size.
        const bool bar = bytes == attributeBytes && (cost.peakRise >= 64 || cost.wall >= 30);
        std::printf("%s\n", bar ? "  (bar 64 MiB, 30 s: MISSED)" : "");
        met = met && !bar;
    }

    // Runs the comparison and the page in separate children, so the memory of one does not show in
    // the peak of the other. The comparison is judged by its wall time and the page by its size
    // alone, where exactly 4 MiB still passes.
    const auto compare = [&](const char* name, const changes::PageText& a,
                             const changes::PageText& b) {
        const Cost diff = InChild(
            [&] {
                const changes::TextDiff compared(a, b);
                Cost done;
                done.added = compared.Added();
                done.removed = compared.Removed();
                return done;
            },
            baseline);
        print(name, diff);
        std::printf("  added %d, removed %d%s\n", diff.added, diff.removed,
                    diff.wall < 1 ? "" : "  (bar 1 s: MISSED)");
        met = met && diff.wall < 1;
        const Cost page = InChild(
            [&] {
                Cost done;
                done.bytes = changes::ChangePage("n", "u", changes::StoredTexts{a, b}).size();
                return done;
            },
            baseline);
        const std::string pageName = std::string("  its change page");
        print(pageName.c_str(), page);
        std::printf("%s\n", page.bytes <= (4u << 20) ? "" : "  (bar 4 MiB: MISSED)");
        met = met && page.bytes <= (4u << 20);
    };
    const changes::PageText ordered =
        LinesText(4u << 20, [](int n) { return "line " + std::to_string(n); });
    changes::PageText reversed;
    {
        std::vector<std::string_view> lines;
        std::string_view rest = ordered.text;
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(end + 1))
            lines.push_back(rest.substr(0, end));
        lines.push_back(rest);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            reversed.text += std::string(*it) + '\n';
        reversed.text.pop_back();
    }
    compare("4 MiB of short lines against them reversed", ordered, reversed);
    // Each text is 2097152 lines of one letter. Within a text all lines are equal, and between the
    // texts none are, so a comparison finds plenty of repeats and not one match.
    compare("4 MiB of lines \"a\" against lines \"b\"",
            LinesText(4u << 20, [](int) { return std::string("a"); }),
            LinesText(4u << 20, [](int) { return std::string("b"); }));

    RealPages(3);
    return met;
}

// gumbo (the program's builder) against libxml2's push parser with SAX
// callbacks, on the same bodies in the same pieces, each in a process of its own.
bool CompareParsers(double baseline) {
    struct Case {
        const char* name;
        std::string body;
        int repeats;
    };
    std::string nested;
    while (nested.size() < (16u << 20))
        nested += "<div><span>";
    std::string script = "<script>";
    while (script.size() < (16u << 20))
        script += "var x = 1; if (a < b) { f(x); } ";
    const std::vector<Case> cases = {
        {"1000 real pages of 20 KiB", bench::RealHtmlPage(20u << 10), 1000},
        {"1000 real pages of 100 KiB", bench::RealHtmlPage(100u << 10), 1000},
        {"attribute page, 16 MiB", AttributePage(16u << 20), 1},
        {"nested without end, 16 MiB", nested, 1},
        {"script without end, 16 MiB", script, 1},
    };
    std::printf("\nThe readers on the same bodies in pieces of 16 KiB (CPU of one thread):\n");
    std::printf("  %-32s %-9s %8s %10s %10s  %s\n", "", "reader", "CPU (s)", "peak (+MiB)",
                "text (B)", "");
    // The order is relied on twice below: the values index the array of names, and Streamed comes
    // first because only its row prints the name of the body.
    enum class Reader { Streamed, Tree, Libxml2 };
    for (const Case& each : cases) {
        for (const Reader reader : {Reader::Streamed, Reader::Tree, Reader::Libxml2}) {
            const Cost cost = InChild(
                [&] {
                    Cost done;
                    // Each repeat starts with a new reader. CPU time adds up over all repeats,
                    // while the text size and handedOn are those of the last one, which is the
                    // same for each since the body does not change.
                    for (int r = 0; r < each.repeats; ++r) {
                        std::size_t text = 0;
                        if (reader != Reader::Libxml2) {
                            changes::MarkupLimits limits;
                            limits.streamed = reader == Reader::Streamed;
                            changes::PageTextBuilder builder("text/html", limits);
                            // The pieces go straight to the builder without a TextDecoder, as they
                            // do for libxml2 below, so decoding is in neither figure.
                            for (std::size_t at = 0; at < each.body.size(); at += 16384)
                                builder.Take(std::string_view(each.body).substr(at, 16384));
                            text = builder.Finish().text.size();
                            done.handedOn = builder.Cost().treeBuilt;
                        } else {
                            changes::LineBuilder lines(changes::kMaxTextBytes);
                            bench::Libxml2Text parser(lines);
                            // Feeding stops once the line builder is full, since further input
                            // could add nothing to the text. The parser is finished before the
                            // lines are taken, so that its last text is in them.
                            for (std::size_t at = 0; at < each.body.size() && !lines.Full();
                                 at += 16384)
                                parser.Take(std::string_view(each.body).substr(at, 16384));
                            parser.Finish();
                            text = lines.Take().text.size();
                        }
                        done.bytes = text;
                    }
                    return done;
                },
                baseline);
            const char* const names[] = {"streamed", "gumbo", "libxml2"};
            std::printf("  %-32s %-9s %8.3f %10.1f %10zu  %s\n",
                        reader == Reader::Streamed ? each.name : "",
                        names[static_cast<int>(reader)], cost.cpu, cost.peakRise, cost.bytes,
                        reader == Reader::Streamed && cost.handedOn ? "(handed to gumbo)" : "");
        }
    }
    return true;
}

}  // namespace

// bench_changes [--hostile [ATTRIBUTE_PAGE_BYTES]]: only the hostile shapes and
// the real pages, the attribute page that long (16 MiB by default).
// bench_changes --real [ROUNDS]: only the real pages through the program's reader,
// for a profile of it.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--real") == 0) {
        // atoi gives 0 for a word that is not a number, and max turns that into one round, so
        // there is always a time to take the median of.
        RealPages(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
        return 0;
    }
    std::size_t attributeBytes = 16u << 20;
    const bool hostileOnly = argc > 1 && std::strcmp(argv[1], "--hostile") == 0;
    if (hostileOnly && argc > 2) attributeBytes = std::strtoull(argv[2], nullptr, 10);
    bool met = true;
    if (!hostileOnly) {
        met = BuildTexts();
        std::printf("\n");
        // The call stands before met on purpose: the other way round, a missed bar in BuildTexts
        // would skip the comparison. The same holds for Hostile below.
        met = CompareTexts() && met;
    }
    met = Hostile(attributeBytes) && met;
    // The baseline is measured anew here, because a forked child starts with the memory its parent
    // holds, and the parent has done much work since the earlier ones.
    CompareParsers(InChild([] { return Cost{}; }, 0).peakRise);
    return met ? 0 : 1;
}
