// The ignored lines in the settings file: keyed by address, held exactly
// whatever the code page holds, kept beside sections the file already has,
// and gone with the pages that leave the register.
#include "settings/SettingsLayout.h"
#include "support/TestServices.h"
#include "text/Codepage.h"

#include <QtTest>

using namespace Qt::StringLiterals;

using settings::modIniFile;
using testing::Cp932;
using testing::ReadBytes;
using testing::WriteBytes;

class TestIgnoredLines : public QObject {
    Q_OBJECT

private slots:
    void text_reads_back_exactly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asKey");
        QTest::addColumn<QString>("written");  // empty: not checked
        QTest::newRow("Japanese the code page holds")
            << u"在庫あり ①"_s << false << u"在庫あり ①"_s;
        QTest::newRow("beyond the code page") << u"價格 😀 〜"_s << false << QString();
        QTest::newRow("percent signs and tabs")
            << u"100% off\tnow %41"_s << false << u"100%25 off%09now %2541"_s;
        QTest::newRow("an address as a key") << u"https://Example.com/a?b=1;c=[2]"_s << true
                                             << u"https://%45xample.com/a?b%3D1%3Bc%3D%5B2%5D"_s;
        QTest::newRow("blanks and quotes in a key") << u" \"a b\" "_s << true << QString();
    }
    void text_reads_back_exactly() {
        QFETCH(QString, text);
        QFETCH(bool, asKey);
        QFETCH(QString, written);
        const QString profileText = settings::ToProfileText(text, asKey);
        if (!written.isEmpty()) QCOMPARE(profileText, written);
        QCOMPARE(text::FromAnsi(text::ToAnsi(profileText)), profileText);
        QCOMPARE(settings::FromProfileText(profileText), text);
    }

    // Through the file: every page's rules read back as written, pages apart
    // whose addresses differ only in case; the other sections stay; a file
    // with the section written elsewhere reads; no rules, no key.
    void rules_travel_in_the_file() {
        testing::TestServices s;
        const QByteArray windows =
            "[List]\r\ncount=1\r\nname_1=" + Cp932(u"ページ"_s) + "\r\n[Past]\r\ncheck4=0\r\n";
        WriteBytes(s.IniPath(), windows);
        const modIniFile ini(s.folder, s.profile);
        const QStringList rules{u"更新 10:15:03"_s, u"價格 😀 1,980円"_s, u"a\"b=c"_s};
        QVERIFY(settings::WriteIgnoredLines(ini, u"http://a.example/Page?x=1"_s, rules));
        QVERIFY(settings::WriteIgnoredLines(ini, u"http://a.example/page?x=1"_s, {u"other"_s}));
        const QByteArray file = ReadBytes(s.IniPath());
        QVERIFY2(file.startsWith(windows + "[IgnoredLines]\r\n"), file.constData());
        QCOMPARE(settings::IgnoredLinesOf(ini),
                 (QHash<QString, QStringList>{{u"http://a.example/Page?x=1"_s, rules},
                                              {u"http://a.example/page?x=1"_s, {u"other"_s}}}));

        QVERIFY(settings::WriteIgnoredLines(ini, u"http://a.example/Page?x=1"_s, {}));
        QCOMPARE(settings::IgnoredLinesOf(ini).keys(), QStringList{u"http://a.example/page?x=1"_s});
        {
            const auto batch = ini.BeginWriteBatch();
            settings::KeepIgnoredLinesOf(ini, {u"http://a.example/Page?x=1"_s});
        }
        QCOMPARE(ReadBytes(s.IniPath()), windows + "[IgnoredLines]\r\n");
    }
};

QTEST_GUILESS_MAIN(TestIgnoredLines)
#include "tst_ignored_lines.moc"
