// The schedule of the timed patrols on its own timer, over a clock the test
// moves: the timer only wakes the check, the wall clock decides.
#include "patrol/PatrolSchedule.h"
#include "support/TestServices.h"

#include <QtTest>

using namespace std::chrono_literals;

class TestPatrolSchedule : public QObject {
    Q_OBJECT

private slots:
    void the_timer_runs_a_due_patrol_once_however_far_the_clock_jumped() {
        testing::FixedClock clock;
        int runs = 0;
        patrol::PatrolSchedule* self = nullptr;
        patrol::PatrolSchedule schedule(
            clock, [] { return true; },
            [&] {
                ++runs;
                self->PatrolEnded();
            },
            5ms);
        self = &schedule;
        schedule.SetInterval(30);
        QTest::qWait(30);
        QCOMPARE(runs, 0);
        clock.Advance(3 * 24h);
        QTRY_COMPARE(runs, 1);
        QTest::qWait(30);
        QCOMPARE(runs, 1);
        clock.Advance(30min);
        QTRY_COMPARE(runs, 2);
    }

    void no_interval_no_patrol() {
        testing::FixedClock clock;
        int runs = 0;
        patrol::PatrolSchedule schedule(
            clock, [] { return true; }, [&] { ++runs; }, 5ms);
        schedule.SetInterval(30);
        schedule.SetInterval(0);
        QVERIFY(!schedule.Due());
        clock.Advance(24h);
        schedule.Check();
        QTest::qWait(30);
        QCOMPARE(runs, 0);
    }
};

QTEST_MAIN(TestPatrolSchedule)
#include "tst_patrol_schedule.moc"
