// The real PagolStop on a display of its own: once its message is answered it
// ends, with a status that says whether the option was switched off.
#include "support/ChildProcess.h"
#include "support/FullDisk.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QFileInfo>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::WriteBytes;

class TestPagolStopOnTheDesktop : public QObject {
    Q_OBJECT

private slots:
    void its_status_says_whether_the_option_was_switched_off_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("written") << false << 0 << QByteArray("[Past]\r\ncheck4=0\r\n");
        QTest::newRow("on a full disk") << true << 1 << QByteArray("[Past]\r\ncheck4=1\r\n");
    }

    void its_status_says_whether_the_option_was_switched_off() {
        QFETCH(bool, full);
        QFETCH(int, status);
        QFETCH(QByteArray, after);
        testing::XDisplay display;
        QTemporaryDir dir;
        const QString built = qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/PagolStop";
        // Room for the program and its settings, and no more once filled.
        testing::FullDisk disk(dir.filePath(u"disk"_s), QFileInfo(built).size() + 64 * 1024);
        const QString program = testing::CopyProgramInto(built, disk.Folder());
        WriteBytes(disk.FilePath(u"iniPGL.ini"_s), "[Past]\r\ncheck4=1\r\n");
        if (full) disk.Fill();

        testing::ChildProcess stop(program, {}, display.Environment());
        const std::uint32_t box = display.WaitForWindow("PagolStop", 20s, stop.Pid());
        QVERIFY(box != 0);
        display.XdoTool({u"windowactivate"_s, u"--sync"_s, QString::number(box)});
        display.XdoTool({u"key"_s, u"Return"_s});
        const testing::ChildEnd end = stop.Wait(20s);
        QVERIFY(end.ended);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, status);
        disk.Free();
        QCOMPARE(ReadBytes(disk.FilePath(u"iniPGL.ini"_s)), after);
    }
};

QTEST_GUILESS_MAIN(TestPagolStopOnTheDesktop)
#include "tst_pagolstop_on_the_desktop.moc"
