// The child-process runner the benchmarks stand on: the environment the child
// really sees, and how its end is reported.
#include "support/ChildProcess.h"

#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using testing::ChildProcess;

class TestChildProcess : public QObject {
    Q_OBJECT

private slots:
    void environment_data();
    void environment();
    void end();
};

// The values of NAME in the block the child was started with, in order: the
// one the child's getenv finds is the first.
QStringList ValuesIn(pid_t pid, const QString& name) {
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("(unreadable)")};
    QStringList values;
    for (const QByteArray& entry : file.readAll().split('\0')) {
        if (entry.startsWith(name.toUtf8() + '='))
            values.push_back(QString::fromUtf8(entry.mid(name.size() + 1)));
    }
    return values;
}

// Until the child has run execve, /proc shows the block it inherited with the
// fork: wait for the new program's command line.
bool Execed(pid_t pid, const QByteArray& program) {
    for (int tries = 0; tries < 1000; ++tries) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (file.open(QIODevice::ReadOnly) && file.readAll().startsWith(program + '\0'))
            return true;
        QTest::qSleep(10);
    }
    return false;
}

void TestChildProcess::environment_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("untouched");  // a default that must stay as it is

    QTest::newRow("no extra entry")
        << QString() << QString() << QString() << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    QTest::newRow("an extra variable beside the defaults")
        << QStringLiteral("PAGOLIN_EXTRA") << QStringLiteral("1") << QStringLiteral("1")
        << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    QTest::newRow("an extra entry overrides a default")
        << QStringLiteral("QT_QPA_PLATFORM") << QStringLiteral("xcb") << QStringLiteral("xcb")
        << QStringLiteral("no_proxy=*");
    QTest::newRow("an extra entry overrides the parent's")
        << QStringLiteral("HOME") << QStringLiteral("/nonexistent/home")
        << QStringLiteral("/nonexistent/home") << QStringLiteral("NO_PROXY=*");
}

void TestChildProcess::environment() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, seen);
    QFETCH(QString, untouched);
    ChildProcess::Environment extra;
    if (!name.isEmpty()) extra.emplace_back(name.toStdString(), value.toStdString());
    ChildProcess child(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, extra);
    QVERIFY(Execed(child.Pid(), "/bin/sleep"));
    if (!name.isEmpty()) QCOMPARE(ValuesIn(child.Pid(), name), QStringList{seen});
    const QStringList defaultEntry = untouched.split(u'=');
    QCOMPARE(ValuesIn(child.Pid(), defaultEntry[0]), QStringList{defaultEntry[1]});
}

void TestChildProcess::end() {
    ChildProcess exits(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")});
    const testing::ChildEnd exited = exits.Wait(30s);
    QVERIFY(exited.ended && exited.exited);
    QCOMPARE(exited.exitCode, 3);

    ChildProcess sleeps(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    QVERIFY(!sleeps.Wait(50ms).ended);
    QVERIFY(sleeps.ResidentMiB() > 0);
    sleeps.Signal(SIGTERM);
    const testing::ChildEnd killed = sleeps.Wait(30s);
    QVERIFY(killed.ended && !killed.exited);
    QCOMPARE(killed.signal, SIGTERM);
    QCOMPARE(sleeps.ResidentMiB(), 0.0);
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_child_process.moc"
