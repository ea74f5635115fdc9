// The site settings dialog on its own: its button states over every event,
// what it hands back, and its test of a page.
#include "browsers/BrowserSessions.h"
#include "sitedialog/frmSet.h"
#include "support/Accessibility.h"
#include "support/Codings.h"
#include "support/HostileText.h"
#include "support/LoopbackServer.h"
#include "support/SiteDialogTest.h"
#include "support/TestCertificates.h"
#include "support/TestServices.h"
#include "widgets/Twips.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::FakePage;
using testing::WriteBytes;

namespace {

enum class Event {
    Load,
    CheckSet,
    CheckCleared,
    Shown,
    GetFound,
    GetNotFound,
    TestWithoutAddress,
    TestMeasuring,
    TestNotZero,
    TestZero,
    SaveWithoutName,
};

const char* kPage = "http://page.example/";

// Browser windows that take their time: List waits until the test lets it go
// (5 s at most), and records the thread it ran on.
class HeldBrowserWindows final : public platform::BrowserWindows {
public:
    std::vector<browsers::BrowserWindow> List() override {
        std::unique_lock lock(mutex_);
        threads.push_back(std::this_thread::get_id());
        changed_.notify_all();
        // Not for ever: a List on the window's thread would wait for a release
        // that the blocked window can never give.
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
        return windows;
    }
    // Until List has been called, on whatever thread.
    bool WaitForList() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [this] { return !threads.empty(); });
    }
    void Release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<browsers::BrowserWindow> windows;
    std::vector<std::thread::id> threads;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

}  // namespace

Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(FakePage)

namespace {

QString AccessibleDescription(QWidget* control) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(control);
    return interface ? interface->text(QAccessible::Description) : QString();
}

}  // namespace

