// The readable text kept of a page: what a browser shows of its HTML, plain
// text as it is, the encodings of the decoder, the cut at the limit, and that
// parsing in chunks reads as parsing the whole.
#include "PageTextSupport.h"

#include "changes/HtmlReferences.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtTest>

#include <random>
#include <string>
#include <vector>

namespace {

QByteArray Encoded(const char* encoding, const QString& text) {
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

QString Text(const changes::PageText& text) {
    return QString::fromStdString(text.text);
}

bool IsUtf8(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString decoded =
        decoder(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

}  // namespace

class TestPageText : public QObject {
    Q_OBJECT

private slots:
    void textOfBodies_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");

        const QByteArray html = "text/html";
        QTest::newRow("blocks and inline elements")
            << html
            << QByteArray(
                   "<h1>Title</h1><p>One <b>bold</b> and <a href=x>link</a>.</p>"
                   "<div>Two<br>Three</div><ul><li>a<li>b</ul>")
            << "Title\nOne bold and link.\nTwo\nThree\na\nb";
        QTest::newRow("table rows are lines, cells parted by a blank")
            << html
            << QByteArray("<table><tr><th>Item<th>Price<tr><td>Tea</td><td>120</td></table>")
            << "Item Price\nTea 120";
        QTest::newRow("entities")
            << html
            << QByteArray(
                   "<p>&amp; &lt;b&gt; &quot;q&quot; &#x3042;&#12354; caf&eacute; "
                   "AT&T &copy &unknown; a&nbsp;&nbsp;b</p>")
            << QString::fromUtf8("& <b> \"q\" ああ café AT&T © &unknown; a b");
        // The parser gives a lone byte for a reference beyond 32 bits; text stays UTF-8.
        QTest::newRow("character reference far beyond Unicode")
            << html << QByteArray("<p>a&#xBBBBBBBBBBBB;b &#x110000;</p>")
            << QString::fromUtf8("a\uFFFDb \uFFFD");
        QTest::newRow("scripts, styles, comments and other hidden content dropped")
            << html
            << QByteArray(
                   "<head><title>T</title><style>p{}</style><script>var s='<p>no</p>';"
                   "</script></head><body><!-- <p>comment</p> --><p>shown</p>"
                   "<script>document.write('x')</script><noscript>Enable JS</noscript>"
                   "<template><p>template</p></template><p hidden>hidden</p>"
                   "<iframe>frame</iframe><video>no video</video>"
                   "<ruby>漢字<rp>(</rp><rt>かんじ</rt><rp>)</rp></ruby>"
                   "<svg><title>tip</title><text>label</text></svg></body>")
            << QString::fromUtf8("shown\n漢字かんじlabel");
        QTest::newRow("blanks collapse, lines trimmed, empty lines dropped")
            << html << QByteArray("<p>  a \n\t b  </p>\n\n<p> </p><div><p>c</p>\n</div>")
            << "a b\nc";
        QTest::newRow("pre keeps its line ends")
            << html << QByteArray("<pre>\n  one  two\n\n three\n</pre><textarea>\nx\ny</textarea>")
            << "one two\nthree\nx\ny";
        QTest::newRow("broken markup read as a browser reads it")
            << html
            << QByteArray(
                   "<p>open <b>bold <i>both</b> italic</p><div>x<p>y</div>z"
                   "<table><tr><td>a<td>b</table>after<p>last &amp more <")
            << "open bold both italic\nx\ny\nz\na b\nafter\nlast & more <";
        // (The tree-building reader alone puts the b in the form.)
        QTest::newRow("a form's end ends its line")
            << html << QByteArray("<form>a</form>b<form><input>c</form>d") << "a\nb\nc\nd";
        // A later start tag of the body or the page joins its attributes to the
        // element there is: marked hidden, it hides all the body showed before too.
        QTest::newRow("a body start tag marked hidden, late")
            << html << QByteArray("<p>a</p><table><tr><td>b</td></tr></table>c<body hidden>d")
            << QString();
        QTest::newRow("an html start tag marked hidden, late")
            << html << QByteArray("<p>a</p><html hidden>b") << QString();
        QTest::newRow("a body start tag marked hidden, after a reading of the tree builder's")
            << html << QByteArray("x<math></math><body hidden>y") << QString();
        QTest::newRow("a body start tag marked hidden, in a template: nothing")
            << html << QByteArray("a<template><body hidden></template>b") << "ab";
        QTest::newRow("an html start tag marked hidden, in SVG: SVG's")
            << html << QByteArray("x<svg><html hidden>y</html></svg>z") << "xz";
        QTest::newRow("UTF-8 page, encoding guessed")
            << html << QString::fromUtf8("<p>日本語のページ</p>").toUtf8()
            << QString::fromUtf8("日本語のページ");
        QTest::newRow("CP932 page, encoding guessed")
            << html << Encoded("Shift_JIS", QString::fromUtf8("<p>日本語のページ</p><p>二行目</p>"))
            << QString::fromUtf8("日本語のページ\n二行目");
        QTest::newRow("CP932 page, meta charset")
            << html
            << Encoded("Shift_JIS", QString::fromUtf8("<meta charset=\"shift_jis\"><p>表示・①</p>"))
            << QString::fromUtf8("表示・①");
        QTest::newRow("EUC-JP page, header charset")
            << QByteArray("text/html; charset=EUC-JP")
            << Encoded("EUC-JP", QString::fromUtf8("<p>変更点</p>")) << QString::fromUtf8("変更点");
        QTest::newRow("plain text stays as it is, line ends made LF")
            << QByteArray("text/plain")
            << QByteArray("line 1\r\nline 2\rline 3\n\n  indented  <p>not markup</p>\x01\n")
            << "line 1\nline 2\nline 3\n\n  indented  <p>not markup</p>\n";
        QTest::newRow("no type, sniffed as HTML")
            << QByteArray() << QByteArray("\n  <!DOCTYPE html><p>x</p>") << "x";
        QTest::newRow("no type, sniffed as text")
            << QByteArray() << QByteArray("just text, <p> later") << "just text, <p> later";
        QTest::newRow("binary data has no text")
            << QByteArray("application/octet-stream") << QByteArray("\x89PNG\r\n\x1A\n\0\0", 10)
            << QString();
        QTest::newRow("XML shown as its source")
            << QByteArray("application/rss+xml") << QByteArray("<rss><title>t</title></rss>")
            << "<rss><title>t</title></rss>";
    }

    // Any split of the body gives the same text.
    void textOfBodies() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        const changes::PageText whole = testing::ExtractText(contentType, body);
        QCOMPARE(Text(whole), text);
        QVERIFY(IsUtf8(whole.text));
        QVERIFY(!whole.cut);
        QCOMPARE(testing::ExtractText(contentType, body, 1), whole);
        QCOMPARE(testing::ExtractText(contentType, body, 7), whole);
    }

    // Small chunks force every way a chunk can end: inside a script, a comment,
    // a long word, a table, a pre, a text area, deep nesting.
    void chunksReadAsTheWhole_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("page") << QByteArray(
            "<!DOCTYPE html><html><head><title>T</title><style>p { color: red } /* a long style "
            "rule */</style><script>var s = \"<p>not text</p>\"; if (a < b && c > d) {}</script>"
            "</head><body><h1>Heading one</h1><p>First paragraph with <b>bold</b> and <i>italic"
            "</i> words.</p><!-- a comment long enough to span chunks of the markup --><ul><li>"
            "item one<li>item two<li>item three</ul><pre>  pre line one\n  pre line two\nlast"
            "</pre><table><tr><td>c1</td><td>c2</td></tr><tr><td>c3<td>c4</table><p>After &amp; "
            "table &lt;x&gt; caf&eacute;&nbsp;done</p><textarea>\ntext area line\nsecond"
            "</textarea><div>tail <span>span</span> end</div></body></html>");
        QTest::newRow("nesting") << QByteArray(
            "<div><div><div><div><div><div><p>deep one</p><p>deep two</p></div></div></div>out"
            "</div></div></div><p>final</p><select><option>o1<option>o2</select><svg><g><text>"
            "svg text</text></g></svg><p>x<template><p>tmpl</p></template>y<noscript>ns"
            "</noscript>z</p>");
        QTest::newRow("hidden whole by a late body start tag") << QByteArray(
            "<p>first paragraph of the page</p><p>second paragraph of the page</p><div>more"
            "</div><p>and more of it</p><body hidden><p>after</p>");
        QTest::newRow("hidden whole from its body start tag") << QByteArray(
            "<body hidden><p>first paragraph of the page</p><p>second paragraph of the page</p>"
            "<div>more</div><p>and more of it</p>");
        QTest::newRow("long word") << QByteArray(
            "<p>averyveryverylongwordwithoutanyblanksatallthatgoesonandonandon&amp;more&amp;even"
            "morewithoutblanksatallandstillmore</p><p>next</p>");
    }

