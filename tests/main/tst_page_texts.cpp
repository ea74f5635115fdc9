// What the program keeps of each page's text, and when a text becomes the
// accepted one: through a patrol, a double-click in the results and in the
// register, "すべて確認済みにする" and a saved test, over a server of the
// test's own; what a result says changed; the page of the whole change; a
// damaged or unwritable cache; another copy's cache.
#include "changes/ChangeView.h"
#include "changes/TextCache.h"
#include "main/frmPagol.h"
#include "patrol/Patrol.h"
#include "results/ChangePages.h"
#include "sitedialog/frmSet.h"
#include "siteregister/RegisterRows.h"
#include "support/LoopbackServer.h"
#include "support/MainWindowTest.h"
#include "support/RegisterHost.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"

#include <QAccessible>
#include <QMenu>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::LoopbackServer;
using testing::ReadBytes;
using testing::Route;
using testing::WriteBytes;

namespace {

struct Row {
    std::string path;  // on the test's server
    const char* mode;
    int size;  // stored
    bool target = true;
};

changes::PageText Text(const char* text) {
    return {text, false};
}

Route Html(const std::string& body) {
    return Route{.headers = {{"Content-Type", "text/html; charset=UTF-8"}}, .body = body};
}

// Counts the replacements of one file in a folder (renames onto its name).
class Replacements {
public:
    Replacements(const QString& folder, QString name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~Replacements() { ::close(fd_); }
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;

    int Count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && name_ == QString::fromUtf8(event->name)) ++count_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    QString name_;
    int count_ = 0;
};

// Chooses the item of the row menu once it is open.
void ChooseFromMenu(const QString& item) {
    QTimer::singleShot(0, [item] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        QStringList items;
        for (QAction* action : menu->actions()) {
            items << action->text();
            if (action->text() == item) menu->setActiveAction(action);
        }
        QCOMPARE(items, (QStringList{u"ページを開く"_s, u"変更点を表示"_s,
                                     u"すべて確認済みにする"_s, u"この変化を無視する"_s}));
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

// A right-click on a row of the results, as the list receives it.
void RightClickRow(frmResult& results, int row) {
    widgets::ReportList& list = *results.ListView1;
    const QPoint at = list.visualRect(list.model()->index(row - 1, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
}

}  // namespace

class TestPageTexts : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        server_ = std::make_unique<LoopbackServer>();
        http_ = std::make_unique<platform::CurlHttp>(
            "Pagolin/test", platform::HttpTimeouts{2000ms, 2000ms, 5000ms});
    }
    void cleanup() {
        ClearServices();
        http_.reset();
        server_.reset();
    }

    // Modes 1 and 2 keep the text as the latest; an unchanged page without an
    // accepted text takes it as accepted; a failure and mode 3 leave the latest
    // unknown; a double-click on a result accepts the latest.
    void a_patrol_keeps_latest_texts_and_a_result_double_click_accepts() {
        server_->SetRoute("/same", Html("<p>same</p>"));  // 11 characters
        server_->SetRoute("/file", Html("<h1>by file</h1>"));
        server_->SetRoute("/header", Html("<p>by header</p>"));
        server_->SetRoute("/gone", Route{.status = 404, .body = "<p>gone</p>"});
        QVERIFY(Cache().Accept(Url("/gone"), Text("accepted before")));
        QVERIFY(Cache().StoreLatest(Url("/gone"), Text("latest before")));
        frmPagol& form = StartWith(
            {{"/same", "2", 11}, {"/file", "1", 1}, {"/header", "3", 1}, {"/gone", "2", 5}});
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        QCOMPARE(results->ListView1->Count(), 3);

        QCOMPARE(Cache().Read(Url("/same")), (changes::StoredTexts{Text("same"), Text("same")}));
        QCOMPARE(Cache().Read(Url("/file")), (changes::StoredTexts{std::nullopt, Text("by file")}));
        QCOMPARE(Cache().Read(Url("/header")), changes::StoredTexts{});
        QCOMPARE(Cache().Read(Url("/gone")),
                 (changes::StoredTexts{Text("accepted before"), std::nullopt}));

        results->ListView1->Select(1);
        emit results->ListView1->DblClick();
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(2), 16);
        QCOMPARE(Cache().Read(Url("/file")),
                 (changes::StoredTexts{Text("by file"), Text("by file")}));
    }

    // Two rows of one page, the second by header: the row that keeps no text
    // leaves the text that the other keeps, measured now or kept from before.
    void a_row_that_keeps_no_text_never_erases_another_rows_data() {
        QTest::addColumn<bool>("bothTargets");
        QTest::addColumn<QString>("latest");
        QTest::newRow("the other row not a target") << false << u"before"_s;
        QTest::newRow("both rows targets") << true << u"page"_s;
    }

    void a_row_that_keeps_no_text_never_erases_another_rows() {
        QFETCH(bool, bothTargets);
        QFETCH(QString, latest);
        server_->SetRoute("/page", Html("<p>page</p>"));
        QVERIFY(Cache().Accept(Url("/page"), Text("before")));
        frmPagol& form = StartWith({{"/page", "2", 1, bothTargets}, {"/page", "3", 1}});
        QVERIFY(form.ResultsWindow() && form.ResultsWindow()->isVisible());
        QCOMPARE(Cache().Read(Url("/page")).latest, Text(latest.toUtf8().constData()));
        QCOMPARE(Cache().Read(Url("/page")).accepted, Text("before"));
    }

    // Two rows of one page at a first start, one that finds its size (11
    // characters) and one that does not: the text the first takes as accepted
    // stays, whichever is kept first.
    void two_rows_of_one_page_at_a_first_start_keep_the_accepted_text() {
        server_->SetRoute("/page", Html("<p>page</p>"));
        StartWith({{"/page", "2", 11}, {"/page", "1", 999}});
        QCOMPARE(Cache().Read(Url("/page")), (changes::StoredTexts{Text("page"), Text("page")}));
    }

    // What a result says changed: its changed lines against the accepted text,
    // or that the change is unknown when a text is missing or its file damaged.
    void each_result_says_what_changed() {
        server_->SetRoute("/a", Html("<p>one</p><p>three</p><p>four</p>"));
        server_->SetRoute("/new", Html("<p>new</p>"));
        server_->SetRoute("/damaged", Html("<p>damaged</p>"));
        QVERIFY(Cache().Accept(Url("/a"), Text("one\ntwo\nfour")));
        QVERIFY(Cache().Accept(Url("/damaged"), Text("before")));
        WriteBytes(Cache().FileOf(Url("/damaged")), "PGLTEXT1 not what was written");
        testing::RegisterHost host;
        for (const char* path : {"/a", "/new", "/damaged"})
            host.AddTarget(QString::fromLatin1(path), Url(path));
        const platform::Services services = services_->Get(*http_);
        patrol::PageProbes probes(*http_, services_->folder);
        patrol::Patrol patrol(host, services, probes);
        const patrol::PatrolReport report = patrol.RunPatrol();
        QCOMPARE(report.entries.size(), std::size_t{3});
        QCOMPARE(report.entries[0].change, u"削除：two\n追加：three"_s);
        const QString unknown = changes::ChangeSummary(changes::StoredTexts{});
        QCOMPARE(report.entries[1].change, unknown);
        QCOMPARE(report.entries[2].change, unknown);
        // The damaged file was replaced by one that reads.
        QCOMPARE(Cache().Read(Url("/damaged")),
                 (changes::StoredTexts{std::nullopt, Text("damaged")}));
    }

    // The results row says what changed after why it is listed, in its tooltip
    // and its accessible description alike.
    void a_results_row_shows_the_changed_lines() {
        server_->SetRoute("/a", Html("<p>one</p><p>three</p><p>four</p>"));
        QVERIFY(Cache().Accept(Url("/a"), Text("one\ntwo\nfour")));
        frmPagol& form = StartWith({{"/a", "2", 1}});
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        const QString description = results->ListView1->Description(1);
        QVERIFY2(description.startsWith(u"記録されていたサイズ：1\n"_s), qPrintable(description));
        QVERIFY2(description.endsWith(u"\n転送：HTTP 200 OK\n削除：two\n追加：three"_s),
                 qPrintable(description));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(results->ListView1);
        QVERIFY(list && list->tableInterface());
        QAccessibleInterface* cell = list->tableInterface()->cellAt(0, 1);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Description), description);
    }

    // A cache that cannot be written changes no size and stops no patrol.
    void an_unwritable_cache_changes_nothing_else() {
        server_->SetRoute("/a", Html("<p>a</p>"));
        WriteBytes(services_->FilePath(u"cache"_s), "a file where the folder would be");
        frmPagol& form = StartWith({{"/a", "2", 5}});
        QVERIFY(form.ResultsWindow() && form.ResultsWindow()->isVisible());
        QCOMPARE(siteregister::RowCells(*form.ResultsWindow()->ListView1).Size(1), 8);
        QCOMPARE(Cache().Read(Url("/a")), changes::StoredTexts{});
        form.ResultsWindow()->ListView1->Select(1);
        emit form.ResultsWindow()->ListView1->DblClick();
        QVERIFY(ReadBytes(services_->IniPath()).contains("size_1=8\r\n"));
        QVERIFY(services_->messages.shown.isEmpty());
    }

    // "すべて確認済みにする" asks once, then accepts every row in one write
    // of the settings file, each page's latest text becoming its accepted
    // one, and the window closes.
    void accept_all_takes_every_row_in_one_write() {
        server_->SetRoute("/a", Html("<p>a2</p>"));
        server_->SetRoute("/b", Html("<p>b2</p>"));
        server_->SetRoute("/c", Html("<p>c</p>"));  // unchanged, 8 characters
        QVERIFY(Cache().Accept(Url("/a"), Text("a1")));
        frmPagol& form = StartWith({{"/a", "2", 1}, {"/c", "2", 8}, {"/b", "1", 2}});
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        const QByteArray before = ReadBytes(services_->IniPath());

        services_->messages.answers = {platform::MessageBoxes::Answer::No};
        ChooseFromMenu(u"すべて確認済みにする"_s);
        RightClickRow(*results, 2);
        QCOMPARE(services_->messages.shown, QStringList{u"2 件をすべて確認済みにしますか"_s});
        QCOMPARE(ReadBytes(services_->IniPath()), before);
        QVERIFY(results->isVisible());

        Replacements replacements(services_->Dir(), u"iniPGL.ini"_s);
        ChooseFromMenu(u"すべて確認済みにする"_s);
        RightClickRow(*results, 1);
        // One for the sizes of both rows, one for the window's own keys as it closes.
        QCOMPARE(replacements.Count(), 2);
        const QByteArray file = ReadBytes(services_->IniPath());
        QVERIFY2(file.contains("size_1=9\r\n") && file.contains("size_2=8\r\n") &&
                     file.contains("size_3=9\r\n"),
                 file.constData());
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(1), 9);
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(3), 9);
        QCOMPARE(Cache().Read(Url("/a")), (changes::StoredTexts{Text("a2"), Text("a2")}));
        QCOMPARE(Cache().Read(Url("/b")), (changes::StoredTexts{Text("b2"), Text("b2")}));
        QVERIFY(!results->isVisible());
        QVERIFY(form.isVisible() && !form.isMinimized());
        QVERIFY(services_->shell.opened.isEmpty());  // no page opened
        QVERIFY(!services_->webEngines.calls.join(' ').contains(u"navigate"_s));
    }

    // "変更点を表示": the page of the whole change, in the pane from memory,
    // or, with the pane off (or the page too large for it), in the default
    // browser from a file in a private folder of the program's own.
    void show_change_in_the_pane_or_the_browser() {
        server_->SetRoute("/a", Html("<p>one</p><p>three</p>"));
        QVERIFY(Cache().Accept(Url("/a"), Text("one\ntwo")));
        frmPagol& form = StartWith({{"/a", "2", 1}});
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        const QByteArray page =
            changes::ChangePage({u"p1"_s, Url("/a"), Url("/a"), {}}, Cache().Read(Url("/a")));
        QVERIFY(page.contains("two") && page.contains("three"));

        ChooseFromMenu(u"変更点を表示"_s);
        RightClickRow(*results, 1);
        // Made on a text worker; the window answers meanwhile.
        QTRY_VERIFY(services_->webEngines.last != nullptr);
        QTRY_COMPARE(services_->webEngines.last->document, page);
        QVERIFY(services_->shell.openedFiles.isEmpty());
        QVERIFY(!results->isMinimized());
        // Taken by the pane, but it did not show there after all: the browser shows it.
        services_->webEngines.last->documentNotShown();
        QTRY_COMPARE(services_->shell.openedFiles.size(), 1);
        results->setWindowState(Qt::WindowNoState);

        services_->webEngines.last->mostDocument = 10;  // too large for the pane
        ChooseFromMenu(u"変更点を表示"_s);
        RightClickRow(*results, 1);
        QTRY_COMPARE(services_->shell.openedFiles.size(), 2);
        results->Check1->setChecked(false);
        ChooseFromMenu(u"変更点を表示"_s);
        RightClickRow(*results, 1);
        QTRY_COMPARE(services_->shell.openedFiles.size(), 3);
        for (const QString& path : services_->shell.openedFiles) {
            QCOMPARE(ReadBytes(path), page);
            const QFileInfo folder(QFileInfo(path).path());
            QCOMPARE(folder.permissions() & 0x0077,
                     QFileDevice::Permissions());  // the owner's only
            QVERIFY(QFileInfo(path).fileName().startsWith(u"change-"_s));
        }
        QVERIFY(services_->shell.openedFiles[0] != services_->shell.openedFiles[1]);
        QVERIFY(results->isMinimized() && form.isMinimized());
        QVERIFY(services_->shell.opened.isEmpty());
        // "ページを開く" is the double-click.
        ChooseFromMenu(u"ページを開く"_s);
        RightClickRow(*results, 1);
        QCOMPARE(services_->shell.opened, QStringList{Url("/a")});
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(1), 22);

        // A browser may read a page late: the pages stay once the window has
        // closed, until the program ends.
        results->close();
        QTest::qWait(1000);
        for (const QString& path : services_->shell.openedFiles)
            QVERIFY(QFile::exists(path));
        form.close();
        for (const QString& path : services_->shell.openedFiles)
            QVERIFY(!QFile::exists(path));
        QVERIFY(!QFileInfo::exists(QFileInfo(services_->shell.openedFiles[0]).path()));
    }

    // The change pages of a run that ended without removing them go at the
    // next start; those of a program still running stay.
    void a_start_removes_the_change_pages_of_runs_that_are_over() {
        const QString temporary = QDir::tempPath();
        QDir(temporary).mkdir(u"pagolin-changes-leftover"_s);
        const QString leftover = temporary + u"/pagolin-changes-leftover"_s;
        WriteBytes(leftover + u"/change-1.html"_s, "old");
        results::ChangePages running(temporary);
        const QString kept = running.Write("running");
        QVERIFY(!kept.isEmpty());
        StartWith({});
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFile::exists(kept));
    }

    // An opened result stays listed, dealt with: drawn quieter, its description
    // ending "確認済み"; its change stays viewable as it was listed, though its
    // latest text is now the accepted one; "すべて確認済みにする" counts only
    // the rows left.
    void an_opened_result_stays_listed_with_its_change() {
        server_->SetRoute("/a", Html("<p>one</p><p>three</p>"));
        server_->SetRoute("/b", Html("<p>b2</p>"));
        QVERIFY(Cache().Accept(Url("/a"), Text("one\ntwo")));
        frmPagol& form = StartWith({{"/a", "2", 1}, {"/b", "2", 1}});
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        widgets::ReportList& list = *results->ListView1;
        const QByteArray listed =
            changes::ChangePage({u"p1"_s, Url("/a"), Url("/a"), {}}, Cache().Read(Url("/a")));
        QVERIFY(listed.contains("two") && listed.contains("three"));

        list.Select(1);
        emit list.DblClick();
        const changes::StoredTexts now = Cache().Read(Url("/a"));
        QVERIFY(now.accepted && now.accepted == now.latest);
        QCOMPARE(list.Count(), 2);
        QVERIFY(list.Description(1).endsWith(u"\n確認済み"_s));
        QVERIFY(!list.Description(2).contains(u"確認済み"_s));
        const auto foreground = [&](int row) {
            return list.model()->index(row - 1, 1).data(Qt::ForegroundRole);
        };
        QVERIFY(foreground(1).isValid() && !foreground(2).isValid());
        QCOMPARE(list.model()->index(0, 2).data(Qt::AccessibleDescriptionRole).toString(),
                 list.Description(1));
        // Opened twice, it keeps the texts it was listed with.
        emit list.DblClick();

        ChooseFromMenu(u"変更点を表示"_s);
        RightClickRow(*results, 1);
        QTRY_VERIFY(services_->webEngines.last != nullptr);
        QTRY_COMPARE(services_->webEngines.last->document, listed);

        services_->messages.answers = {platform::MessageBoxes::Answer::No};
        ChooseFromMenu(u"すべて確認済みにする"_s);
        RightClickRow(*results, 2);
        QCOMPARE(services_->messages.shown, QStringList{u"1 件をすべて確認済みにしますか"_s});
    }

    // A double-click in the register stores the size and the text it measured.
    void a_register_double_click_accepts_what_it_measured() {
        server_->SetRoute("/a", Html("<p>now</p>"));
        WriteBytes(services_->IniPath(), testing::ListSection({{.name = "p1",
                                                                .url = Url("/a").toUtf8(),
                                                                .check = "0",
                                                                .mode = "1",
                                                                .size = "3"}}));
        QVERIFY(Cache().StoreLatest(Url("/a"), Text("older")));
        frmPagol& form = Start(http_.get());
        form.ListView1->Select(1);
        emit form.ListView1->DblClick();
        QTRY_COMPARE(siteregister::RowCells(*form.ListView1).Size(1), 10);
        QCOMPARE(Cache().Read(Url("/a")), (changes::StoredTexts{Text("now"), Text("now")}));
    }

    // A test in the dialog accepts its page's text only when it is saved.
    void a_saved_test_accepts_its_text_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<bool>("save");
        QTest::newRow("by text, saved") << 1 << true;
        QTest::newRow("by file, saved") << 0 << true;
        QTest::newRow("by text, not saved") << 1 << false;
        QTest::newRow("by header, saved") << 2 << true;
    }
    void a_saved_test_accepts_its_text() {
        QFETCH(int, option);
        QFETCH(bool, save);
        server_->SetRoute("/a", Html("<title>T</title><p>tested</p>"));
        frmPagol& form = Start(http_.get());
        const QString url = Url("/a");
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<frmSet*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            dialog->Text1->SetText(url);
            dialog->Command2->setEnabled(true);
            dialog->Option1[static_cast<std::size_t>(option)]->setChecked(true);
            dialog->Command2->click();
            QTRY_VERIFY(dialog->Command3->isEnabled());
            if (save) {
                dialog->Command3->click();
            } else {
                dialog->reject();
            }
        });
        form.Command1->click();
        QCOMPARE(form.ListView1->Count(), save ? 1 : 0);
        const changes::StoredTexts texts = Cache().Read(url);
        if (save && option != 2) {
            QCOMPARE(texts, (changes::StoredTexts{Text("tested"), Text("tested")}));
        } else {
            QCOMPARE(texts, changes::StoredTexts{});
        }
    }

    // At close the texts of addresses no longer registered go; another copy's stay.
    void the_close_removes_unregistered_texts_of_this_copy_only() {
        server_->SetRoute("/a", Html("<p>a</p>"));
        QVERIFY(Cache().StoreLatest(Url("/a"), Text("a")));
        QVERIFY(Cache().StoreLatest(Url("/deleted"), Text("deleted")));
        changes::TextCache other(services_->cacheFolder.path, u"/opt/another/Pagolin"_s);
        QVERIFY(other.StoreLatest(Url("/deleted"), Text("another copy's")));
        WriteBytes(services_->IniPath(),
                   testing::ListSection({{.name = "p1", .url = Url("/a").toUtf8(), .check = "0"}}));
        frmPagol& form = Start(http_.get());
        form.close();
        QCOMPARE(Cache().Read(Url("/a")).latest, Text("a"));
        QCOMPARE(Cache().Read(Url("/deleted")), changes::StoredTexts{});
        QCOMPARE(other.Read(Url("/deleted")).latest, Text("another copy's"));
    }

private:
    QString Url(const char* path) const { return QString::fromStdString(server_->Url(path)); }
    QString Url(const std::string& path) const { return Url(path.c_str()); }

    changes::TextCache Cache() const {
        return changes::TextCache(services_->cacheFolder.path, services_->Dir());
    }

    frmPagol& StartWith(const std::vector<Row>& rows) {
        std::vector<testing::StoredEntry> entries;
        for (const Row& row : rows) {
            entries.push_back({.name = "p" + QByteArray::number(entries.size() + 1),
                               .url = Url(row.path).toUtf8(),
                               .check = row.target ? "1" : "0",
                               .mode = row.mode,
                               .size = QByteArray::number(row.size)});
        }
        WriteBytes(services_->IniPath(), testing::ListSection(entries));
        frmPagol& form = Start(http_.get());
        services_->messages.shown.clear();
        return form;
    }

    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<platform::CurlHttp> http_;
};

QTEST_MAIN(TestPageTexts)
#include "tst_page_texts.moc"
