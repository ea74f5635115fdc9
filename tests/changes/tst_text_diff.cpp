// The comparison of an accepted and a latest text: the lines, the words within
// changed lines, the summary for a results row, and the page of the whole change.
#include "PageTextSupport.h"
#include "changes/ChangeView.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

namespace {

changes::PageText Page(const QString& text, bool cut = false) {
    return {text.toStdString(), cut};
}

// The lines as "=same", "-removed", "+added"; the cut marker as "!".
QStringList Described(const changes::TextDiff& diff) {
    QStringList out;
    for (const changes::DiffLine& line : diff.Lines()) {
        const char sign = line.kind == changes::DiffLine::Kind::Same      ? '='
                          : line.kind == changes::DiffLine::Kind::Removed ? '-'
                                                                          : '+';
        out << QString(QLatin1Char(sign)) +
                   (line.cut ? QStringLiteral("!")
                             : QString::fromUtf8(line.text.data(), line.text.size()));
    }
    return out;
}

// The unchanged and removed lines are the old text, the unchanged and added ones the new.
bool Reproduces(const changes::TextDiff& diff, const changes::PageText& before,
                const changes::PageText& after) {
    QStringList old;
    QStringList latest;
    for (const QString& line : Described(diff)) {
        if (line.startsWith('!') || line.mid(1) == "!") continue;
        if (!line.startsWith('+')) old << line.mid(1);
        if (!line.startsWith('-')) latest << line.mid(1);
    }
    const auto lines = [](const changes::PageText& text) {
        return text.text.empty() ? QStringList() : QString::fromStdString(text.text).split('\n');
    };
    return old == lines(before) && latest == lines(after);
}

QString Joined(const std::vector<changes::WordPiece>& pieces) {
    QString out;
    for (const changes::WordPiece& piece : pieces)
        out += piece.changed ? "[" + piece.text + "]" : piece.text;
    return out;
}

}  // namespace