    void chunksReadAsTheWhole() {
        QFETCH(QByteArray, body);
        const changes::PageText whole = testing::ExtractText("text/html", body);
        // The tree builder's chunks alone too, as after a handing on.
        for (const bool streamed : {true, false}) {
            for (const std::size_t bytes : {64, 100, 200}) {
                for (const std::size_t tags : {3, 4, 5, 8, 16}) {
                    changes::MarkupLimits limits;
                    limits.chunkBytes = bytes;
                    limits.chunkTags = tags;
                    limits.streamed = streamed;
                    const changes::PageText chunked =
                        testing::ExtractText("text/html", body, 5, limits);
                    QVERIFY2(chunked == whole,
                             qPrintable(QStringLiteral("%1, %2 bytes, %3 tags: %4")
                                            .arg(streamed ? "streamed" : "tree only")
                                            .arg(bytes)
                                            .arg(tags)
                                            .arg(Text(chunked))));
                }
            }
        }
    }

    // The streamed reader reads as the tree-building one, whatever the markup:
    // pages made of pieces of markup in any order, broken as pages break it
    // (misnested formatting, text in tables, stray ends, heads out of place,
    // framesets, scripts with comments, references of every kind), each whole
    // and in pieces of 1 and 7 bytes.
    void streamedReadingReadsAsTheTreeBuilding() {
        const std::vector<QByteArray> pieces = {
            "<p>",
            "</p>",
            "<div>",
            "</div>",
            "<span>",
            "</span>",
            "<b>",
            "</b>",
            "<i>",
            "</i>",
            "<a href=\"x>y\">",
            "</a>",
            "<ul>",
            "<li>",
            "</li>",
            "</ul>",
            "<ol>",
            "</ol>",
            "<dl>",
            "<dt>",
            "<dd>",
            "</dl>",
            "<h1>",
            "</h1>",
            "<h2>",
            "</h2>",
            "<br>",
            "</br>",
            "<hr>",
            "<pre>",
            "</pre>",
            "\n",
            "\r\n",
            "\r",
            " ",
            "\t",
            "word",
            "日本語",
            "x",
            "<table>",
            "</table>",
            "<tr>",
            "</tr>",
            "<td>",
            "</td>",
            "<th>",
            "<tbody>",
            "</tbody>",
            "<thead>",
            "<caption>",
            "<col>",
            "</colgroup>",
            "</caption>",
            "<select>",
            "</select>",
            "</option>",
            "</optgroup>",
            "<head><noscript><link rel=x></noscript>",
            "<noscript><style>a{}</style>x</noscript>",
            "<colgroup>",
            "<script>if (a<b) x='</p>';</script>",
            "<script><!-- <script> </script> --></script>",
            "<script>a<!--b-->c</script>",
            "<style>p>a{}</style>",
            "<title>T&amp;</title>",
            "<textarea>\nt&lt;a</textarea>",
            "<textarea>",
            "</textarea>",
            "<!-- c -->",
            "<!-->",
            "<!--->",
            "<!-- a -- b --!>",
            "<!x>",
            "<?php ?>",
            "</ x>",
            "</>",
            "&amp;",
            "&lt;",
            "&nbsp;",
            "&copy",
            "&copyright",
            "&hellip;",
            "&unknown;",
            "&#65;",
            "&#x3042;",
            "&#128;",
            "&#0;",
            "&",
            "&#",
            "&#x;",
            "<p hidden>",
            "<div hidden>",
            "<b hidden>",
            "<noscript>",
            "</noscript>",
            "<template>",
            "<template><tr><td>t</td></tr></template>",
            "<template><script>x</template>y</script></template>",
            "</template>",
            "<iframe>f</iframe>",
            "<video>v</video>",
            "<ruby>漢<rp>(</rp><rt>かん</rt><rp>)</rp></ruby>",
            "<svg><title>t</title><text>s</text></svg>",
            "<svg viewBox=\"0 0 9 9\">",
            "</svg>",
            "<path d=\"M0\"/>",
            "<g>",
            "</g>",
            "<title>",
            "</title>",
            "<text>",
            "</text>",
            "<foreignObject>",
            "<desc>",
            "<svg/>",
            "<circle/>",
            "<select><option>o1<option>o2</select>",
            "<option>",
            "<optgroup>",
            "<form>",
            "<span></span></form>",
            "<input type=hidden>",
            "<input>",
            "<img src=x alt=y>",
            "<button>",
            "</button>",
            "<xmp><b>x</xmp>",
            "<object>",
            "</object>",
            "<label>",
            "</label>",
            "<my-el>",
            "<e\xEF\xBF\xBD>",
            "</e>",
            "</my-el>",
            "<section>",
            "</section>",
            "<main>",
            "</main>",
            "<nav>",
            "</nav>",
            "<article>",
            "<dialog>",
            "</dialog>",
            "<search>",
            "<html>",
            "<body>",
            "</body>",
            "</html>",
            "<head>",
            "</head>",
            "<meta charset=utf-8>",
            "<link rel=x>",
            "\x01",
            "\xC2\x85",
            "\xC2\xA0",
            "\xEF\xBF\xBE",
            QByteArray("\0", 1),
            "<listing>",
            "</listing>",
            "<font>",
            "</font>",
            "<em>",
            "</em>",
            "<strong>",
            "</strong>",
            "<nobr>",
            "<applet>",
            "<marquee>",
            "<plaintext>",
            "<frameset>",
            "<math>",
            "<address>",
            "<blockquote>",
            "<fieldset>",
            "<legend>",
            "<details>",
            "<summary>",
            "<p/>",
            "<div/>",
            "<P>",
            "<DIV class=a>",
            "</DIV>",
            "<TD>",
            "<image>",
            "<rb>",
            "<rtc>"};
        const std::vector<QByteArray> starts = {
            "", "<!DOCTYPE html>", "<!doctype html><html><head><title>t</title></head><body>",
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">"};
        // Pages that once read otherwise, then pages made at random.
        const std::vector<QByteArray> once = {
            "<p hidden>&<frameset><ol>&copy",
            "<select><template><li><math></li><template><script>x</template>y</script>"
            "</template><title>T&amp;</title>"};
        std::mt19937 random(20270101);
        changes::MarkupLimits treeOnly;
        treeOnly.streamed = false;
        for (std::size_t n = 0; n < once.size() + 6000; ++n) {
            QByteArray body = n < once.size() ? once[n] : starts[random() % starts.size()];
            for (std::size_t k = n < once.size() ? 0 : 1 + random() % 30; k > 0; --k)
                body += pieces[random() % pieces.size()];
            const changes::PageText expected = testing::ExtractText("text/html", body, 0, treeOnly);
            for (const std::size_t piece : {0, 1, 7}) {
                const changes::PageText streamed = testing::ExtractText("text/html", body, piece);
                QVERIFY2(
                    streamed == expected,
                    qPrintable(QStringLiteral("%1 in pieces of %2: %3 / %4")
                                   .arg(QString::fromUtf8(QByteArray(body).replace('\0', "\\0")))
                                   .arg(piece)
                                   .arg(Text(streamed), Text(expected))));
            }
        }
    }

