// Conditional requests over a server of the test's own: a page whose latest
// text is kept is asked whether it changed, and a 304 leaves its size, its
// texts and the download file as they were; without kept texts, after a
// failure and by header the request is plain. A server's Retry-After keeps
// the timed patrols from its host, and its rows say until when.
#include "changes/TextCache.h"
#include "main/frmPagol.h"
#include "patrol/frmDisp.h"
#include "support/LoopbackServer.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::LoopbackServer;
using testing::ReadBytes;
using testing::Route;
using testing::WriteBytes;

namespace {

Route Tagged(const std::string& body, const std::string& etag) {
    return Route{
        .headers = {{"Content-Type", "text/html; charset=UTF-8"}}, .body = body, .etag = etag};
}

bool SentCondition(const LoopbackServer& server, const std::string& path) {
    for (const std::string& line : server.RequestHeaders(path)) {
        if (QByteArray::fromStdString(line).toLower().startsWith("if-none-match:")) return true;
    }
    return false;
}

}  // namespace

class TestConditionalRequests : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        server_ =
            std::make_unique<LoopbackServer>(std::vector<std::string>{"127.0.0.1", "127.0.0.2"});
        http_ = std::make_unique<platform::CurlHttp>(
            "Pagolin/test", platform::HttpTimeouts{2000ms, 2000ms, 5000ms});
    }
    void cleanup() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDisp*>(window) != nullptr) delete window;
        }
        ClearServices();
        http_.reset();
        server_.reset();
    }

    void an_unchanged_page_answers_304_and_everything_stands_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("by file") << QByteArray("1");
        QTest::newRow("by text") << QByteArray("2");
    }

    void an_unchanged_page_answers_304_and_everything_stands() {
        QFETCH(QByteArray, mode);
        const std::string body = "<p>the page</p>";  // 8 characters, 15 bytes
        server_->SetRoute("/page", Tagged(body, "\"v1\""));
        const QByteArray size = mode == "1" ? "15" : "8";
        frmPagol& form = StartWith({{"/page", mode, size}}, "interval=30\r\n");
        QVERIFY(!SentCondition(*server_, "/page"));  // nothing kept yet: a plain request
        const changes::StoredTexts texts = Cache().Read(Url("/page"));
        QVERIFY(texts.latest.has_value());
        const QString download = services_->FilePath(u"Temp.dat"_s);
        WriteBytes(download, "what it held");

        server_->ResetFigures();
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(server_->Requests("/page"), 1u);
        QVERIFY(SentCondition(*server_, "/page"));
        QCOMPARE(server_->BodyBytesSent(), 0u);
        QVERIFY(services_->notifications.notices.empty());
        QCOMPARE(form.ListView1->SubItem(1, 4), QString::fromLatin1(size));
        QVERIFY2(form.ListView1->Description(1).contains(u"HTTP 304 Not Modified"_s),
                 qPrintable(form.ListView1->Description(1)));
        QVERIFY(form.ListView1->Description(1).contains(u"今回のサイズ："_s + size));
        QCOMPARE(Cache().Read(Url("/page")), texts);
        QCOMPARE(ReadBytes(download), QByteArray("what it held"));

        // Changed: the whole page comes, with its new validators kept for the next time.
        server_->SetRoute("/page", Tagged("<p>the page, longer</p>", "\"v2\""));
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(services_->notifications.notices.size(), 1u);
        server_->ResetFigures();
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QVERIFY(SentCondition(*server_, "/page"));
        QCOMPARE(server_->BodyBytesSent(), 0u);
    }

    void the_request_is_plain_without_texts_after_a_failure_and_by_header() {
        server_->SetRoute("/a", Tagged("<p>a</p>", "\"a\""));
        server_->SetRoute("/b", Tagged("<p>b</p>", "\"b\""));
        server_->SetRoute("/c", Tagged("<p>c</p>", "\"c\""));
        frmPagol& form =
            StartWith({{"/a", "2", "1"}, {"/b", "2", "1"}, {"/c", "3", "0"}}, "interval=30\r\n");
        // /a's texts are gone; /b fails once.
        QVERIFY(QFile::remove(Cache().FileOf(Url("/a"))));
        server_->SetRoute("/b", Route{.status = 500});
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QVERIFY(!SentCondition(*server_, "/a"));
        QVERIFY(SentCondition(*server_, "/b"));  // still kept from the first patrol
        QVERIFY(!SentCondition(*server_, "/c"));

        server_->SetRoute("/b", Tagged("<p>b</p>", "\"b\""));
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QVERIFY(SentCondition(*server_, "/a"));  // the last answer kept its text again
        QVERIFY(!SentCondition(*server_, "/b"));
        QVERIFY(!SentCondition(*server_, "/c"));
    }

    void retry_after_keeps_the_timed_patrols_from_the_host_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("429") << 429;
        QTest::newRow("503") << 503;
    }

    void retry_after_keeps_the_timed_patrols_from_the_host() {
        QFETCH(int, status);
        server_->SetRoute("/busy", Route{.status = status, .headers = {{"Retry-After", "3600"}}});
        server_->SetRoute("/other", Tagged("<p>o</p>", "\"o\""));
        const std::string busy = server_->Url("/busy", "127.0.0.1");
        const std::string other = server_->Url("/other", "127.0.0.2");
        frmPagol& form = StartWithUrls({{busy, "2", "5"}, {other, "2", "1"}}, "interval=30\r\n");
        // A failure: listed after the changed page, with "×".
        QCOMPARE(form.ResultsWindow()->ListView1->Text(2), u"p1"_s);
        QCOMPARE(form.ResultsWindow()->ListView1->SubItem(2, 4), u"×"_s);
        const QString held = form.ListView1->Description(1);
        QVERIFY2(held.contains(u"まで自動巡回では取得しません"_s), qPrintable(held));
        const QString until =
            services_->clock.moment.addSecs(3600).toLocalTime().toString(u"yyyy/MM/dd H:mm:ss"_s);
        QVERIFY2(held.contains(until), qPrintable(held));

        server_->ResetFigures();
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(server_->Requests("/busy"), 0u);
        QCOMPARE(server_->Requests("/other"), 1u);
        QCOMPARE(form.ListView1->Description(1), held);  // its row still says until when

        // By hand the user asks for every page.
        form.ResultsWindow()->close();
        form.Command5->click();
        QCOMPARE(server_->Requests("/busy"), 1u);

        server_->SetRoute("/busy", Tagged("<p>busy</p>", "\"b\""));
        services_->clock.Advance(61min);
        form.Schedule().Check();
        QCOMPARE(server_->Requests("/busy"), 2u);
    }

    void retry_after_that_says_too_much_is_bounded_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("heldHours");  // 0: not held
        QTest::newRow("a week") << QByteArray("604800") << 24;
        QTest::newRow("digits beyond any number") << QByteArray("99999999999999999999") << 24;
        QTest::newRow("a date an hour on") << QByteArray("Sun, 20 Dec 2026 01:05:03 GMT") << 1;
        QTest::newRow("a date gone by") << QByteArray("Sat, 19 Dec 2026 01:05:03 GMT") << 0;
        QTest::newRow("no number") << QByteArray("soon") << 0;
    }

    void retry_after_that_says_too_much_is_bounded() {
        QFETCH(QByteArray, value);
        QFETCH(int, heldHours);
        server_->SetRoute("/busy",
                          Route{.status = 503, .headers = {{"Retry-After", value.toStdString()}}});
        frmPagol& form = StartWithUrls({{server_->Url("/busy"), "2", "5"}}, "interval=30\r\n");
        const QString description = form.ListView1->Description(1);
        if (heldHours == 0) {
            QVERIFY2(!description.contains(u"自動巡回"_s), qPrintable(description));
            return;
        }
        const QString until = services_->clock.moment.addSecs(heldHours * 3600)
                                  .toLocalTime()
                                  .toString(u"yyyy/MM/dd H:mm:ss"_s);
        QVERIFY2(description.contains(until), qPrintable(description));
    }

