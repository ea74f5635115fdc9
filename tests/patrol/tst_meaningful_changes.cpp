// What the patrol calls a change, through real patrols over a server of the
// test's own: a page is accepted after one patrol, then served otherwise
// (markup, scripts, comments, tokens, indentation, text of the same size, a
// body of no text, each kind of failure and its return), and the next patrol
// must say what the table says. Then what the windows make of a failure and of
// a size that moved under the same text.
#include "changes/ChangeView.h"
#include "changes/TextCache.h"
#include "main/frmPagol.h"
#include "patrol/Patrol.h"
#include "results/ResultRows.h"
#include "results/RowDescription.h"
#include "settings/SettingsLayout.h"
#include "support/LoopbackServer.h"
#include "support/MainWindowTest.h"
#include "support/RegisterHost.h"
#include "support/TestCertificates.h"
#include "support/TestServices.h"

#include <QMenu>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using changes::Verdict;
using patrol::PatrolReport;
using patrol::ResultEntry;
using testing::Cp932;
using testing::LoopbackServer;
using testing::ReadBytes;
using testing::Route;
using testing::WriteBytes;

Q_DECLARE_METATYPE(changes::Verdict)

namespace {

enum class Failing {
    ServiceUnavailable,
    NotFound,
    Refused,
    TimedOut,
    TooLarge,
    CertificateNotVerified,
    NotMeasured,
};

Route Page(const QByteArray& type, const QByteArray& body) {
    return Route{.headers = {{"Content-Type", type.toStdString()}}, .body = body.toStdString()};
}

// Chooses the item of the row menu once it is open.
void ChooseFromMenu(const QString& item) {
    QTimer::singleShot(0, [item] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == item) menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

// A right-click on a row of a list, as the list receives it.
void RightClickRow(widgets::ReportList& list, int row) {
    const QPoint at = list.visualRect(list.model()->index(row - 1, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
}

const QByteArray kHtml = "text/html; charset=UTF-8";
const QByteArray kShiftJis = "text/html; charset=Shift_JIS";

}  // namespace

class TestMeaningfulChanges : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        http_ = std::make_unique<platform::CurlHttp>(
            "Pagolin/test", platform::HttpTimeouts{2000ms, 700ms, 5000ms}, Trusting());
        host_ = std::make_unique<testing::RegisterHost>();
    }
    void cleanup() {
        host_.reset();
        ClearServices();
        http_.reset();
    }

    void the_next_patrol_says_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<Verdict>("verdict");
        const QByteArray shop = "<h1>Shop</h1><p>Price 1,980 yen</p>";
        QTest::newRow("markup only") << "1" << kHtml << shop
                                     << QByteArray(
                                            "<h1 class=\"title big\">Shop</h1>\n<p id=\"p\">"
                                            "<span>Price</span> <b>1,980</b> yen</p>")
                                     << Verdict::SameText;
        QTest::newRow("a form token of another length")
            << "1" << kHtml << "<form><input type=hidden name=t value=a1b2>" + shop + "</form>"
            << "<form><input type=hidden name=t value=f00dfeedc0ffee99>" + shop + "</form>"
            << Verdict::SameText;
        QTest::newRow("cache-busting addresses")
            << "1" << kHtml << "<img src=\"logo.png?v=1\">" + shop
            << "<img src=\"logo.png?v=20270101\"><link href=\"a.css?v=9\">" + shop
            << Verdict::SameText;
        QTest::newRow("script only")
            << "2" << kHtml << "<script>var n = 1;</script>" + shop
            << "<script>var n = 12345; track(n);</script>" + shop << Verdict::SameText;
        QTest::newRow("comment only")
            << "1" << kHtml << "<!-- built 1 -->" + shop
            << "<!-- built 2027-01-01 05:00 by ci -->" + shop << Verdict::SameText;
        QTest::newRow("indentation") << "1" << kHtml << shop
                                     << QByteArray(
                                            "\n  <h1>\n    Shop\n  </h1>\n  <p>\n    Price  "
                                            "1,980   yen\n  </p>\n")
                                     << Verdict::SameText;
        QTest::newRow("full-width digits as plain ones")
            << "1" << kHtml << QByteArray("<p>Price １，９８０ yen</p>")
            << QByteArray("<p>Price 1,980 yen</p>") << Verdict::SameText;
        QTest::newRow("a link's query in Shift_JIS")
            << "1" << kShiftJis << Cp932(u"<p><a href=\"/item?id=1\">在庫あり</a></p>"_s)
            << Cp932(u"<p><a href=\"/item?id=20&amp;from=top\">在庫あり</a></p>"_s)
            << Verdict::SameText;
        QTest::newRow("unchanged") << "2" << kHtml << shop << shop << Verdict::Unchanged;
        QTest::newRow("a price of the same size, UTF-8")
            << "2" << kHtml << QByteArray("<p>価格 1,980円</p>")
            << QByteArray("<p>価格 1,780円</p>") << Verdict::Changed;
        QTest::newRow("stock of the same size, Shift_JIS")
            << "1" << kShiftJis << Cp932(u"<p>在庫あり</p>"_s) << Cp932(u"<p>在庫なし</p>"_s)
            << Verdict::Changed;
        QTest::newRow("a time of the same size")
            << "2" << kHtml << QByteArray("<p>10:15:03</p>") << QByteArray("<p>10:20:47</p>")
            << Verdict::Changed;
        QTest::newRow("text and size changed")
            << "2" << kHtml << shop << shop + "<p>Sold out</p>" << Verdict::Changed;
        // A body of no text keeps the size rule.
        const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        QTest::newRow("an image of another size") << "1" << QByteArray("image/png") << png
                                                  << png + QByteArray(4, '\0') << Verdict::Changed;
        QTest::newRow("an image of the same size")
            << "1" << QByteArray("image/png") << png << QByteArray(png).replace("IHDR", "IDAT")
            << Verdict::Unchanged;
        QTest::newRow("by header")
            << "3" << kHtml << shop << shop + "<p>more</p>" << Verdict::Changed;
    }
    void the_next_patrol_says() {
        QFETCH(QString, mode);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(Verdict, verdict);
        LoopbackServer server;
        server.SetRoute("/page", Page(type, before));
        const QString url = QString::fromStdString(server.Url("/page"));
        AddRow(url, mode);
        AcceptFirstPatrol();

        server.SetRoute("/page", Page(type, after));
        const PatrolReport report = RunPatrol(*http_);
        QCOMPARE(report.measured.size(), std::size_t{1});
        QCOMPARE(report.measured[0].verdict, verdict);
        QCOMPARE(report.entries.size(), std::size_t{verdict == Verdict::Changed ? 1u : 0u});
        QCOMPARE(report.ending, verdict == Verdict::Changed ? PatrolReport::Ending::Results
                                                            : PatrolReport::Ending::NothingNew);
        if (verdict == Verdict::SameText)
            QVERIFY(report.measured[0].size != report.measured[0].storedSize);
    }