    // Every named reference, with its ';', without, and starting a longer name.
    void everyNamedReferenceReadsAsTheTreeBuilding() {
        changes::MarkupLimits treeOnly;
        treeOnly.streamed = false;
        for (const changes::NamedReference& reference : changes::kNamedReferences) {
            const QByteArray name(reference.name.data(), qsizetype(reference.name.size()));
            const QByteArray body = "<p>a&" + name + ";b &" + name + "x; &" + name + "</p>";
            QCOMPARE(testing::ExtractText("text/html", body),
                     testing::ExtractText("text/html", body, 0, treeOnly));
        }
    }

    // Markup as sites serve it is read by the streamed reader to its end.
    void pagesAsSitesServeThemAreStreamed() {
        const QByteArray body =
            "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
            "<title>お知らせ</title><link rel=\"stylesheet\" href=\"/a.css\">"
            "<style>.nav > a:hover{color:#123}</style><script>var a = 1 < 2 && '<p>';"
            "/* <!-- */ if (a) { b(); }</script>"
            "<script type=\"application/ld+json\">{\"@type\":\"WebPage\"}</script></head>\n"
            "<body class=\"page\"><noscript><iframe src=\"https://t.example/ns\" height=\"0\">"
            "</iframe></noscript><header><nav><ul class=\"nav\"><li><a href=\"/\">ホーム</a></li>"
            "<li><a href=\"/news\" data-x='1>2'><svg viewBox=\"0 0 24 24\" aria-hidden=\"true\">"
            "<title>記号</title><path d=\"M0 "
            "0h24v24H0z\"/></svg>お知らせ</a></li></ul></nav></header>\n"
            "<main><!-- 記事 --><article id=\"p1\"><h2><a href=\"/n/1\">時刻表の変更</a></h2>"
            "<p class=\"meta\"><time datetime=\"2026-12-20\">12月20日</time> by <span>編集部"
            "</span></p><p>来月から<b>朝の便</b>が&nbsp;10分早く<em>出ます</em>。<br>"
            "詳しくは<a href=\"/help\">ヘルプ</a>&hellip;</p>\n<table class=\"t\"><thead><tr>"
            "<th>駅</th><th>今</th></tr></thead><tbody><tr><td>北</td><td>7:10</td></tr>"
            "</tbody></table><form action=\"/s\"><label for=\"m\">メール</label>"
            "<input id=\"m\" type=\"email\"><button type=\"submit\">登録</button></form>"
            "</article></main><footer><p>&copy; 2026 Example</p></footer>"
            "<script src=\"/app.js\" defer></script></body></html>\n";
        const QString text = QString::fromUtf8(
            "ホーム\nお知らせ\n時刻表の変更\n12月20日 by 編集部\n来月から朝の便が 10分早く出ます。"
            "\n詳しくはヘルプ…\n駅 今\n北 7:10\nメール登録\n© 2026 Example");
        changes::PageTextBuilder builder("text/html");
        builder.Take(std::string_view(body.constData(), std::size_t(body.size())));
        QCOMPARE(Text(builder.Finish()), text);
        QVERIFY(!builder.Cost().treeBuilt);
        changes::MarkupLimits treeOnly;
        treeOnly.streamed = false;
        QCOMPARE(Text(testing::ExtractText("text/html", body, 0, treeOnly)), text);
    }

