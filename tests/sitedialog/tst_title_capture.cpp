// The title a test takes from a page's text.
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
        QTest::newRow("blanks and line breaks kept")
            << u"<title>  two\r\nlines  </title>"_s << true << u"  two\r\nlines  "_s;
        QTest::newRow("references not decoded")
            << u"<title>a &amp; b</title>"_s << true << u"a &amp; b"_s;
        QTest::newRow("empty title") << u"<title></title>"_s << true << QString();
        QTest::newRow("tag with attributes is not recognised")
            << u"<title lang=\"ja\">x</title>"_s << false << QString();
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
};

QTEST_GUILESS_MAIN(TestTitleCapture)
#include "tst_title_capture.moc"
