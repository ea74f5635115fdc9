// One running instance per program file; the next start after it ends is free.
#include "platform/SingleInstance.h"

#include <QtTest>

using namespace Qt::StringLiterals;

using platform::ProgramFileInstance;

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void a_second_instance_of_the_same_file_is_told_apart() {
        const QString file = u"/opt/test-%1/Pagolin"_s.arg(QCoreApplication::applicationPid());
        auto first = std::make_unique<ProgramFileInstance>(file);
        QVERIFY(!first->AnotherInstanceRuns());
        QVERIFY(!first->AnotherInstanceRuns());  // asking again does not count itself

        ProgramFileInstance second(file);
        QVERIFY(second.AnotherInstanceRuns());
        ProgramFileInstance elsewhere(file + u"-copy"_s);
        QVERIFY(!elsewhere.AnotherInstanceRuns());

        first.reset();
        ProgramFileInstance third(file);
        QVERIFY(!third.AnotherInstanceRuns());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