    // Nesting makes the parser's work grow with the square of the depth; in
    // chunks, 40,000 open elements are read in moments.
    void deepNestingStaysCheap() {
        QByteArray body;
        for (int i = 0; i < 40000; ++i)
            body += "<div><span>";
        body += "deep text";
        QCOMPARE(Text(testing::ExtractText("text/html", body)), "deep text");
    }

    // What the cache takes as text: strict UTF-8, wherever in a run of ASCII a
    // sequence stands.
    void strictUtf8_data() {
        QTest::addColumn<QByteArray>("sequence");
        QTest::addColumn<bool>("valid");
        QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << true;
        QTest::newRow("three bytes") << QByteArray("\xe3\x81\x82") << true;
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("overlong of three") << QByteArray("\xe0\x80\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("cut short") << QByteArray("\xe3\x81") << false;
        QTest::newRow("a lone continuation") << QByteArray("\x80") << false;
        QTest::newRow("never in UTF-8") << QByteArray("\xff") << false;
    }

    void strictUtf8() {
        QFETCH(QByteArray, sequence);
        QFETCH(bool, valid);
        for (int before = 0; before <= 17; ++before) {
            for (const int after : {0, 1, 9}) {
                const std::string text = std::string(std::size_t(before), 'a') +
                                         sequence.toStdString() +
                                         std::string(std::size_t(after), 'b');
                QCOMPARE(changes::IsUtf8(text), valid);
            }
        }
    }

    // Runs of plain characters are taken eight bytes at a time: a byte that ends
    // a run ends it wherever in those eight it falls.
    void aRunEndsAtItsByteWhereverItFalls_data() {
        QTest::addColumn<QByteArray>("byte");
        QTest::addColumn<QByteArray>("inHtml");  // what it becomes inside a line
        QTest::addColumn<QByteArray>("inPlain");
        // The HTML parser makes a control in markup U+FFFD, as browsers show it.
        const QByteArray replaced("\xef\xbf\xbd");
        QTest::newRow("control") << QByteArray("\x01") << replaced << QByteArray();
        QTest::newRow("DEL") << QByteArray("\x7f") << replaced << QByteArray();
        QTest::newRow("C1 control") << QByteArray("\xc2\x85") << replaced << QByteArray();
        QTest::newRow("space") << QByteArray(" ") << QByteArray(" ") << QByteArray(" ");
        QTest::newRow("two spaces") << QByteArray("  ") << QByteArray(" ") << QByteArray("  ");
        QTest::newRow("tab") << QByteArray("\t") << QByteArray(" ") << QByteArray("\t");
        QTest::newRow("no-break space")
            << QByteArray("\xc2\xa0") << QByteArray(" ") << QByteArray("\xc2\xa0");
        QTest::newRow("not UTF-8")
            << QByteArray("\xff") << QByteArray("\xef\xbf\xbd") << QByteArray("\xef\xbf\xbd");
        QTest::newRow("two bytes")
            << QByteArray("\xc3\xa9") << QByteArray("\xc3\xa9") << QByteArray("\xc3\xa9");
        QTest::newRow("the first printable")
            << QByteArray("!") << QByteArray("!") << QByteArray("!");
        QTest::newRow("the last printable")
            << QByteArray("~") << QByteArray("~") << QByteArray("~");
    }

    void aRunEndsAtItsByteWhereverItFalls() {
        QFETCH(QByteArray, byte);
        QFETCH(QByteArray, inHtml);
        QFETCH(QByteArray, inPlain);
        const QByteArray after(19, 'b');
        for (int at = 0; at <= 17; ++at) {
            const QByteArray before(at, 'a');
            const QByteArray line = before + byte + after;
            const QByteArray html =
                testing::ExtractText("text/html; charset=UTF-8", "<p>" + line + "</p>")
                    .text.c_str();
            const QByteArray plain =
                testing::ExtractText("text/plain; charset=UTF-8", line).text.c_str();
            // A blank at the start of a line is trimmed.
            const QByteArray blankTrimmed = at == 0 && inHtml == " " ? QByteArray() : inHtml;
            QCOMPARE(html, before + blankTrimmed + after);
            QCOMPARE(plain, before + inPlain + after);
        }
    }

    void cutAtTheLimit_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::newRow("exactly the limit")
            << QByteArray("text/plain") << QByteArray("0123456789") << "0123456789" << false;
        QTest::newRow("one more") << QByteArray("text/plain") << QByteArray("0123456789a")
                                  << "0123456789" << true;
        QTest::newRow("not inside a character")
            << QByteArray("text/plain") << QString::fromUtf8("ああああ").toUtf8()
            << QString::fromUtf8("あああ") << true;
        QTest::newRow("HTML lines")
            << QByteArray("text/html") << QByteArray("<p>01234</p><p>5678</p><p>9</p>")
            << "01234\n5678" << true;
        QTest::newRow("words, the limit just past a blank")
            << QByteArray("text/html") << QByteArray("<p>012345678 abc</p>") << "012345678" << true;
        QTest::newRow("words, the limit inside one")
            << QByteArray("text/html") << QByteArray("<p>0123 567 9abc</p>") << "0123 567 9"
            << true;
    }