class TestTextDiff : public QObject {
    Q_OBJECT

private slots:
    void linesOfDiffs_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("beforeCut");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("afterCut");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("nothing changed")
            << "a\nb" << false << "a\nb" << false << QStringList{"=a", "=b"};
        QTest::newRow("a line added")
            << "a\nc" << false << "a\nb\nc" << false << QStringList{"=a", "+b", "=c"};
        QTest::newRow("a word changed")
            << "price 100 yen\nend" << false << "price 120 yen\nend" << false
            << QStringList{"-price 100 yen", "+price 120 yen", "=end"};
        QTest::newRow("everything changed")
            << "a\nb" << false << "c\nd\ne" << false << QStringList{"-a", "-b", "+c", "+d", "+e"};
        QTest::newRow("empty before") << "" << false << "x\ny" << false << QStringList{"+x", "+y"};
        QTest::newRow("empty after") << "x" << false << "" << false << QStringList{"-x"};
        QTest::newRow("repeated lines") << "-\nx\n-\n-" << false << "-\n-\nx\n-" << false
                                        << QStringList{"=-", "+-", "=x", "=-", "--"};
        QTest::newRow("the cut appears")
            << "a" << false << "a\nb" << true << QStringList{"=a", "+b", "+!"};
        QTest::newRow("both cut alike") << "a" << true << "a" << true << QStringList{"=a", "=!"};
    }

    void linesOfDiffs() {
        QFETCH(QString, before);
        QFETCH(bool, beforeCut);
        QFETCH(QString, after);
        QFETCH(bool, afterCut);
        QFETCH(QStringList, lines);
        const changes::PageText old = Page(before, beforeCut);
        const changes::PageText latest = Page(after, afterCut);
        const changes::TextDiff diff(old, latest);
        QCOMPARE(Described(diff), lines);
        QVERIFY(Reproduces(diff, old, latest));
        QCOMPARE(diff.Changed(), old != latest);
    }

    // Texts far apart still give a true account of both, in bounded work.
    void shuffledTextsReproduceBoth() {
        QStringList lines;
        for (int i = 0; i < 20000; ++i)
            lines << QStringLiteral("line %1").arg(i % 5000);
        QStringList shuffled = lines;
        QRandomGenerator random(7);
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        const changes::PageText before = Page(lines.join('\n'));
        const changes::PageText after = Page(shuffled.join('\n'));
        const changes::TextDiff diff(before, after);
        QVERIFY(diff.Changed());
        QVERIFY(Reproduces(diff, before, after));
    }

    void wordsOfChangedLines_data() {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QString>("oldWords");
        QTest::addColumn<QString>("newWords");
        QTest::newRow("a word") << QStringList{"the quick brown fox"}
                                << QStringList{"the quick red fox"} << "the quick [brown] fox"
                                << "the quick [red] fox";
        QTest::newRow("a number in Japanese")
            << QStringList{QString::fromUtf8("価格は100円です")}
            << QStringList{QString::fromUtf8("価格は120円です")}
            << QString::fromUtf8("価格は[100]円です") << QString::fromUtf8("価格は[120]円です");
        QTest::newRow("a line split in two")
            << QStringList{"one two three"} << QStringList{"one two", "three"} << "one two[ ]three"
            << "one two\nthree";
    }

    void wordsOfChangedLines() {
        QFETCH(QStringList, removed);
        QFETCH(QStringList, added);
        QFETCH(QString, oldWords);
        QFETCH(QString, newWords);
        std::vector<std::string> storage;
        const auto views = [&](const QStringList& lines) {
            std::vector<std::string_view> out;
            for (const QString& line : lines)
                storage.push_back(line.toStdString());
            for (std::size_t k = storage.size() - lines.size(); k < storage.size(); ++k)
                out.push_back(storage[k]);
            return out;
        };
        storage.reserve(removed.size() + added.size());
        const std::vector<std::string_view> r = views(removed);
        const std::vector<std::string_view> a = views(added);
        const changes::WordDiff words = changes::CompareWords(r, a);
        QCOMPARE(Joined(words.removed), oldWords);
        QCOMPARE(Joined(words.added), newWords);
    }

    // Each change as shown: "~old>new" for a removed and an added line taken
    // as one line edited, "-line" and "+line" for lines removed or added whole.
    void pairingOfLines_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("shown");
        const auto u = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("a word added to a line")
            << u("日程\n20\n餅つき大会\n10") << u("日程\n20\n餅つき大会（雨天中止）\n10")
            << QStringList{u("~餅つき大会>餅つき大会（雨天中止）")};
        QTest::newRow("a line moved") << u("お知らせ\n受付は9時から\n駐車場はありません")
                                      << u("受付は9時から\n駐車場はありません\nお知らせ")
                                      << QStringList{u("-お知らせ"), u("+お知らせ")};
        QTest::newRow("a line removed after an edited one")
            << u("20\n餅つき大会\n駐車場はありません\n10") << u("20\n餅つき大会（雨天中止）\n10")
            << QStringList{u("~餅つき大会>餅つき大会（雨天中止）"), u("-駐車場はありません")};
        QTest::newRow("a line removed before an edited one")
            << u("20\n駐車場はありません\n餅つき大会\n10") << u("20\n餅つき大会（雨天中止）\n10")
            << QStringList{u("-駐車場はありません"), u("~餅つき大会>餅つき大会（雨天中止）")};
        QTest::newRow("two lines edited keep their order")
            << u("price 100 yen\nopen 9:00") << u("price 120 yen\nopen 10:00")
            << QStringList{u("~price 100 yen>price 120 yen"), u("~open 9:00>open 10:00")};
        QTest::newRow("everything changed")
            << u("春の祭り\n屋台が出ます") << u("Winter sale\nAll items 50% off")
            << QStringList{u("-春の祭り"), u("-屋台が出ます"), u("+Winter sale"),
                           u("+All items 50% off")};
    }

    void pairingOfLines() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, shown);
        const changes::PageText a = Page(before);
        const changes::PageText b = Page(after);
        const changes::TextDiff diff(a, b);
        const auto text = [](std::string_view line) {
            return QString::fromUtf8(line.data(), qsizetype(line.size()));
        };
        QStringList out;
        const std::vector<changes::DiffLine>& lines = diff.Lines();
        for (std::size_t k = 0; k < lines.size();) {
            if (lines[k].kind == changes::DiffLine::Kind::Same) {
                ++k;
                continue;
            }
            std::vector<std::string_view> removed;
            std::vector<std::string_view> added;
            for (; k < lines.size() && lines[k].kind != changes::DiffLine::Kind::Same; ++k)
                (lines[k].kind == changes::DiffLine::Kind::Added ? added : removed)
                    .push_back(lines[k].text);
            std::size_t r = 0;
            std::size_t n = 0;
            const auto whole = [&](std::size_t removedEnd, std::size_t addedEnd) {
                for (; r < removedEnd; ++r)
                    out << "-" + text(removed[r]);
                for (; n < addedEnd; ++n)
                    out << "+" + text(added[n]);
            };
            for (const changes::LinePair& pair : changes::PairLines(removed, added)) {
                whole(pair.removed, pair.added);
                out << "~" + text(removed[r++]) + ">" + text(added[n++]);
            }
            whole(removed.size(), added.size());
        }
        QCOMPARE(out, shown);
    }

    void similarityOfLines() {
        QCOMPARE(changes::Similarity("abc", "abc"), 1.0);
        QCOMPARE(changes::Similarity("abc", "xyz"), 0.0);
        // 5 characters shared of 5 + 11.
        QCOMPARE(changes::Similarity("餅つき大会", "餅つき大会（雨天中止）"), 10.0 / 16.0);
        // The same characters in another order share only their longest run in order.
        QCOMPARE(changes::Similarity("abcd", "dcba"), 0.5 / 2.0);
    }

    void summaries_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("summary");
        const QString longLine = QString(90, QLatin1Char('x'));
        QTest::newRow("unchanged") << "a"
                                   << "a" << QString::fromUtf8("テキストに変更はありません");
        QTest::newRow("a changed line") << "a\nb"
                                        << "a\nc" << QString::fromUtf8("削除：b\n追加：c");
        QTest::newRow("cut at 80 characters")
            << "" << longLine
            << QString::fromUtf8("追加：") + QString(80, QLatin1Char('x')) + QString::fromUtf8("…");
        QTest::newRow("80 characters beyond the BMP kept whole")
            << "" << QString::fromUtf8("😀").repeated(81)
            << QString::fromUtf8("追加：") + QString::fromUtf8("😀").repeated(80) +
                   QString::fromUtf8("…");
        QTest::newRow("five lines and the rest counted")
            << ""
            << "1\n2\n3\n4\n5\n6\n7"
            << QString::fromUtf8("追加：1\n追加：2\n追加：3\n追加：4\n追加：5\nほか 2 行の変更");
    }

    void summaries() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, summary);
        const changes::StoredTexts texts{Page(before), Page(after)};
        QCOMPARE(changes::ChangeSummary(texts), summary);
    }

    void unknownChangeSaysSo() {
        const QString unknown = QString::fromUtf8("変更点は不明です");
        QCOMPARE(changes::ChangeSummary(changes::StoredTexts{std::nullopt, Page("a")}), unknown);
        QCOMPARE(changes::ChangeSummary(changes::StoredTexts{Page("a"), std::nullopt}), unknown);
        QVERIFY(changes::ChangePage("n", "u", {}).contains(unknown.toUtf8()));
    }

    // Page text is hostile: on the change page it stays text, shown as it was.
    void changePageKeepsThePageAsText() {
        const QString hostile = QStringLiteral(
            "<script>alert(1)</script> \"quoted\" 'single' & <img src=x onerror=alert(2)>");
        const changes::StoredTexts texts{Page("intro\nold line\n" + hostile),
                                         Page("intro\nnew line\n" + hostile + " more", true)};
        const QByteArray page = changes::ChangePage(QStringLiteral("<b>name</b>"),
                                                    QStringLiteral("http://x/?a=<i>"), texts);

        QVERIFY(!page.contains("<script"));
        QVERIFY(!page.contains("<img"));
        QVERIFY(!page.contains("<b>name"));
        QVERIFY(page.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        // Read back as a browser reads it, the page holds the lines as they were.
        const QString shown = QString::fromStdString(testing::ExtractText("text/html", page).text);
        QVERIFY2(shown.contains(hostile + " more"), qPrintable(shown));
        QVERIFY(shown.contains("<b>name</b>"));
        QVERIFY(shown.contains("http://x/?a=<i>"));
        QVERIFY(shown.contains(changes::CutMarkerText()));
    }

    void changePageAllowsNoScript() {
        const QByteArray page =
            changes::ChangePage("n", "u", changes::StoredTexts{Page("a"), Page("b")});
        const QRegularExpression policy(
            "<meta http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\">");
        const QRegularExpressionMatch match = policy.match(QString::fromUtf8(page));
        QVERIFY(match.hasMatch());
        const QString rules = match.captured(1);
        QVERIFY(rules.startsWith("default-src 'none';"));
        QVERIFY(!rules.contains("script-src"));
        QVERIFY(!rules.contains("unsafe"));
        // The one style sheet is allowed by its hash.
        const qsizetype from = page.indexOf("<style>") + 7;
        const QByteArray style = page.mid(from, page.indexOf("</style>") - from);
        const QByteArray hash =
            QCryptographicHash::hash(style, QCryptographicHash::Sha256).toBase64();
        QVERIFY(rules.contains("style-src 'sha256-" + QString::fromLatin1(hash) + "'"));
    }

    // The page of an edited line beside a removed one: the summary at the top
    // counts them, the edited line shows only its new words marked, the removed
    // line is struck through whole, and the link at the top leads to it.
    void changePageShowsAnEditedLineAsOne() {
        const QDateTime accepted(QDate(2026, 12, 1), QTime(8, 0));
        const QDateTime latest(QDate(2026, 12, 20), QTime(9, 5, 3));
        const QByteArray page = changes::ChangePage(
            {"祭り", "http://example.com/?a=1&b=2", "http://example.com/?a=1&b=2", {}},
            changes::StoredTexts{Page(QString::fromUtf8("20\n餅つき大会\n駐車場はありません\n10")),
                                 Page(QString::fromUtf8("20\n餅つき大会（雨天中止）\n10")),
                                 accepted.toMSecsSinceEpoch(), latest.toMSecsSinceEpoch()});
        const auto has = [&](const char* utf8) { return page.contains(QByteArray(utf8)); };
        QVERIFY(has("追加 0 行、削除 1 行、変更 1 行"));
        QVERIFY(has("餅つき大会<ins>（雨天中止）</ins>"));
        QVERIFY(has("<del>駐車場はありません</del>"));
        QVERIFY(!has("<del>餅つき大会</del>") && !has("<del>20</del>") && !has("<ins>10</ins>"));
        QVERIFY(has("<a rel=\"noreferrer\" href=\"http://example.com/?a=1&amp;b=2\">"));
        QVERIFY(has("2026/12/01 8:00:00") && has("2026/12/20 9:05:03"));
        // The summary comes before the text, and the first change's anchor before its lines.
        const qsizetype summary = page.indexOf("<p class=\"summary\">");
        const qsizetype first = page.indexOf("<div id=\"first-change\">");
        QVERIFY(summary >= 0 && first > summary);
        QVERIFY(page.indexOf("<div class=\"line", first) ==
                page.indexOf("<div class=\"line removed", first));
        QVERIFY(page.indexOf("<div class=\"line") < first);  // "20" as context before it
    }

    // No link where the program would open nothing; a failed page says why.
    void changePageOfAFailedPageSaysWhy() {
        const QByteArray page = changes::ChangePage(
            {"p", "javascript:alert(1)", {}, QString::fromUtf8("HTTP 404 Not Found")},
            changes::StoredTexts{Page("a"), std::nullopt});
        QVERIFY(!page.contains("href=\"javascript") && !page.contains("<a rel"));
        QVERIFY(page.contains(QByteArray("ページを取得できませんでした：HTTP 404 Not Found")));
        QVERIFY(!page.contains(QByteArray("保存されていません")));
        QCOMPARE(page.count(QByteArray("<dd>不明</dd>")), 2);
    }

    // Removed words are struck through, added ones marked; long runs of unchanged lines fold.
    void changePageMarksTheChange() {
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral("same %1").arg(i);
        QStringList changed = lines;
        changed[20] = "same twenty";
        const QByteArray page = changes::ChangePage(
            "n", "u", changes::StoredTexts{Page(lines.join('\n')), Page(changed.join('\n'))});
        QVERIFY(page.contains("<del>20</del>"));
        QVERIFY(page.contains("<ins>twenty</ins>"));
        QVERIFY(page.contains(QString::fromUtf8("<summary>変更のない 19 行</summary>").toUtf8()));
        QVERIFY(page.contains(QString::fromUtf8("<summary>変更のない 16 行</summary>").toUtf8()));
        QVERIFY(page.contains(QString::fromUtf8("追加 0 行、削除 0 行、変更 1 行").toUtf8()));
        QVERIFY(page.contains("<html lang=\"ja\">"));
    }
};

QTEST_GUILESS_MAIN(TestTextDiff)
#include "tst_text_diff.moc"