private:
    struct Row {
        std::string url;
        QByteArray mode;
        QByteArray size;
    };

    QString Url(const char* path) const { return QString::fromStdString(server_->Url(path)); }

    changes::TextCache Cache() const {
        return changes::TextCache(services_->cacheFolder.path, services_->Dir());
    }

    frmPagol& StartWith(const std::vector<Row>& rows, const QByteArray& past) {
        std::vector<Row> urls;
        for (const Row& row : rows)
            urls.push_back({server_->Url(row.url), row.mode, row.size});
        return StartWithUrls(urls, past);
    }

    frmPagol& StartWithUrls(const std::vector<Row>& rows, const QByteArray& past) {
        QByteArray file = "[List]\r\ncount=" + QByteArray::number(int(rows.size())) + "\r\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QByteArray n = QByteArray::number(int(i + 1));
            file += "name_" + n + "=p" + n + "\r\nurl_" + n + "=" +
                    QByteArray::fromStdString(rows[i].url) + "\r\ncheck_" + n + "=1\r\nmode_" + n +
                    "=" + rows[i].mode + "\r\nsize_" + n + "=" + rows[i].size + "\r\n";
        }
        WriteBytes(services_->IniPath(), file + "[Past]\r\n" + past);
        return Start(http_.get());
    }

    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<platform::CurlHttp> http_;
};

QTEST_MAIN(TestConditionalRequests)
#include "tst_conditional_requests.moc"