    void cutAtTheLimit() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        changes::MarkupLimits limits;
        limits.textBytes = 10;
        const changes::PageText kept = testing::ExtractText(contentType, body, 3, limits);
        QCOMPARE(Text(kept), text);
        QCOMPARE(kept.cut, cut);
    }

    // A page of 6 MiB of text keeps 4 MiB of it, whole characters, and says so.
    void cutAt4MiB() {
        QByteArray body = "<!DOCTYPE html><meta charset=utf-8><body>";
        const QByteArray paragraph = QString::fromUtf8("<p>日本語の段落 paragraph</p>\n").toUtf8();
        while (body.size() < (6 << 20))
            body += paragraph;
        const changes::PageText kept = testing::ExtractText("text/html", body, 65536);
        QVERIFY(kept.cut);
        QVERIFY(kept.text.size() <= changes::kMaxTextBytes);
        QVERIFY(kept.text.size() > changes::kMaxTextBytes - 64);
        QVERIFY(IsUtf8(kept.text));
        QVERIFY(kept.text.starts_with(QString::fromUtf8("日本語の段落 paragraph\n").toStdString()));
    }

    // Markup beyond what is worked on cuts the text; it never runs on unbounded.
    void markupBeyondTheBudget() {
        changes::MarkupLimits limits;
        limits.totalBytes = 1000;
        QByteArray body;
        for (int i = 0; i < 200; ++i)
            body += "<p>" + QByteArray::number(i) + "</p>";
        const changes::PageText kept = testing::ExtractText("text/html", body, 64, limits);
        QVERIFY(kept.cut);
        QVERIFY(kept.text.starts_with("0\n1\n2\n"));
        QVERIFY(kept.text.size() < 1000);
    }

    // Markup built to make the parser copy much of it again and again: the
    // parser's own count of its memory stays bounded, whatever the shape.
    void hostileMarkupKeepsTheParserBounded_data() {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("expectedStart");
        // Formatting elements of 300 attributes each, a new block after each: the
        // parser makes every open one again, with all its attributes, at each block.
        QByteArray attributes;
        for (char a = 'a'; a <= 'z'; ++a) {
            for (char b = 'a'; b <= 'z' && attributes.size() < 300 * 3; ++b)
                attributes += QByteArray(" ") + a + b;
        }
        QTest::newRow("formatting elements of many attributes")
            << QByteArray("<b id=N" + attributes + "><p>x") << QByteArray("x\nx\nx\n");
        QTest::newRow("formatting elements of one long attribute")
            << QByteArray("<b title=\"" + QByteArray(2000, 'v') + "\"><p>x")
            << QByteArray("x\nx\nx\n");
        QTest::newRow("nested formatting elements")
            << QByteArray("<b><i><u><s>t") << QByteArray("tttt");
        QTest::newRow("elements nested without end")
            << QByteArray("<div><span>t") << QByteArray("t\nt\nt\n");
    }

    void hostileMarkupKeepsTheParserBounded() {
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, expectedStart);
        QByteArray body;
        for (int n = 0; body.size() < (2 << 20); ++n)
            body += QByteArray(unit).replace("=N", "=" + QByteArray::number(n));
        changes::PageTextBuilder builder("text/html");
        for (qsizetype at = 0; at < body.size(); at += 65536)
            builder.Take(std::string_view(
                body.constData() + at, std::size_t(std::min<qsizetype>(65536, body.size() - at))));
        const changes::PageText kept = builder.Finish();
        QVERIFY2(builder.Cost().peakParserBytes < (16u << 20),
                 QByteArray::number(qulonglong(builder.Cost().peakParserBytes)));
        QVERIFY(kept.text.starts_with(expectedStart.toStdString()));
    }

    // What the decoder hands on is the text it decodes, whatever the encoding,
    // and it counts as it did without a sink.
    void decoderHandsOnItsText_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        const QString japanese = QString::fromUtf8("日本語 ﾊﾝｶｸ ①〜 text\n");
        QTest::newRow("UTF-8 guessed") << QByteArray() << japanese.toUtf8().repeated(300);
        QTest::newRow("CP932 guessed")
            << QByteArray() << Encoded("Shift_JIS", japanese).repeated(300);
        QTest::newRow("ASCII then CP932 guessed")
            << QByteArray() << QByteArray(5000, 'a') + Encoded("Shift_JIS", japanese);
        QTest::newRow("CP932 named") << QByteArray("text/html; charset=shift_jis")
                                     << Encoded("Shift_JIS", japanese).repeated(300);
        QTest::newRow("EUC-JP named")
            << QByteArray("text/plain; charset=euc-jp") << Encoded("EUC-JP", japanese);
        QTest::newRow("UTF-16 by its mark")
            << QByteArray() << Encoded("UTF-16LE", japanese).prepend("\xFF\xFE");
        QTest::newRow("invalid UTF-8 named")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("a\xC3(b\xF0\x9F\x98");
    }

    void decoderHandsOnItsText() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        const std::string_view type(contentType.constData(), std::size_t(contentType.size()));
        const std::string_view bytes(body.constData(), std::size_t(body.size()));
        text::TextDecoder alone(type, 1 << 20);
        testing::TextCollector collector;
        text::TextDecoder handing(type, 1 << 20, &collector);
        for (std::size_t at = 0; at < bytes.size(); at += 333) {
            alone.Feed(bytes.substr(at, 333));
            handing.Feed(bytes.substr(at, 333));
        }
        alone.Finish();
        handing.Finish();
        QCOMPARE(handing.Characters(), alone.Characters());
        QCOMPARE(handing.Encoding(), alone.Encoding());
        QCOMPARE(QString::fromStdString(collector.text), alone.Text());
        QVERIFY(!collector.cut);
    }

    // While the encoding is guessed, the text past the body's ASCII start waits
    // for the body's end; beyond what is held, the sink is told it was cut.
    void guessedTextBeyondWhatIsHeld() {
        const QByteArray line = Encoded("Shift_JIS", QString::fromUtf8("日本語の行\n"));
        QByteArray body = "ascii start\n";
        while (std::size_t(body.size()) < text::TextDecoder::kHeldForSink + 4096)
            body += line;
        changes::MarkupLimits limits;
        limits.textBytes = 64u << 20;
        const changes::PageText kept = testing::ExtractText("text/plain", body, 1 << 16, limits);
        QVERIFY(kept.cut);
        QVERIFY(IsUtf8(kept.text));
        // Each line of 11 bytes becomes 16 of UTF-8: the held bytes, no more.
        QVERIFY(kept.text.size() < text::TextDecoder::kHeldForSink * 16 / 11 + 64);
        QVERIFY(
            kept.text.starts_with(QString::fromUtf8("ascii start\n日本語の行\n").toStdString()));
    }
};

QTEST_GUILESS_MAIN(TestPageText)
#include "tst_page_text.moc"