class TestFrmSet : public QObject, private testing::SiteDialogTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        services_->http.pages[kPage] =
            FakePage{200, {{"Content-Length", "77"}}, "<title>Found</title>abc", false, false};
    }
    void cleanup() { ClearServices(); }

    void load_steps_place_it_and_empty_the_details_panel() {
        WriteBytes(services_->IniPath(), "[Pos]\r\nleft=1500\r\ntop=40000\r\n");
        panel_->flag->setChecked(true);
        frmSet& dialog = Create();
        QCOMPARE(dialog.pos(), QPoint(100, 147));
        QCOMPARE(services_->topmost.windows, std::vector<QWidget*>{&dialog});
        for (QLabel* label : {panel_->number, panel_->name, panel_->size, panel_->mode}) {
            QCOMPARE(label->text(), QString());
        }
        QCOMPARE(panel_->url->Text(), QString());
        QVERIFY(panel_->flag->isChecked());
        QVERIFY(!dialog.Option1[0]->isChecked() && !dialog.Option1[1]->isChecked() &&
                !dialog.Option1[2]->isChecked());
    }

    void button_states_data() {
        QTest::addColumn<Event>("event");
        QTest::addColumn<bool>("get");
        QTest::addColumn<bool>("test");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("focus");  // empty: not looked at
        QTest::newRow("load steps") << Event::Load << true << false << false << QString();
        QTest::newRow("check box set") << Event::CheckSet << true << true << true << QString();
        QTest::newRow("check box cleared")
            << Event::CheckCleared << false << false << true << QString();
        QTest::newRow("dialog shown") << Event::Shown << true << false << false << u"Command1"_s;
        QTest::newRow("get, an address found")
            << Event::GetFound << true << true << true << u"Command2"_s;
        QTest::newRow("get, none found")
            << Event::GetNotFound << true << false << false << u"Command1"_s;
        QTest::newRow("test without an address")
            << Event::TestWithoutAddress << true << false << false << u"Command1"_s;
        QTest::newRow("test, while measuring")
            << Event::TestMeasuring << false << false << false << QString();
        QTest::newRow("test, size not 0")
            << Event::TestNotZero << true << true << true << u"Command3"_s;
        QTest::newRow("test, size 0") << Event::TestZero << true << true << false << u"Command2"_s;
        QTest::newRow("save with an empty name")
            << Event::SaveWithoutName << true << false << false << u"Text2"_s;
    }

    void button_states() {
        QFETCH(Event, event);
        QFETCH(bool, get);
        QFETCH(bool, test);
        QFETCH(bool, save);
        QFETCH(QString, focus);
        frmSet& dialog = Create();
        // As the add command leaves it: target set, "String", test and save disabled.
        const auto openAsAdd = [&] {
            widgets::SetCheckValue(*dialog.Check1, 1);
            dialog.Option1[1]->setChecked(true);
            dialog.Command2->setEnabled(false);
            dialog.Command3->setEnabled(false);
            Show(dialog);
        };
        struct States {
            bool get, test, save;
        } during{};
        switch (event) {
            case Event::Load:
                break;
            case Event::CheckSet:
                dialog.Check1->setChecked(true);
                break;
            case Event::CheckCleared:
                dialog.Check1->setChecked(true);
                dialog.Check1->setChecked(false);
                break;
            case Event::Shown:
                openAsAdd();
                break;
            case Event::GetFound:
                openAsAdd();
                services_->browsers.windows = {{QString::fromLatin1(kPage), 1}};
                dialog.Command1->click();
                break;
            case Event::GetNotFound:
                openAsAdd();
                services_->browsers.windows = {{u"about:blank"_s, 1}, {u"file:///tmp/"_s, 2}};
                dialog.Command1->click();
                break;
            case Event::TestWithoutAddress:
                openAsAdd();
                dialog.Command2->setEnabled(true);
                dialog.Command2->click();
                dialog.Command2->setEnabled(false);  // as it was before the click
                QCOMPARE(services_->messages.shown,
                         QStringList{u"URLアドレスを取得してからテストして下さい"_s});
                break;
            case Event::TestMeasuring:
            case Event::TestNotZero:
            case Event::TestZero:
                openAsAdd();
                services_->browsers.windows = {{event == Event::TestZero
                                                    ? u"httpx://page.example/"_s
                                                    : QString::fromLatin1(kPage),
                                                1}};
                dialog.Command1->click();
                services_->http.onRequest = [&](const std::string&) {
                    during = {dialog.Command1->isEnabled(), dialog.Command2->isEnabled(),
                              dialog.Command3->isEnabled()};
                };
                dialog.Command2->click();
                if (event == Event::TestMeasuring) {
                    QVERIFY(!services_->http.requested.empty());
                    QCOMPARE(during.get, get);
                    QCOMPARE(during.test, test);
                    QCOMPARE(during.save, save);
                    return;
                }
                break;
            case Event::SaveWithoutName:
                openAsAdd();
                dialog.Command3->setEnabled(true);
                dialog.Command3->click();
                dialog.Command3->setEnabled(false);
                QCOMPARE(services_->messages.shown, QStringList{u"名称を入力してください"_s});
                QVERIFY(dialog.isVisible());
                break;
        }
        QCOMPARE(dialog.Command1->isEnabled(), get);
        QCOMPARE(dialog.Command2->isEnabled(), test);
        QCOMPARE(dialog.Command3->isEnabled(), save);
        if (!focus.isEmpty()) QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    }

    void the_shown_mode_selects_its_option_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("option");  // -1: none
        QTest::addColumn<QString>("label");
        QTest::newRow("3") << u"3"_s << 2 << u"3"_s;
        QTest::newRow("0") << u"0"_s << -1 << u"0"_s;
        QTest::newRow("no such option") << u"7"_s << -1 << u"7"_s;
        QTest::newRow("a failed test's mark") << u"×"_s << -1 << u"×"_s;
    }

    void the_shown_mode_selects_its_option() {
        QFETCH(QString, mode);
        QFETCH(int, option);
        QFETCH(QString, label);
        frmSet& dialog = Create();
        dialog.Label3->setText(mode);
        Show(dialog);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(dialog.Option1[i]->isChecked(), i == option);
        QCOMPARE(dialog.Label3->text(), label);
    }

    void an_option_writes_its_mode_and_nothing_else() {
        frmSet& dialog = Create();
        dialog.Label2->setText(u"123"_s);
        dialog.Option1[0]->click();
        QCOMPARE(dialog.Label3->text(), u"1"_s);
        dialog.Option1[2]->click();
        QCOMPARE(dialog.Label3->text(), u"3"_s);
        QCOMPARE(dialog.Label2->text(), u"123"_s);
        QVERIFY(!dialog.Command2->isEnabled());
    }

    void get_takes_the_last_window_with_an_http_address() {
        frmSet& dialog = Create();
        services_->browsers.windows = {{u"http://older.example/"_s, 1},
                                       {u"https://secure.example/"_s, 2},
                                       {u"about:preferences"_s, 3}};
        dialog.Command1->click();
        QCOMPARE(dialog.Text1->Text(), u"https://secure.example/"_s);
    }

    // A session file a real Chromium wrote: the page of the window looked at last.
    void get_takes_the_page_of_a_chromium_window() {
        QTemporaryDir home;
        const QString sessions = home.filePath(u".config/chromium/Default/Sessions"_s);
        QVERIFY(QDir().mkpath(sessions));
        QVERIFY(QFile::copy(QStringLiteral(PAGOLIN_CHROMIUM_FIXTURES "/with_probes"),
                            sessions + u"/Session_13442254311289805"_s));
        platform::SessionFileBrowserWindows browsers(home.path(), QString(), QString());
        frmSet& dialog = Create(browsers);
        dialog.Command1->click();
        QCOMPARE(dialog.Text1->Text(), u"http://127.0.0.1:35217/probe?n=4"_s);
    }

    // "取得" reads the browsers' files off the window's thread. Meanwhile the
    // dialog goes on taking events, shows that it is busy and takes no second
    // command; once the read is over it ends as a get does.
    void get_reads_while_the_dialog_stays_live() {
        HeldBrowserWindows held;
        held.windows = {{QString::fromLatin1(kPage), 1}};
        frmSet& dialog = Create(held);
        dialog.Check1->setChecked(true);
        dialog.Option1[1]->setChecked(true);
        Show(dialog);
        struct During {
            bool listed, get, test, save, check, addressFixed;
            Qt::CursorShape cursor;
        } during{};
        QTimer::singleShot(0, &dialog, [&] {
            during = {held.WaitForList(),           dialog.Command1->isEnabled(),
                      dialog.Command2->isEnabled(), dialog.Command3->isEnabled(),
                      dialog.Check1->isEnabled(),   dialog.Text1->isReadOnly(),
                      dialog.cursor().shape()};
            dialog.Command1->click();  // refused: one read at a time
            dialog.Command2->click();
            held.Release();
        });
        dialog.Command1->click();
        QVERIFY(during.listed);
        QCOMPARE(held.threads.size(), std::size_t{1});
        QVERIFY(held.threads.front() != std::this_thread::get_id());
        QVERIFY(!during.get && !during.test && !during.save && !during.check);
        QVERIFY(during.addressFixed);  // the address the read fills cannot be typed over
        QCOMPARE(during.cursor, Qt::BusyCursor);
        QVERIFY(services_->http.requested.empty());  // no test ran meanwhile
        QCOMPARE(dialog.Text1->Text(), QString::fromLatin1(kPage));
        QVERIFY(dialog.Command1->isEnabled() && dialog.Command2->isEnabled() &&
                dialog.Command3->isEnabled() && dialog.Check1->isEnabled());
        QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(QApplication::focusWidget(), dialog.Command2);
    }

    // Closed while "取得" reads, as its opener runs it: the dialog's own loop
    // ends only after the read, nothing is handed back, and nothing is used
    // after it is gone (the sanitizer build would say so).
    void closing_while_get_reads_hands_nothing_back() {
        HeldBrowserWindows held;
        held.windows = {{QString::fromLatin1(kPage), 1}};
        frmSet& dialog = Create(held);
        const QString download = services_->FilePath(u"Temp.dat"_s);
        WriteBytes(download, "x");
        QTimer::singleShot(0, &dialog, [&] {
            QTimer::singleShot(0, &dialog, [&] {
                QVERIFY(held.WaitForList());
                QTest::keyClick(&dialog, Qt::Key_Escape);
                held.Release();
            });
            dialog.Command1->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(dialog.Text1->Text(), QString());
        QCOMPARE(panel_->number->text(), QString());
        QVERIFY(!QFile::exists(download));
        dialog_.reset();
    }

    void save_hands_the_entry_to_the_details_panel_and_closes() {
        frmSet& dialog = Create();
        Show(dialog);
        dialog.Label1->setText(u"5"_s);
        dialog.Text2->setText(u" "_s);  // a name of one blank is a name
        dialog.Text1->SetText(u"http://x/"_s);
        dialog.Label2->setText(u"40"_s);
        dialog.Label3->setText(u"2"_s);
        widgets::SetCheckValue(*dialog.Check1, 1);
        const QString download = services_->FilePath(u"Temp.dat"_s);
        WriteBytes(download, "x");
        dialog.Command3->click();
        QCOMPARE(panel_->number->text(), u"5"_s);
        QCOMPARE(panel_->name->text(), u" "_s);
        QCOMPARE(panel_->url->Text(), u"http://x/"_s);
        QCOMPARE(panel_->size->text(), u"40"_s);
        QCOMPARE(panel_->mode->text(), u"2"_s);
        QVERIFY(panel_->flag->isChecked());
        QVERIFY(!dialog.isVisible());
        QVERIFY(!QFile::exists(download));
    }

    void closing_otherwise_hands_nothing_back_and_deletes_the_download() {
        frmSet& dialog = Create();
        Show(dialog);
        const QString download = services_->FilePath(u"Temp.dat"_s);
        WriteBytes(download, "x");
        dialog.Text2->setText(u"name"_s);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(panel_->number->text(), QString());
        QVERIFY(!QFile::exists(download));
    }

    void the_test_in_each_mode_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("fetches");
        QTest::newRow("HDD: the download, then the title") << 0 << u"23"_s << 2;
        QTest::newRow("String: the characters and the title at once") << 1 << u"23"_s << 1;
        QTest::newRow("Content: the stated length, then the title") << 2 << u"77"_s << 2;
    }

    void the_test_in_each_mode() {
        QFETCH(int, option);
        QFETCH(QString, size);
        QFETCH(int, fetches);
        frmSet& dialog = Create();
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        dialog.Text2->setText(u"typed"_s);
        dialog.Option1[option]->click();
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QCOMPARE(dialog.Label2->text(), size);
        QCOMPARE(dialog.Text2->text(), u"Found"_s);
        QCOMPARE(dialog.Label3->text(), QString::number(option + 1));
        QCOMPARE(static_cast<int>(services_->http.requested.size()), fetches);
        if (option == 0) QVERIFY(QFile::exists(services_->FilePath(u"Temp.dat"_s)));
    }

    // What a screen reader hears of the number, size and mode after a test.
    void the_values_read_as_they_show_after_a_test() {
        frmSet& dialog = Create();
        dialog.setWindowTitle(u"設定追加"_s);
        dialog.Label1->setText(u"5"_s);
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        dialog.Option1[2]->click();
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QTRY_COMPARE(dialog.Label2->text(), u"77"_s);
        QCOMPARE(testing::LabelledFieldNames({{dialog.Label1, dialog.Label4},
                                              {dialog.Label2, dialog.Label6},
                                              {dialog.Label3, dialog.Label7}}),
                 (QStringList{"5", "77", "3"}));
        QVERIFY(testing::LabelledBy(dialog.Text2, dialog.Label9));
        QVERIFY(testing::LabelledBy(dialog.Text1, dialog.Label8));
        QCOMPARE(testing::AccessibleName(&dialog), u"設定追加"_s);
        services_->http.pages[kPage].fails = true;
        dialog.Command2->click();
        QTRY_COMPARE(testing::AccessibleName(dialog.Label3), u"×"_s);
    }

    void a_test_that_measures_nothing_marks_the_mode_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("option");  // -1: none selected
        QTest::newRow("https in capitals") << u"HTTPS://page.example/"_s << 1;
        QTest::newRow("ftp") << u"ftp://page.example/"_s << 1;
        QTest::newRow("no option selected") << QString::fromLatin1(kPage) << -1;
        QTest::newRow("a failed page") << u"http://gone.example/"_s << 1;
    }

    void a_test_that_measures_nothing_marks_the_mode() {
        QFETCH(QString, url);
        QFETCH(int, option);
        frmSet& dialog = Create();
        dialog.Text1->SetText(url);
        dialog.Text2->setText(u"typed"_s);
        dialog.Label2->setText(u"12"_s);
        if (option >= 0) dialog.Option1[option]->click();
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QCOMPARE(dialog.Label3->text(), u"×"_s);
        QCOMPARE(dialog.Label2->text(), u"12"_s);
        QCOMPARE(dialog.Text2->text(), u"typed"_s);
        QVERIFY(!dialog.Command3->isEnabled());
        QCOMPARE(services_->http.requested.empty(), url != u"http://gone.example/"_s);
    }

    // A failed test keeps "×" and says why, in the words the results use: as
    // the mark's tooltip and description, and on the line below the controls.
    void a_failed_test_says_why_data() {
        QTest::addColumn<FakePage>("page");
        QTest::addColumn<int>("option");  // -1: none selected
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("why");
        const FakePage found = FakePage{200, {}, "<title>x</title>", false, false};
        FakePage missing = FakePage{404, {}, "gone", false, false};
        missing.reason = "Not Found";
        FakePage unnamed = found;
        unnamed.fails = true;
        unnamed.failure = platform::HttpOutcome::Failure::NameNotResolved;
        QTest::newRow("404") << missing << 1 << QString::fromLatin1(kPage)
                             << u"HTTP 404 Not Found"_s;
        QTest::newRow("no such host")
            << unnamed << 0 << QString::fromLatin1(kPage) << u"ホスト名が見つかりません"_s;
        QTest::newRow("no length stated") << found << 2 << QString::fromLatin1(kPage)
                                          << u"Content-lengthが示されていません（HTTP 200 OK）"_s;
        QTest::newRow("an empty page")
            << FakePage{200, {}, "", false, false} << 1 << QString::fromLatin1(kPage)
            << u"ページの中身が空です（HTTP 200 OK）"_s;
        QTest::newRow("no web address") << found << 1 << u"ftp://page.example/"_s
                                        << u"測定対象外のアドレスです（取得していません）"_s;
        QTest::newRow("no mode") << found << -1 << QString::fromLatin1(kPage)
                                 << u"モードが選択されていません"_s;
    }
    void a_failed_test_says_why() {
        QFETCH(FakePage, page);
        QFETCH(int, option);
        QFETCH(QString, url);
        QFETCH(QString, why);
        services_->http.pages[kPage] = page;
        frmSet& dialog = Create();
        const QString designTip = dialog.Label3->toolTip();
        widgets::SetCheckValue(*dialog.Check1, 1);
        Show(dialog);
        QTest::keyClicks(dialog.Text1, url);  // typed: the test then says why, not "test first"
        if (option >= 0) dialog.Option1[option]->click();
        dialog.Command2->click();
        QCOMPARE(dialog.Label3->text(), u"×"_s);
        QCOMPARE(AccessibleDescription(dialog.Label3), why + u'\n' + designTip);
        QVERIFY(dialog.Label3->toolTip().startsWith(why + u'\n'));
        QCOMPARE(dialog.NoticeLine->text(), u"サイズを取得できませんでした："_s + why);
        QVERIFY(dialog.NoticeLine->isVisible());
        // Once the mark goes, so does its reason.
        dialog.Option1[(option + 1) % 3]->click();
        QCOMPARE(dialog.Label3->toolTip(), designTip);
        QCOMPARE(AccessibleDescription(dialog.Label3), designTip);
        QCOMPARE(dialog.NoticeLine->text(), QString());
    }

    // Through a real transfer: the server's certificate is not one the system trusts.
    void a_test_refused_by_the_certificate_says_so() {
        const testing::TestAuthority authority;
        testing::LoopbackServer server(
            testing::Tls{.identity = authority.Identity(testing::Certificate::SelfSigned)});
        server.SetRoute("/page", testing::Route{.body = "<title>x</title>"});
        platform::CurlHttp http("Pagolin/test", {}, {authority.CaFile(), {}});
        frmSet& dialog = Create(&http);
        dialog.Text1->SetText(QString::fromStdString(server.Url("/page")));
        dialog.Option1[1]->click();
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QCOMPARE(dialog.Label3->text(), u"×"_s);
        QCOMPARE(dialog.NoticeLine->text(),
                 u"サイズを取得できませんでした：証明書を検証できませんでした"_s);
    }

    // The line sits below the designed controls: it covers none and none moves
    // for it; the longest reason and the registered row both show whole.
    void the_notice_line_covers_no_control() {
        services_->http.pages[kPage].fails = true;
        services_->http.pages[kPage].failure = platform::HttpOutcome::Failure::BadRedirect;
        frmSet& dialog = Create();
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        dialog.SetRegisteredAddresses({u"http://other.example/"_s, QString::fromLatin1(kPage)}, 0);
        dialog.Option1[1]->click();
        Show(dialog);
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QCOMPARE(dialog.NoticeLine->text(),
                 u"サイズを取得できませんでした：リダイレクト先のアドレスには対応していません\n"
                 u"このページは No. 2 に登録済みです"_s);
        QVERIFY(dialog.NoticeLine->heightForWidth(dialog.NoticeLine->width()) <=
                dialog.NoticeLine->height());
        const QRect line = dialog.NoticeLine->geometry();
        QVERIFY(dialog.rect().contains(line));
        const QRect designed(QPoint(0, 0), widgets::TwipsSize(7200, 1305));
        for (const QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control == dialog.NoticeLine) continue;
            QVERIFY2(designed.contains(control->geometry()), qPrintable(control->objectName()));
            QVERIFY2(!control->geometry().intersects(line), qPrintable(control->objectName()));
        }
    }

    // An address that a row of the register holds already: the dialog names
    // the row, and the entry can still be saved.
    void a_registered_address_is_named_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("ownNumber");  // 0: an add
        QTest::addColumn<QString>("notice");
        const QString third = u"このページは No. 3 に登録済みです"_s;
        QTest::newRow("the same") << u"http://page.example/a?b=1"_s << 0 << third;
        QTest::newRow("other capitals in the scheme and host")
            << u"HTTP://Page.Example/a?b=1"_s << 0 << third;
        QTest::newRow("the default port") << u"http://page.example:80/a?b=1"_s << 0 << third;
        QTest::newRow("blanks around it") << u"  http://page.example/a?b=1 "_s << 0 << third;
        QTest::newRow("the first of two rows")
            << u"https://twice.example"_s << 0 << u"このページは No. 1 に登録済みです"_s;
        QTest::newRow("the row being changed is not named")
            << u"https://twice.example/"_s << 1 << u"このページは No. 4 に登録済みです"_s;
        QTest::newRow("only the row being changed")
            << u"http://page.example/a?b=1"_s << 3 << QString();
        QTest::newRow("another path's capitals count")
            << u"http://page.example/A?b=1"_s << 0 << QString();
        QTest::newRow("another page") << u"http://page.example/a?b=2"_s << 0 << QString();
    }
    void a_registered_address_is_named() {
        QFETCH(QString, address);
        QFETCH(int, ownNumber);
        QFETCH(QString, notice);
        frmSet& dialog = Create();
        // As the opening command fills it.
        dialog.Text1->SetText(address);
        dialog.Text2->setText(u"name"_s);
        widgets::SetCheckValue(*dialog.Check1, 1);
        dialog.SetRegisteredAddresses(
            {u"https://twice.example/"_s, u"http://other.example/"_s,
             u"http://page.example/a?b=1"_s, u"https://twice.example:443/"_s},
            ownNumber);
        Show(dialog);
        QCOMPARE(dialog.NoticeLine->text(), notice);
        QVERIFY(dialog.Command3->isEnabled());
        dialog.Command3->click();
        QCOMPARE(panel_->url->Text(), address.trimmed());
    }

    // An edited address waits for a test while the page is patrolled; one
    // that is not patrolled is saved without it, as the design has it.
    void an_edited_address_waits_for_a_test_while_the_page_is_patrolled() {
        frmSet& dialog = Create();
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        widgets::SetCheckValue(*dialog.Check1, 1);  // as a change opens it: all enabled
        dialog.Option1[1]->click();
        Show(dialog);
        QVERIFY(dialog.Command3->isEnabled());
        QTest::keyClick(dialog.Text1, Qt::Key_End);
        QTest::keyClicks(dialog.Text1, u"x"_s);
        QVERIFY(!dialog.Command3->isEnabled());
        QVERIFY(dialog.Command2->isEnabled());
        dialog.Check1->setChecked(false);
        QVERIFY(dialog.Command3->isEnabled());
        QCOMPARE(dialog.NoticeLine->text(), QString());
        dialog.Check1->setChecked(true);
        QVERIFY(!dialog.Command3->isEnabled());
        QTest::keyClick(dialog.Text1, Qt::Key_Backspace);
        dialog.Command2->click();
        QVERIFY(dialog.Command3->isEnabled());
        // Emptied, there is nothing to test.
        dialog.Text1->selectAll();
        QTest::keyClick(dialog.Text1, Qt::Key_Delete);
        QVERIFY(!dialog.Command2->isEnabled() && !dialog.Command3->isEnabled());
    }

    // "取得" that finds no page says so, and the box keeps the address it held.
    void get_that_finds_no_page_says_so() {
        frmSet& dialog = Create();
        widgets::SetCheckValue(*dialog.Check1, 1);
        Show(dialog);
        dialog.Text1->SetText(u"http://typed.example/"_s);
        services_->browsers.windows = {{u"about:blank"_s, 1}};
        dialog.Command1->click();
        QCOMPARE(services_->messages.shown,
                 QStringList{u"開いているブラウザのページが見つかりません"_s});
        QCOMPARE(dialog.Text1->Text(), u"http://typed.example/"_s);
        QVERIFY(dialog.Command2->isEnabled());
        QCOMPARE(QApplication::focusWidget(), dialog.Command1);
    }

    void a_success_after_a_failure_writes_the_mode_back() {
        frmSet& dialog = Create();
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        dialog.Option1[2]->click();
        dialog.Label3->setText(u"×"_s);
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QCOMPARE(dialog.Label3->text(), u"3"_s);
        QVERIFY(dialog.Command3->isEnabled());
    }

    void a_failed_title_fetch_keeps_the_name() {
        frmSet& dialog = Create();
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        dialog.Text2->setText(u"typed"_s);
        dialog.Option1[2]->click();
        services_->http.onRequest = [this](const std::string&) {
            if (services_->http.requested.size() == 2) services_->http.pages[kPage].fails = true;
        };
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QCOMPARE(dialog.Label2->text(), u"77"_s);  // the stated length stands
        QCOMPARE(dialog.Text2->text(), u"typed"_s);
    }

    // The test waits for its transfers with the dialog live, for each of them:
    // it shows that it is busy and takes no other command meanwhile.
    void the_dialog_stays_live_through_each_fetch_of_a_test_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("fetches");
        QTest::newRow("HDD") << 0 << 2;
        QTest::newRow("String") << 1 << 1;
        QTest::newRow("Content") << 2 << 2;
    }
    void the_dialog_stays_live_through_each_fetch_of_a_test() {
        QFETCH(int, option);
        QFETCH(int, fetches);
        testing::LoopbackServer server;
        server.SetRoute("/drip",
                        testing::Route{.body = "<title>Drip</title>", .dripInterval = 15ms});
        platform::CurlHttp http("Pagolin/test");
        frmSet& dialog = Create(&http);
        Show(dialog);
        dialog.Text1->SetText(QString::fromStdString(server.Url("/drip")));
        dialog.Option1[option]->click();
        dialog.Command2->setEnabled(true);
        std::set<std::size_t> fetchesSeenBusy;
        bool everIdle = false;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] {
            const bool busy = dialog.cursor().shape() == Qt::BusyCursor &&
                              dialog.Text1->isReadOnly() && !dialog.Command1->isEnabled() &&
                              !dialog.Command2->isEnabled() && !dialog.Command3->isEnabled() &&
                              !dialog.Check1->isEnabled() && !dialog.Option1[0]->isEnabled() &&
                              !dialog.Option1[2]->isEnabled();
            if (!busy) everIdle = true;
            if (busy) fetchesSeenBusy.insert(server.Requests("/drip"));
            dialog.Command2->click();  // refused
            dialog.Check1->click();    // and so is this
        });
        ticker.start(5);
        dialog.Command2->click();
        ticker.stop();
        QVERIFY(!everIdle);
        QCOMPARE(server.Requests("/drip"), std::size_t(fetches));
        for (int fetch = 1; fetch <= fetches; ++fetch)
            QVERIFY2(fetchesSeenBusy.count(std::size_t(fetch)), qPrintable(QString::number(fetch)));
        QCOMPARE(dialog.Text2->text(), u"Drip"_s);
        QCOMPARE(dialog.Label2->text(), u"19"_s);
        QVERIFY(dialog.Check1->isEnabled() && dialog.Option1[0]->isEnabled());
        QVERIFY(dialog.Command3->isEnabled());
        QVERIFY(!dialog.Text1->isReadOnly());
        QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
    }

    // An https page taken from a browser window is tested in each mode, over
    // HTTP/2, and its title becomes the name: it can be saved.
    void an_https_page_is_tested_and_named_in_each_mode_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("size");
        QTest::newRow("HDD") << 0 << u"27"_s;
        QTest::newRow("String") << 1 << u"19"_s;
        QTest::newRow("Content") << 2 << u"27"_s;
    }
    void an_https_page_is_tested_and_named_in_each_mode() {
        QFETCH(int, option);
        QFETCH(QString, size);
        const testing::TestAuthority authority;
        testing::LoopbackServer server(testing::Tls{
            .identity = authority.Identity(testing::Certificate::Good), .http2 = true});
        server.SetRoute("/page",
                        testing::Route{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                       .body = u"<title>安全な頁</title>"_s.toStdString()});
        platform::CurlHttp http("Pagolin/test", {}, {authority.CaFile(), {}});
        frmSet& dialog = Create(&http);
        services_->browsers.windows = {{QString::fromStdString(server.Url("/page")), 1}};
        dialog.Command1->click();
        dialog.Option1[option]->click();
        dialog.Command2->click();
        QCOMPARE(dialog.Label2->text(), size);
        QCOMPARE(dialog.Label3->text(), QString::number(option + 1));
        QCOMPARE(dialog.Text2->text(), u"安全な頁"_s);
        QVERIFY(dialog.Command3->isEnabled());
        QCOMPARE(server.Version("/page"), std::string("HTTP/2"));
    }

    // A page its server compressed unasked is read as a browser reads it: its
    // title is the name in every mode, String counts the characters shown,
    // HDD and Content the bytes that came.
    void a_page_compressed_unasked_is_named_as_a_browser_shows_it_data() {
        QTest::addColumn<int>("option");
        QTest::newRow("HDD") << 0;
        QTest::newRow("String") << 1;
        QTest::newRow("Content") << 2;
    }
    void a_page_compressed_unasked_is_named_as_a_browser_shows_it() {
        QFETCH(int, option);
        const QString html =
            u"<html><head><title lang=\"ja\">\n  町内会\n  お知らせ一覧\n</title>"
            u"</head><body>"_s +
            QString(500, u'本') + u"</body></html>"_s;
        const std::string coded = testing::Encoded(testing::Coding::Gzip, html.toStdString());
        testing::LoopbackServer server;
        server.SetRoute("/page",
                        testing::Route{.headers = {{"Content-Type", "text/html; charset=utf-8"},
                                                   {"Content-Encoding", "gzip"}},
                                       .body = coded});
        platform::CurlHttp http("Pagolin/test");
        frmSet& dialog = Create(&http);
        services_->browsers.windows = {{QString::fromStdString(server.Url("/page")), 1}};
        dialog.Command1->click();
        dialog.Option1[option]->click();
        dialog.Command2->click();
        QCOMPARE(dialog.Label2->text(),
                 QString::number(option == 1 ? html.size() : static_cast<qsizetype>(coded.size())));
        QCOMPARE(dialog.Text2->text(), u"町内会 お知らせ一覧"_s);
    }

    // Closing the dialog while a test waits ends the test at once: nothing more
    // is fetched or shown, nothing is handed back, no download is left.
    void closing_during_a_test_ends_it_at_once() {
        frmSet& dialog = Create();
        Show(dialog);
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        dialog.Text2->setText(u"typed"_s);
        dialog.Option1[0]->click();
        dialog.Command2->setEnabled(true);
        services_->http.pages[kPage].hangs = true;
        QTimer::singleShot(0, &dialog, [&] {
            QVERIFY(services_->http.Waiting());
            dialog.close();
        });
        dialog.Command2->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(services_->http.requested.size(), std::size_t{1});  // no title fetched after it
        QCOMPARE(dialog.Label3->text(), u"1"_s);                     // no "×"
        QCOMPARE(dialog.Text2->text(), u"typed"_s);
        QCOMPARE(panel_->number->text(), QString());
        QVERIFY(!QFile::exists(services_->FilePath(u"Temp.dat"_s)));
    }

    // Tab stops at the mode options once, at the selected one, as the designed
    // order runs: get, the options, test, save, URL box, check box, name box.
    // The tooltips say what this program does on Linux: no browser engine or
    // graphics library of Windows, and "取得" names each browser it reads.
    void the_tooltips_say_what_this_program_does() {
        frmSet& dialog = Create();
        const QRegularExpression windowsOnly(u"\\bIE\\b|DirectX|\\.exe"_s);
        for (QWidget* control : dialog.findChildren<QWidget*>()) {
            for (const QString& text : {control->toolTip(), AccessibleDescription(control)})
                QVERIFY2(!windowsOnly.match(text).hasMatch(), qPrintable(text));
        }
        const QString get = AccessibleDescription(dialog.Command1);
        for (const QString& browser : browsers::SessionBrowserNames())
            QVERIFY2(get.contains(browser), qPrintable(browser));
        QVERIFY(AccessibleDescription(dialog.Option1[2]).contains(u"Content-length"_s));
    }

    void tab_enters_the_mode_options_at_the_selected_one_data() {
        QTest::addColumn<int>("selected");  // -1: none
        QTest::addColumn<QString>("option");
        QTest::newRow("HDD") << 0 << u"Option1_0"_s;
        QTest::newRow("String") << 1 << u"Option1_1"_s;
        QTest::newRow("Content") << 2 << u"Option1_2"_s;
        QTest::newRow("none selected") << -1 << u"Option1_0"_s;
    }

    void tab_enters_the_mode_options_at_the_selected_one() {
        QFETCH(int, selected);
        QFETCH(QString, option);
        frmSet& dialog = Create();
        if (selected >= 0) dialog.Option1[selected]->click();
        dialog.Check1->setChecked(true);  // get, test and save enabled
        Show(dialog);
        QCOMPARE(QApplication::focusWidget(), dialog.Command1);
        QStringList forward;
        for (int i = 0; i < 9; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(forward,
                 (QStringList{option, u"Command2"_s, u"Command3"_s, u"Text1"_s, u"Check1"_s,
                              u"Text2"_s, u"Command1"_s, option, u"Command2"_s}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), option);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), u"Command1"_s);
    }

    void the_arrow_keys_choose_within_the_mode_options() {
        frmSet& dialog = Create();
        dialog.Option1[2]->click();
        Show(dialog);
        QTest::keyClick(dialog.Command1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.Option1[2]);
        QTest::keyClick(dialog.Option1[2], Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), dialog.Option1[1]);
        QVERIFY(dialog.Option1[1]->isChecked());
        QCOMPARE(dialog.Label3->text(), u"2"_s);
        QTest::keyClick(dialog.Option1[1], Qt::Key_Backtab);
        QTest::keyClick(dialog.Command1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.Option1[1]);
    }

    void a_title_is_taken_as_a_browser_shows_it_data() {
        QTest::addColumn<QString>("title");  // as the page spells it
        QTest::addColumn<QString>("name");
        for (const QString& text : testing::HostileTexts())
            QTest::addRow("escaped %s", qPrintable(text)) << text.toHtmlEscaped() << text;
        const QString picture = u"<img src=\"file://%1\"> red"_s.arg(testing::RedPicture());
        QTest::newRow("a picture") << picture << picture;
        QTest::newRow("/dev/zero as a picture")
            << u"Sale <img src=\"/dev/zero\">"_s << u"Sale <img src=\"/dev/zero\">"_s;
        QTest::newRow("tags") << u"C++ <b>bold</b> tips"_s << u"C++ <b>bold</b> tips"_s;
        QTest::newRow("references") << u"&lt;News&gt; Tom &amp; Jerry & co &#12354;&#x3042;"_s
                                    << u"<News> Tom & Jerry & co ああ"_s;
        QTest::newRow("over several lines")
            << u"\n  町内会\n  お知らせ一覧\n"_s << u"町内会 お知らせ一覧"_s;
    }

    void a_title_is_taken_as_a_browser_shows_it() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        services_->http.pages[kPage].body =
            (u"<html><head><title>"_s + title + u"</title></head>"_s).toStdString();
        frmSet& dialog = Create();
        dialog.Text1->SetText(QString::fromLatin1(kPage));
        dialog.Option1[1]->click();
        dialog.Command2->setEnabled(true);
        dialog.Command2->click();
        QTRY_COMPARE(dialog.Text2->text(), name);
        Show(dialog);
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!testing::ShowsRed(dialog.grab().toImage()));
    }

private:
    using SiteDialogTest::Create;

    // The dialog on the doubles, but with browser windows of the test's own.
    frmSet& Create(platform::BrowserWindows& browsers) {
        testing::TestServices& d = *services_;
        const platform::Services services{
            d.folder,         d.messages,  d.clock,      d.instance, d.topmost,
            d.files,          d.exit,      d.http,       d.shell,    browsers,
            d.specialFolders, d.shortcuts, d.webEngines, d.network,  d.cacheFolder,
            d.notifications,  d.tray};
        dialog_ = std::make_unique<frmSet>(services, *ini_, panel_->Get(), nullptr);
        return *dialog_;
    }

    static void Show(frmSet& dialog) {
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
    }
};

QTEST_MAIN(TestFrmSet)
#include "tst_frmset.moc"