    // A page that fails is listed as failed, stores nothing and keeps its
    // accepted text; failing again it is listed again; answering again with
    // its accepted text it is not listed.
    void a_failure_is_no_change_data() {
        QTest::addColumn<Failing>("failing");
        QTest::addColumn<QString>("words");
        QTest::newRow("503") << Failing::ServiceUnavailable << u"HTTP 503"_s;
        QTest::newRow("404") << Failing::NotFound << u"HTTP 404"_s;
        QTest::newRow("refused") << Failing::Refused << u"接続を拒否されました"_s;
        QTest::newRow("no answer") << Failing::TimedOut << u"制限時間内に応答がありませんでした"_s;
        QTest::newRow("too large") << Failing::TooLarge << u"ページが大きすぎます"_s;
        QTest::newRow("certificate")
            << Failing::CertificateNotVerified << u"証明書を検証できませんでした"_s;
        QTest::newRow("not measured") << Failing::NotMeasured << u"測定対象外のアドレスです"_s;
    }
    void a_failure_is_no_change() {
        QFETCH(Failing, failing);
        QFETCH(QString, words);
        const Route good = Page(kHtml, "<p>the accepted words</p>");
        std::unique_ptr<LoopbackServer> server = failing == Failing::CertificateNotVerified
                                                     ? std::make_unique<LoopbackServer>(TlsOf())
                                                     : std::make_unique<LoopbackServer>();
        const std::uint16_t port = server->Port();
        server->SetRoute("/page", good);
        const QString url = QString::fromStdString(server->Url("/page"));
        AddRow(url, u"2"_s);
        const std::int32_t size = AcceptFirstPatrol();
        const changes::StoredTexts accepted = Cache().Read(url);
        QVERIFY(accepted.accepted);

        // The system's own store, whatever the environment running the tests says.
        platform::CurlHttp untrusting("Pagolin/test", {2000ms, 700ms, 5000ms},
                                      {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"});
        platform::Http& failingHttp =
            failing == Failing::CertificateNotVerified ? untrusting : *http_;
        switch (failing) {
            case Failing::ServiceUnavailable:
                server->SetRoute("/page", Route{.status = 503, .body = "busy"});
                break;
            case Failing::NotFound:
                server->SetRoute("/page", Route{.status = 404, .body = "gone"});
                break;
            case Failing::Refused:
                server.reset();
                break;
            case Failing::TimedOut:
                server->SetRoute("/page", Route{.neverAnswer = true});
                break;
            case Failing::TooLarge:
                server->SetRoute("/page", Route{.body = "x", .declaredLength = 3'000'000'000ull});
                break;
            case Failing::CertificateNotVerified:
                break;
            case Failing::NotMeasured:
                SetUrl(url.toUpper());
                break;
        }
        for (int time = 1; time <= 2; ++time) {
            const PatrolReport report = RunPatrol(failingHttp);
            QCOMPARE(report.entries.size(), std::size_t{1});
            const ResultEntry& entry = report.entries[0];
            QCOMPARE(entry.verdict, Verdict::Failed);
            QCOMPARE(report.ending, PatrolReport::Ending::Results);
            QVERIFY2(results::RowDescription(entry).contains(words),
                     qPrintable(results::RowDescription(entry)));
            QCOMPARE(results::SizeCell(entry), u"×"_s);
            QCOMPARE(siteregister::RowCells(host_->list).Size(1), size);
            QCOMPARE(Cache().Read(url).accepted, accepted.accepted);
        }

        if (!server) {
            server = std::make_unique<LoopbackServer>(std::vector<std::string>{"127.0.0.1"}, port);
        }
        server->SetRoute("/page", good);
        SetUrl(url);
        const PatrolReport back = RunPatrol(*http_);
        QCOMPARE(back.measured.size(), std::size_t{1});
        QCOMPARE(back.measured[0].verdict, Verdict::Unchanged);
        QCOMPARE(back.ending, PatrolReport::Ending::NothingNew);
    }

    // In the results a failure comes after the changes with "×"; opening it
    // opens the page and stores nothing; "すべて確認済みにする" passes it over
    // and counts only what it accepts; the count label counts it apart.
    void the_results_accept_nothing_of_a_failure() {
        LoopbackServer server;
        server.SetRoute("/gone", Route{.status = 503});
        server.SetRoute("/grown", Page(kHtml, "<p>grown</p>"));
        StartWith(server, {{"/gone", "2", 7}, {"/grown", "2", 1}}, false);
        frmResult* results = form_->ResultsWindow();
        QVERIFY(results && results->isVisible());
        QCOMPARE(results->ListView1->Count(), 2);
        QCOMPARE(siteregister::RowCells(*results->ListView1).Url(1), Url(server, "/grown"));
        QCOMPARE(results->ListView1->SubItem(2, results::ResultRows::kSizeColumn), u"×"_s);
        QCOMPARE(results->Label1->text(),
                 u"1　件更新されたもようです（1 件は確認できませんでした）"_s);

        const QByteArray before = ReadBytes(services_->IniPath());
        results->Check1->setChecked(false);  // in the default browser
        results->ListView1->Select(2);
        emit results->ListView1->DblClick();
        QCOMPARE(services_->shell.opened, QStringList{Url(server, "/gone")});
        QCOMPARE(ReadBytes(services_->IniPath()), before);
        QCOMPARE(siteregister::RowCells(*form_->ListView1).Size(1), 7);

        services_->messages.answers = {platform::MessageBoxes::Answer::Yes};
        ChooseFromMenu(u"すべて確認済みにする"_s);
        RightClickRow(*results->ListView1, 2);
        QCOMPARE(services_->messages.shown, QStringList{u"1 件をすべて確認済みにしますか"_s});
        const QByteArray file = ReadBytes(services_->IniPath());
        QVERIFY2(file.contains("size_1=7\r\n") && file.contains("size_2=12\r\n"), file.constData());
    }

    // Failures alone and sizes that moved under the same text keep
    // "更新が無ければ終了" from nothing: the program ends with the file as it was.
    void failures_and_moved_sizes_alone_end_the_program() {
        LoopbackServer server;
        server.SetRoute("/gone", Route{.status = 503});
        server.SetRoute("/moved", Page(kHtml, "<p>the same words</p>"));
        QVERIFY(Cache().Accept(Url(server, "/moved"), {"the same words", false}));
        const QByteArray file = StartWith(server, {{"/gone", "2", 7}, {"/moved", "1", 5}}, true);
        QCOMPARE(services_->exit.ends, 1);
        QCOMPARE(ReadBytes(services_->IniPath()), file);
    }

    // Without the option, failures alone are shown; the register row whose
    // size moved under the same text says so, and keeps its size.
    void failures_alone_are_shown_and_a_moved_size_described() {
        LoopbackServer server;
        server.SetRoute("/gone", Route{.status = 503});
        server.SetRoute("/moved", Page(kHtml, "<p>the same words</p>"));
        QVERIFY(Cache().Accept(Url(server, "/moved"), {"the same words", false}));
        StartWith(server, {{"/gone", "2", 7}, {"/moved", "1", 5}}, false);
        frmResult* results = form_->ResultsWindow();
        QVERIFY(results && results->isVisible());
        QCOMPARE(results->ListView1->Count(), 1);
        QCOMPARE(results->Label1->text(),
                 u"更新されたページは無いもようです（1 件は確認できませんでした）"_s);
        QVERIFY2(
            form_->ListView1->Description(2).endsWith(u"\nサイズは変わりましたが本文は同じです"_s),
            qPrintable(form_->ListView1->Description(2)));
        QCOMPARE(siteregister::RowCells(*form_->ListView1).Size(2), 5);
    }

    // "この変化を無視する" accepts the row and teaches its page the lines the
    // change touched, digits free: the next change of only such lines is no
    // change there, while another page with the same lines is still listed,
    // and any other change still lists it. The change page and the register
    // row say what is ignored; "無視する行を消す" forgets it, after asking;
    // the close forgets the rules of pages no longer registered.
    void a_taught_page_passes_over_its_lines_and_no_other_page_does() {
        LoopbackServer server;
        const auto serve = [&](const char* time, const char* stock) {
            const QByteArray body =
                QByteArray("<h1>Shop</h1><p>更新 ") + time + "</p><p>" + stock + "</p>";
            server.SetRoute("/taught", Page(kHtml, body));
            server.SetRoute("/untaught", Page(kHtml, body));
        };
        serve("10:15:03", "在庫あり");
        const QString taught = Url(server, "/taught");
        QVERIFY(Cache().Accept(taught, {"Shop\n更新 10:15:03\n在庫あり", false}));
        QVERIFY(Cache().Accept(Url(server, "/untaught"), {"Shop\n更新 10:15:03\n在庫あり", false}));
        serve("10:20:47", "在庫あり");
        StartWith(server, {{"/taught", "2", 1}, {"/untaught", "2", 1}}, false);
        frmResult* results = form_->ResultsWindow();
        QVERIFY(results && results->isVisible());
        QCOMPARE(results->ListView1->Count(), 2);

        ChooseFromMenu(u"この変化を無視する"_s);
        RightClickRow(*results->ListView1, 1);
        QVERIFY(services_->shell.opened.isEmpty());
        QVERIFY(!services_->webEngines.calls.join(' ').contains(u"navigate"_s));
        QCOMPARE(siteregister::RowCells(*form_->ListView1).Size(1),
                 siteregister::RowCells(*results->ListView1).Size(1));
        QCOMPARE(settings::IgnoredLinesOf(*ini_),
                 (QHash<QString, QStringList>{{taught, {u"更新 10:15:03"_s}}}));

        // One rule: the added line has the removed one's shape. Accept the other page too, then
        // change only the time, in both.
        results->ListView1->Select(2);
        emit results->ListView1->DblClick();
        serve("11:00:00", "在庫あり");
        form_->Command5->click();
        QCOMPARE(Listed(), QStringList{Url(server, "/untaught")});
        QVERIFY2(form_->ListView1->Description(1).endsWith(u"\n無視する行：1 行"_s),
                 qPrintable(form_->ListView1->Description(1)));

        // Another change still lists the taught page; its change page marks the time as ignored.
        serve("11:30:00", "在庫なし");
        form_->Command5->click();
        results = form_->ResultsWindow();
        QCOMPARE(Listed(), (QStringList{taught, Url(server, "/untaught")}));
        const QByteArray page = changes::ChangePage(
            u"p1"_s, taught, Cache().Read(taught),
            changes::IgnoreRules(settings::IgnoredLinesOf(*ini_).value(taught)));
        QVERIFY(page.contains("<div class=\"line added ignored\">"));
        QVERIFY(page.contains("<div class=\"line added\">"));  // the stock, not ignored
        QCOMPARE(page.count("（無視する行）"), 2);

        // "無視する行を消す" asks, then forgets; a "No" keeps them.
        services_->messages.shown.clear();
        services_->messages.answers = {platform::MessageBoxes::Answer::No,
                                       platform::MessageBoxes::Answer::Yes};
        ChooseFromMenu(u"無視する行を消す"_s);
        RightClickRow(*form_->ListView1, 1);
        QVERIFY(settings::IgnoredLinesOf(*ini_).contains(taught));
        ChooseFromMenu(u"無視する行を消す"_s);
        RightClickRow(*form_->ListView1, 1);
        QCOMPARE(services_->messages.shown,
                 QStringList(2, u"「p1」の無視する行（1 行）を消しますか"_s));
        QVERIFY(settings::IgnoredLinesOf(*ini_).isEmpty());

        // At close, the rules of a page no longer registered go.
        QVERIFY(settings::WriteIgnoredLines(*ini_, taught, {u"x"_s}));
        QVERIFY(settings::WriteIgnoredLines(*ini_, u"http://gone.example/"_s, {u"y"_s}));
        form_->close();
        QCOMPARE(settings::IgnoredLinesOf(*ini_).keys(), QStringList{taught});
    }

private:
    // The addresses the results list shows now.
    QStringList Listed() const {
        QStringList addresses;
        frmResult* results = form_->ResultsWindow();
        for (int n = 1; results && n <= results->ListView1->Count(); ++n)
            addresses << siteregister::RowCells(*results->ListView1).Url(n);
        return addresses;
    }

    struct Row {
        const char* path;
        const char* mode;
        int size;
    };

    static QString Url(const LoopbackServer& server, const char* path) {
        return QString::fromStdString(server.Url(path));
    }

    changes::TextCache Cache() const {
        return changes::TextCache(services_->cacheFolder.path, services_->Dir());
    }

    platform::TrustStore Trusting() const { return {authority_.CaFile(), {}}; }
    testing::Tls TlsOf() const {
        return testing::Tls{.identity = authority_.Identity(testing::Certificate::Good)};
    }

    void AddRow(const QString& url, const QString& mode) {
        host_->AddTarget(u"p"_s, url);
        siteregister::RowCells cells(host_->list);
        siteregister::SiteEntry entry = cells.Entry(1);
        entry.mode = mode;
        cells.SetEntry(1, entry);
    }

    PatrolReport RunPatrol(platform::Http& http) {
        const platform::Services services = services_->Get(http);
        patrol::PageProbes probes(http, services_->folder);
        patrol::Patrol patrol(*host_, services, probes);
        PatrolReport report = patrol.RunPatrol();
        services_->messages.shown.clear();
        return report;
    }

    // The first patrol, and its page accepted as a double-click accepts it; the size accepted.
    void SetUrl(const QString& url) {
        siteregister::RowCells cells(host_->list);
        siteregister::SiteEntry entry = cells.Entry(1);
        entry.url = url;
        cells.SetEntry(1, entry);
    }

    std::int32_t AcceptFirstPatrol() {
        const PatrolReport first = RunPatrol(*http_);
        if (first.measured.size() != 1) return 0;
        const std::int32_t size = first.measured[0].size;
        siteregister::RowCells(host_->list).SetSize(1, size);
        Cache().AcceptLatest(siteregister::RowCells(host_->list).Url(1));
        return size;
    }

    QByteArray StartWith(const LoopbackServer& server, const std::vector<Row>& rows,
                         bool endWhenNothingChanged) {
        QByteArray file = "[List]\r\ncount=" + QByteArray::number(int(rows.size())) + "\r\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QByteArray n = QByteArray::number(int(i + 1));
            file += "name_" + n + "=p" + n + "\r\nurl_" + n + "=" +
                    Url(server, rows[i].path).toUtf8() + "\r\ncheck_" + n + "=1\r\nmode_" + n +
                    "=" + rows[i].mode + "\r\nsize_" + n + "=" + QByteArray::number(rows[i].size) +
                    "\r\n";
        }
        file += QByteArray("[Past]\r\ncheck4=") + (endWhenNothingChanged ? "1" : "0") + "\r\n";
        WriteBytes(services_->IniPath(), file);
        Start(http_.get());
        return file;
    }

    const testing::TestAuthority authority_;
    std::unique_ptr<platform::CurlHttp> http_;
    std::unique_ptr<testing::RegisterHost> host_;
};

QTEST_MAIN(TestMeaningfulChanges)
#include "tst_meaningful_changes.moc"
