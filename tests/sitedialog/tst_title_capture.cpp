// The title a test takes from a page's text: the tag rules, and its
// character references decoded and its blanks collapsed as a browser shows them.
#include "sitedialog/TitleCapture.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestTitleCapture : public QObject {
    Q_OBJECT

private slots:
    void the_title_between_the_tags_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("title");
        QTest::newRow("lower case") << u"<html><title>ページ</title>"_s << true << u"ページ"_s;
        QTest::newRow("capitals") << u"<TITLE>Caps</TITLE>"_s << true << u"Caps"_s;
        QTest::newRow("capitals opening, lower closing")
            << u"<TITLE>Mixed</title>"_s << true << u"Mixed"_s;
        QTest::newRow("lower opening wins over an earlier capital one")
            << u"<TITLE>a</TITLE><title>b</title>"_s << true << u"b"_s;
        QTest::newRow("lower closing wins over an earlier capital one")
            << u"<title>a</TITLE>b</title>"_s << true << u"a</TITLE>b"_s;
        QTest::newRow("a title over several lines, as a browser shows it")
            << u"<title>\n  町内会\n  お知らせ一覧\n</title>"_s << true << u"町内会 お知らせ一覧"_s;
        QTest::newRow("every ASCII blank collapsed, other spaces kept")
            << u"<title>\t\f two \r\n\r\n lines\u00a0\u3000 </title>"_s << true
            << u"two lines\u00a0\u3000"_s;
        QTest::newRow("blanks that references spell collapse too")
            << u"<title>a&#32;&#10; b&nbsp;</title>"_s << true << u"a b\u00a0"_s;
        QTest::newRow("only blanks") << u"<title> \r\n </title>"_s << true << QString();
        QTest::newRow("references decoded")
            << u"<title>a &amp; b &lt;i&gt;</title>"_s << true << u"a & b <i>"_s;
        QTest::newRow("a reference spelling a closing tag does not end the title")
            << u"<title>a&lt;/title&gt;b</title>"_s << true << u"a</title>b"_s;
        QTest::newRow("empty title") << u"<title></title>"_s << true << QString();
        QTest::newRow("a tag with attributes")
            << u"<title lang=\"ja\">町内会</title>"_s << true << u"町内会"_s;
        QTest::newRow("capitals with attributes, a line break before them")
            << u"<TITLE\n id=t>Caps</TITLE>"_s << true << u"Caps"_s;
        QTest::newRow("lower with attributes wins over an earlier capital one")
            << u"<TITLE>a</TITLE><title dir=ltr>b</title>"_s << true << u"b"_s;
        QTest::newRow("another element whose name begins so is no title")
            << u"<titles>x</titles><title>y</title>"_s << true << u"y"_s;
        QTest::newRow("an opening tag that never ends")
            << u"<title lang=ja </title>"_s << false << QString();
        QTest::newRow("closing tag inside a long opening tag")
            << u"<title a=\"</title>\">x"_s << false << QString();
        QTest::newRow("other capitals are not recognised")
            << u"<Title>x</Title>"_s << false << QString();
        QTest::newRow("no closing tag") << u"<title>x"_s << false << QString();
        QTest::newRow("no opening tag") << u"x</title>"_s << false << QString();
        QTest::newRow("closing tag inside the opening one's span")
            << u"</title><title>x"_s << false << QString();
        QTest::newRow("closing tag at 32767")
            << u"<title>"_s + QString(32759, u'a') + u"</title>"_s << true << QString(32759, u'a');
        QTest::newRow("closing tag beyond 32767")
            << u"<title>"_s + QString(32760, u'a') + u"</title>"_s << false << QString();
    }

    void the_title_between_the_tags() {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QFETCH(QString, title);
        const std::optional<QString> captured = sitedialog::CapturedTitle(text);
        QCOMPARE(captured.has_value(), taken);
        if (taken) QCOMPARE(*captured, title);
    }

    void references_decoded_as_a_browser_does_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("amp, lt, gt, quot, apos")
            << u"&amp; &lt; &gt; &quot; &apos;"_s << u"& < > \" '"_s;
        QTest::newRow("decimal") << u"&#12354;&#65;"_s << u"あA"_s;
        QTest::newRow("hexadecimal, either case")
            << u"&#x3042;&#X3044;&#x1F600;"_s << u"あい\U0001F600"_s;
        QTest::newRow("named references of HTML")
            << u"&hearts;&nbsp;&copy;&CounterClockwiseContourIntegral;&Afr;&NotEqualTilde;"_s
            << u"♥\u00a0©∳\U0001D504≂\u0338"_s;
        QTest::newRow("old names without the semicolon")
            << u"&amp &copy2026 &notit;"_s << u"& ©2026 ¬it;"_s;
        QTest::newRow("names that need their semicolon")
            << u"&hearts &hellip"_s << u"&hearts &hellip"_s;
        QTest::newRow("unknown names and lone ampersands stay")
            << u"&bogus; & && &#; &#x; a&b"_s << u"&bogus; & && &#; &#x; a&b"_s;
        QTest::newRow("numbers a browser replaces")
            << u"&#0;&#128;&#x9F;&#xD800;&#x110000;"_s << u"\ufffd€Ÿ\ufffd\ufffd"_s;
        QTest::newRow("numbers without the semicolon") << u"&#65B &#x42"_s << u"AB B"_s;
        QTest::newRow("references to blanks") << u"a&#32;b&#x9;c&#10;"_s << u"a b\tc\n"_s;
        QTest::newRow("references back to back") << u"&amp;amp;&lt&gt;"_s << u"&amp;<>"_s;
        QTest::newRow("line breaks, blanks, controls and NULs stay")
            << u"\r\n  a\u0001\u000b\u0000&amp;\r\u0080\ufdd0\t"_s
            << u"\r\n  a\u0001\u000b\u0000&\r\u0080\ufdd0\t"_s;
        QTest::newRow("no reference") << u"ページ <b>"_s << u"ページ <b>"_s;
    }

    void references_decoded_as_a_browser_does() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(sitedialog::DecodeCharacterReferences(text), shown);
    }
};

QTEST_GUILESS_MAIN(TestTitleCapture)
#include "tst_title_capture.moc"
