// The text work off the threads that must answer: a page's text built on the
// workers from pieces handed from another thread is the text the builder makes
// there; a stopped job gives none and takes nothing more; what a job takes is
// bounded whatever the body; a way back to a window that has gone posts nothing.
#include "PageTextSupport.h"
#include "changes/TextWork.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

QByteArray Page() {
    QByteArray body = "<!DOCTYPE html><title>t</title><body><table><tr><td>a<td>b</table>";
    for (int i = 0; i < 3000; ++i)
        body += "<div class=x><p>line " + QByteArray::number(i) + " <b>bold</b></div>\n";
    return body;
}

}  // namespace

class TestTextWork : public QObject {
    Q_OBJECT

private slots:
    void piecesFromAnotherThreadBuildTheBuildersText() {
        const QByteArray body = Page();
        changes::TextJob job("text/html");
        // The transfer thread's part: pieces, never waiting for the parser.
        std::thread transfer([&] {
            for (qsizetype at = 0; at < body.size(); at += 1000) {
                job.Take(std::string_view(body.constData() + at, std::size_t(std::min<qsizetype>(
                                                                     1000, body.size() - at))));
            }
        });
        transfer.join();
        const std::optional<changes::PageText> text = job.FinishWhileEventsRun();
        QVERIFY(text);
        QCOMPARE(*text, testing::ExtractText("text/html", body));
        QVERIFY(text->text.starts_with("a b\nline 0 bold\n"));
    }

    // A stopped patrol stops its text work: the job takes nothing more (its
    // decoder stops handing it text) and finishes with no text.
    void aStoppedJobGivesNoText() {
        changes::TextJob job("text/html");
        job.Take("<p>one</p>");
        job.Stop();
        QVERIFY(job.Full());
        job.Take("<p>two</p>");
        QCOMPARE(job.FinishWhileEventsRun(), std::nullopt);
    }

    // However far the workers lag, a job holds no more than the builder would
    // work on: past it the sink is full and the text cut.
    void aJobTakesAtMostItsBound() {
        changes::TextWorkers workers(1);
        // The one worker is busy elsewhere until the body has been handed.
        std::atomic<bool> release{false};
        workers.Post([&] {
            while (!release.load())
                std::this_thread::yield();
        });
        changes::TextJob job("text/plain", workers);
        const std::string piece(1 << 20, 'a');
        int handed = 0;
        while (!job.Full() && handed < 64) {
            job.Take(piece);
            ++handed;
        }
        QCOMPARE(handed, int(changes::TextJob::kMostHanded / piece.size()) + 1);
        release = true;
        const std::optional<changes::PageText> text = job.FinishWhileEventsRun();
        QVERIFY(text && text->cut);
        QCOMPARE(text->text.size(), changes::kMaxTextBytes);
    }

    // A job dropped before its body ended stops; the pool finishes what it runs.
    void aJobDroppedUnfinishedStops() {
        std::atomic<int> ran{0};
        {
            changes::TextWorkers workers(2);
            {
                changes::TextJob job("text/html", workers);
                job.Take(Page().toStdString());
            }
            workers.Post([&] { ++ran; });
        }
        QCOMPARE(ran.load(), 1);
    }

    void aWayBackToAnObjectThatWentPostsNothing() {
        bool called = false;
        auto context = std::make_unique<QObject>();
        const changes::ReturnTo back(context.get());
        back.Post([&] { called = true; });
        context.reset();  // before the call came
        back.Post([&] { called = true; });
        QCoreApplication::processEvents();
        QVERIFY(!called);

        QObject alive;
        const changes::ReturnTo toAlive(&alive);
        std::thread worker([&] { toAlive.Post([&] { called = true; }); });
        worker.join();
        QTRY_VERIFY(called);
    }
};

QTEST_GUILESS_MAIN(TestTextWork)
#include "tst_text_work.moc"
