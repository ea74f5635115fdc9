// The settings file beside the program: its path, and Japanese text in the
// file's code page.
#include "settings/modIniFile.h"
#include "support/AsUser.h"
#include "support/TestServices.h"

#include <QDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using settings::modIniFile;
using testing::Cp932;
using testing::FixedProgramFolder;
using testing::ReadBytes;
using testing::WriteBytes;

class TestModIniFile : public QObject {
    Q_OBJECT

private slots:
    void path_is_the_program_folder_and_the_file_name_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("folder") << "/opt/pagolin"
                                << "/opt/pagolin/iniPGL.ini";
        QTest::newRow("root") << "/"
                              << "/iniPGL.ini";
        QTest::newRow("Japanese folder") << "/home/ユーザー/巡回"
                                         << "/home/ユーザー/巡回/iniPGL.ini";
    }

    void path_is_the_program_folder_and_the_file_name() {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        FixedProgramFolder programFolder(folder);
        settings::PrivateProfile profile;
        QCOMPARE(modIniFile(programFolder, profile).IniFilePath(), path);
    }

    void japanese_names_go_to_the_file_in_cp932_and_come_back() {
        testing::TestServices s;
        const modIniFile ini(s.folder, s.profile);
        const QString name = u"ヤフー・ニュース ～速報～ ①"_s;
        ini.IniWriteString("List", "name_1", name);
        QCOMPARE(ReadBytes(s.IniPath()), "[List]\r\nname_1=" + Cp932(name) + "\r\n");
        QVERIFY(Cp932(name).size() < name.toUtf8().size());
        QCOMPARE(ini.IniReadString("List", "name_1", ""), name);
    }

    void a_file_written_on_windows_is_read() {
        testing::TestServices s;
        // Bytes as Windows writes them: Shift_JIS text, CRLF, other letter cases.
        WriteBytes(s.IniPath(), "[LIST]\r\nCount=1\r\nName_1=\x83\x79\x81\x5b\x83\x57\r\n");
        const modIniFile ini(s.folder, s.profile);
        QCOMPARE(ini.IniReadInt("List", "count", 0), 1);
        QCOMPARE(ini.IniReadString("List", "name_1", ""), u"ページ"_s);
    }

    // What the code page cannot hold is kept as a numeric character reference,
    // which the Windows version shows as plain text and this one reads back;
    // an "&" that would read as one is kept as a reference itself.
    void characters_the_code_page_lacks_come_back_whole_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("back");
        const QString christmas = u"🎄 クリスマス会 ─ 한국어"_s;
        QTest::newRow("emoji and hangul")
            << christmas
            << "&#x1F384; " + testing::Cp932(u"クリスマス会 ─ "_s) + "&#xD55C;&#xAD6D;&#xC5B4;"
            << christmas;
        QTest::newRow("an ampersand")
            << u"Q&A &# &#x;"_s << QByteArray("Q&A &# &#x;") << u"Q&A &# &#x;"_s;
        QTest::newRow("a reference of a character the code page holds")
            << u"&#x41;"_s << QByteArray("&#x41;") << u"&#x41;"_s;
        QTest::newRow("a reference as text")
            << u"&#x1f384;"_s << QByteArray("&#x26;#x1f384;") << u"&#x1f384;"_s;
        QTest::newRow("a reference of an ampersand as text")
            << u"&#x26;"_s << QByteArray("&#x26;#x26;") << u"&#x26;"_s;
        // As the Windows conversion takes it: the look-alike the code page holds.
        QTest::newRow("a character held as another")
            << u"春〜夏"_s << testing::Cp932(u"春～夏"_s) << u"春～夏"_s;
    }

    void characters_the_code_page_lacks_come_back_whole() {
        QFETCH(QString, value);
        QFETCH(QByteArray, stored);
        QFETCH(QString, back);
        testing::TestServices s;
        const modIniFile ini(s.folder, s.profile);
        QVERIFY(ini.IniWriteString("List", "name_1", value));
        QCOMPARE(ReadBytes(s.IniPath()), "[List]\r\nname_1=" + stored + "\r\n");
        QCOMPARE(ini.IniReadString("List", "name_1", ""), back);
    }

    void bytes_that_are_no_cp932_text_read_as_replacement_characters() {
        testing::TestServices s;
        WriteBytes(s.IniPath(), "[A]\r\nk=x\x82\r\nj=\xff\xffy\r\n");
        const modIniFile ini(s.folder, s.profile);
        QCOMPARE(ini.IniReadString("A", "k", ""), u"x\uFFFD"_s);
        QCOMPARE(ini.IniReadString("A", "j", ""), u"\uFFFD\uFFFDy"_s);
    }

    void long_values_are_cut_to_255_bytes_never_inside_a_character() {
        testing::TestServices s;
        const modIniFile ini(s.folder, s.profile);
        const QString url = u"http://example.com/"_s + QString(281, u'x');
        ini.IniWriteString("List", "url_1", url);
        QCOMPARE(ini.IniReadString("List", "url_1", ""), url.left(255));
        // The file keeps the whole value.
        QVERIFY(ReadBytes(s.IniPath()).contains(url.toLatin1()));

        // "a" and 200 two-byte characters: 254 bytes fit, the next character does not.
        const QString japanese = u"a"_s + QString(200, u'巡');
        ini.IniWriteString("List", "name_1", japanese);
        QCOMPARE(ini.IniReadString("List", "name_1", ""), japanese.left(128));
    }

    void read_int_default_only_when_missing() {
        testing::TestServices s;
        const modIniFile ini(s.folder, s.profile);
        QCOMPARE(ini.IniReadInt("Pos", "left", 4000), 4000);
        ini.IniWriteString("Pos", "left", "");
        QCOMPARE(ini.IniReadInt("Pos", "left", 4000), 0);
        ini.IniWriteString("Pos", "left", "-1200");
        QCOMPARE(ini.IniReadInt("POS", "Left", 4000), -1200);
    }

    // Its name came from bytes that are no UTF-8: the text names another folder, whose file
    // must be neither read nor written.
    void a_folder_whose_name_is_no_text_keeps_nothing_elsewhere() {
        testing::TestServices s;
        const QByteArray file = "[Past]\r\ncheck4=1\r\n";
        WriteBytes(s.IniPath(), file);
        s.folder.exact = false;
        const modIniFile ini(s.folder, s.profile);
        QCOMPARE(ini.IniFilePath(), QString());
        QCOMPARE(ini.IniReadInt("Past", "check4", 7), 7);
        QVERIFY(!ini.IniWriteString("Past", "check4", "0"));
        {
            auto batch = ini.BeginWriteBatch();
            ini.IniWriteString("List", "count", "0");
            QVERIFY(!batch.Commit());
        }
        QCOMPARE(ReadBytes(s.IniPath()), file);
        QCOMPARE(QDir(s.Dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"iniPGL.ini"});
    }

    void a_start_says_once_when_the_settings_cannot_be_kept_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("said");
        QTest::newRow("no file yet") << "none" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("a read-only file") << "read-only file" << true;
        QTest::newRow("a read-only folder, no file yet") << "read-only folder" << true;
        QTest::newRow("a file in a read-only folder") << "file in read-only folder" << true;
        QTest::newRow("a folder in the file's place") << "folder as file" << true;
        QTest::newRow("no folder") << "no folder" << true;
        QTest::newRow("a folder whose name is no text") << "inexact" << true;
    }

    void a_start_says_once_when_the_settings_cannot_be_kept() {
        QFETCH(QString, kind);
        QFETCH(bool, said);
        testing::TestServices s;
        const QByteArray file = "[Past]\r\ncheck4=1\r\n";
        if (kind.startsWith("file") || kind == "read-only file") WriteBytes(s.IniPath(), file);
        if (kind == "read-only file") QVERIFY(::chmod(QFile::encodeName(s.IniPath()), 0444) == 0);
        if (kind == "folder as file") QVERIFY(QDir(s.Dir()).mkdir("iniPGL.ini"));
        if (kind == "no folder") s.folder.SetPath(s.FilePath("missing"));
        if (kind == "inexact") s.folder.exact = false;
        QStringList owned{s.Dir()};
        if (QFileInfo::exists(s.IniPath())) owned << s.IniPath();
        if (kind.contains("read-only folder")) {
            QVERIFY(::chmod(QFile::encodeName(s.Dir()), 0555) == 0);
        }
        const QStringList before = QDir(s.Dir()).entryList(QDir::AllEntries | QDir::Hidden);

        QVERIFY(testing::PassesAsUser(
            [&] {
                const modIniFile ini(s.folder, s.profile);
                testing::RecordingMessageBoxes messages;
                settings::SayWhenSettingsCannotBeKept(ini, messages);
                QCOMPARE(messages.shown,
                         said ? QStringList{u"設定ファイル「iniPGL.ini」に書き込めません。\r\n"
                                            u"登録内容は保存されません。"_s}
                              : QStringList());
                // Whether a write is kept is what the check foretold.
                QCOMPARE(ini.IniWriteString("Past", "check2", "1"), !said);
            },
            owned));
        QVERIFY(::chmod(QFile::encodeName(s.Dir()), 0700) == 0);
        if (said && QFileInfo(s.IniPath()).isFile()) QCOMPARE(ReadBytes(s.IniPath()), file);
        if (said) {
            QCOMPARE(QDir(s.Dir()).entryList(QDir::AllEntries | QDir::Hidden), before);
        }
    }

    void fit_int16_falls_back_outside_its_range_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("inside") << 2200 << 2200;
        QTest::newRow("lowest") << -32768 << -32768;
        QTest::newRow("highest") << 32767 << 32767;
        QTest::newRow("above") << 40000 << 7;
        QTest::newRow("below") << -32769 << 7;
    }

    void fit_int16_falls_back_outside_its_range() {
        QFETCH(int, value);
        QFETCH(int, expected);
        QCOMPARE(settings::FitInt16(value, 7), expected);
    }
};

QTEST_GUILESS_MAIN(TestModIniFile)
#include "tst_modinifile.moc"
