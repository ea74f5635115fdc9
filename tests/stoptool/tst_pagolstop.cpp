// PagolStop: one write of check4 = 0 in the settings file beside it, one
// message, and the end.
#include "stoptool/frmPagolStop.h"
#include "support/AsUser.h"
#include "support/FullDisk.h"
#include "support/TestServices.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using testing::ReadBytes;
using testing::WriteBytes;

class TestPagolStop : public QObject {
    Q_OBJECT

private slots:
    void clears_the_option_and_changes_nothing_else_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("set")
            << QByteArray("[Pos]\r\nleft=1\r\n[Past]\r\nCheck4 = 1\r\nlabel10=x\r\n")
            << QByteArray("[Pos]\r\nleft=1\r\n[Past]\r\nCheck4=0\r\nlabel10=x\r\n");
        QTest::newRow("already clear")
            << QByteArray("[Past]\ncheck4=0\n") << QByteArray("[Past]\ncheck4=0\n");
        QTest::newRow("missing key") << QByteArray("[Past]\r\ncheck2=1\r\n[List]\r\n")
                                     << QByteArray("[Past]\r\ncheck2=1\r\ncheck4=0\r\n[List]\r\n");
        QTest::newRow("no file") << QByteArray() << QByteArray("[Past]\r\ncheck4=0\r\n");
    }

    void clears_the_option_and_changes_nothing_else() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testing::TestServices s;
        if (!before.isEmpty()) WriteBytes(s.IniPath(), before);
        const settings::modIniFile ini(s.folder, s.profile);
        frmPagolStop form(ini, s.messages);
        form.Form_Load();
        QCOMPARE(ReadBytes(s.IniPath()), after);
        QCOMPARE(s.messages.shown, QStringList{u"終了しなくなりました。\r\n設定変更可能です。"_s});
        QVERIFY(form.Changed());
        QVERIFY(!form.isVisible());
        QCOMPARE(form.windowTitle(), u"設定変更"_s);
    }

    void an_unwritable_file_says_the_option_could_not_be_changed_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing folder") << u"missing folder"_s;
        QTest::newRow("read-only file") << u"read-only file"_s;
        QTest::newRow("full disk") << u"full disk"_s;
    }

    void an_unwritable_file_says_the_option_could_not_be_changed() {
        QFETCH(QString, kind);
        testing::TestServices s;
        testing::FullDisk disk(s.FilePath(u"disk"_s));
        s.folder.SetPath(kind == u"full disk" ? disk.Folder() : s.Dir());
        const QString file = kind == u"full disk" ? disk.FilePath(u"iniPGL.ini"_s) : s.IniPath();
        const QByteArray before = "[Past]\r\ncheck4=1\r\n";
        WriteBytes(file, before);
        if (kind == u"read-only file") {
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
        }
        if (kind == u"missing folder") s.folder.SetPath(s.FilePath(u"missing folder"_s));
        if (kind == u"full disk") disk.Fill();
        const auto stop = [&] {
            const settings::modIniFile ini(s.folder, s.profile);
            frmPagolStop form(ini, s.messages);
            form.Form_Load();
            QCOMPARE(s.messages.shown,
                     QStringList{u"「更新が無ければ終了」を解除できませんでした。\r\n"
                                 u"設定ファイル「iniPGL.ini」に書き込めませんでした。\r\n"
                                 u"ディスクの空きと書き込みの権限を確かめてください。"_s});
            QVERIFY(!form.Changed());
        };
        // Root may write any file: the permissions are a user's matter.
        if (kind == u"full disk") {
            stop();
        } else {
            QVERIFY(testing::PassesAsUser(stop, {s.Dir(), s.IniPath()}));
        }
        disk.Free();
        QCOMPARE(ReadBytes(file), before);
    }

    // The real program writes the file in its own folder and nowhere else.
    void the_program_writes_beside_itself() {
        testing::TestServices own;
        testing::TestServices pagolins;
        const QByteArray settings = "[Past]\r\ncheck4=1\r\n";
        WriteBytes(own.IniPath(), settings);
        WriteBytes(pagolins.IniPath(), settings);
        const QString program = own.FilePath(u"PagolStop"_s);
        QVERIFY(QFile::copy(qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/PagolStop", program));

        QProcess stop;
        stop.setWorkingDirectory(pagolins.Dir());
        stop.start(program, {});
        QVERIFY(stop.waitForStarted());
        // It then waits for the OK of its message, which no one here gives.
        QTRY_COMPARE_WITH_TIMEOUT(ReadBytes(own.IniPath()), QByteArray("[Past]\r\ncheck4=0\r\n"),
                                  20000);
        stop.kill();
        stop.waitForFinished();
        QCOMPARE(ReadBytes(pagolins.IniPath()), settings);
    }
};

QTEST_MAIN(TestPagolStop)
#include "tst_pagolstop.moc"
