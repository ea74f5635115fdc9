// The results window: its count label, its layout rules, what it remembers in
// the settings file, and the double-click that accepts a page's new size.
#include "results/ResultRows.h"
#include "results/RowDescription.h"
#include "results/frmResult.h"
#include "siteregister/RegisterRows.h"
#include "support/Accessibility.h"
#include "support/HostileText.h"
#include "support/TestServices.h"
#include "widgets/Twips.h"

#include <QAccessible>
#include <QHeaderView>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// The main window as the results window sees it: a register list and its state.
class FakeMainWindow final : public results::ResultsHost {
public:
    FakeMainWindow() { siteregister::AddRegisterColumns(list, {600, 600, 600, 600, 600}); }
    widgets::ReportList& RegisterList() override { return list; }
    void MinimizeMainWindow() override { calls << u"minimize"_s; }
    void ShowMainWindowAgain() override { calls << u"show again"_s; }
    void StoreSize(int number, std::int32_t size) override {
        calls << u"store %1 %2"_s.arg(number).arg(size);
        rows.SetSize(number, size);
    }
    void StoreSizes(const std::vector<std::pair<int, std::int32_t>>& sizes) override {
        QString call = u"store all"_s;
        for (const auto& [number, size] : sizes) {
            call += u" %1 %2"_s.arg(number).arg(size);
            rows.SetSize(number, size);
        }
        calls << call;
    }

    int AddPage(const QString& url, std::int32_t size) {
        return rows.Add({u"page"_s, url, 1, u"2"_s, size});
    }

    widgets::ReportList list;
    siteregister::RegisterRows rows{list};
    QStringList calls;
};

}  // namespace

class TestFrmResult : public QObject {
    Q_OBJECT

private slots:
    void init() {
        services_ = std::make_unique<testing::TestServices>();
        ini_ = std::make_unique<settings::modIniFile>(services_->folder, services_->profile);
        main_ = std::make_unique<FakeMainWindow>();
    }
    void cleanup() {
        delete window_;
        main_.reset();
        ini_.reset();
        services_.reset();
    }

    void without_settings_it_opens_at_its_defaults_with_the_pane_on() {
        frmResult& window = Create();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.pos(), QPoint(267, 147));
        QVERIFY(window.Check1->isChecked());
        QCOMPARE(window.windowState(), Qt::WindowNoState);
        QCOMPARE(window.ListView1->model()->columnCount(), 6);
        QCOMPARE(services_->topmost.windows, std::vector<QWidget*>{&window});
    }

    void stored_values_it_cannot_take_fall_back() {
        WriteBytes(services_->IniPath(),
                   "[Result]\r\nleft=-1500\r\ntop=40000\r\ncheck1=7\r\nwindowstate=9\r\n");
        frmResult& window = Create();
        QCOMPARE(window.pos(), QPoint(-100, 147));
        QVERIFY(window.Check1->isChecked());
        QCOMPARE(window.windowState(), Qt::WindowNoState);
    }

    void the_count_label_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("text");
        QTest::newRow("three") << 3 << u"3　件更新されたもようです"_s;
        QTest::newRow("none") << 0 << u"更新されたページは無いもようです"_s;
    }

    void the_count_label() {
        QFETCH(int, rows);
        QFETCH(QString, text);
        frmResult& window = Create();
        for (int i = 0; i < rows; ++i)
            AddResultFor(window, main_->AddPage(u"http://p/"_s, 1));
        window.ShowWindow();
        QCOMPARE(window.Label1->text(), text);
        QCOMPARE(testing::AccessibleName(window.Label1), text);
        QCOMPARE(testing::AccessibleName(&window), u"調査結果"_s);
    }

    void widths_follow_the_window_data() {
        QTest::addColumn<int>("outerWidth");  // twips
        QTest::addColumn<int>("listWidth");   // pixels; -1: as it was
        QTest::addColumn<int>("text3Width");  // pixels; -1: as it was
        QTest::newRow("400 or narrower") << 390 << -1 << -1;
        QTest::newRow("between") << 6000 << 376 << -1;
        QTest::newRow("wider than 8145") << 12000 << 776 << 352;
    }

    void widths_follow_the_window() {
        QFETCH(int, outerWidth);
        QFETCH(int, listWidth);
        QFETCH(int, text3Width);
        frmResult& window = Create();
        window.ShowWindow();
        const int listBefore = window.ListView1->width();
        const int paneBefore = window.WebBrowser1->width();
        const int text3Before = window.Text3->width();
        ResizeOuter(window, outerWidth, 6000);
        QCOMPARE(window.ListView1->width(), listWidth < 0 ? listBefore : listWidth);
        QCOMPARE(window.WebBrowser1->width(), listWidth < 0 ? paneBefore : listWidth);
        QCOMPARE(window.Text3->width(), text3Width < 0 ? text3Before : text3Width);
        if (text3Width >= 0) {  // its right edge in line with the list's
            QCOMPARE(window.Text3->geometry().right(), window.ListView1->geometry().right());
        }
    }

    void the_pane_layout_data() {
        QTest::addColumn<bool>("pane");
        QTest::addColumn<int>("outerHeight");  // twips
        QTest::addColumn<int>("listHeight");   // pixels; -1: as it was
        QTest::addColumn<int>("paneHeight");   // pixels; -1: as it was
        // At first the list takes a third of the height, the pane the rest.
        QTest::newRow("pane on, tall") << true << 9000 << 200 << 297;
        QTest::newRow("pane on, low: the designed list") << true << 4000 << 97 << 67;
        QTest::newRow("pane on, 3150 or lower keeps the pane") << true << 3150 << 97 << -1;
        QTest::newRow("pane off, tall") << false << 9000 << 527 << -1;
        QTest::newRow("pane off, 1100 or lower keeps the list") << false << 1000 << -1 << -1;
    }

    void the_pane_layout() {
        QFETCH(bool, pane);
        QFETCH(int, outerHeight);
        QFETCH(int, listHeight);
        QFETCH(int, paneHeight);
        frmResult& window = Create();
        window.ShowWindow();
        window.Check1->setChecked(pane);
        const int listBefore = window.ListView1->height();
        const int paneBefore = window.WebBrowser1->height();
        ResizeOuter(window, 9015, outerHeight);
        QCOMPARE(window.ListView1->height(), listHeight < 0 ? listBefore : listHeight);
        QCOMPARE(window.WebBrowser1->height(), paneHeight < 0 ? paneBefore : paneHeight);
        QCOMPARE(window.WebBrowser1->isVisible(), pane);
        for (QPushButton* button : window.Command1)
            QCOMPARE(button->isVisible(), pane);
        QCOMPARE(window.Text2->isVisible(), pane);
        QCOMPARE(window.Text3->isVisible(), pane);
        QCOMPARE(window.ListSplit->isVisible(), pane);
        if (pane) {  // the row 105 twips below the list, the pane 360 below the row
            const int rowTop = window.ListView1->geometry().bottom() + 1 + 7;
            for (QWidget* control :
                 {static_cast<QWidget*>(window.Command1[0]), static_cast<QWidget*>(window.Text3)})
                QCOMPARE(control->y(), rowTop);
            QCOMPARE(window.WebBrowser1->y(), rowTop + 24);
        }
    }

    // The share of the height the user gave the list by the split bar is kept
    // in the settings file, and the next window starts with it.
    void the_split_is_kept() {
        frmResult& window = Create();
        window.ShowWindow();
        ResizeOuter(window, 9015, 9000);
        QCOMPARE(window.ListView1->height(), 200);
        emit window.ListSplit->Dragged(-50);
        emit window.ListSplit->Dragged(100);  // from where the drag began
        emit window.ListSplit->Released();
        QCOMPARE(window.ListView1->height(), 300);
        QCOMPARE(window.WebBrowser1->height(), 197);
        window.close();
        QVERIFY(ReadBytes(services_->IniPath()).contains("split=500\r\n"));
        delete window_;
        frmResult& next = Create();
        next.ShowWindow();
        ResizeOuter(next, 9015, 6000);
        QCOMPARE(next.ListView1->height(), 200);
        // However far it is dragged, the pane keeps 600 twips.
        emit next.ListSplit->Dragged(1000);
        QCOMPARE(next.WebBrowser1->height(), 40);
    }

    // The URL column takes the width the other columns leave.
    void the_url_column_fills_the_list() {
        frmResult& window = Create();
        window.ShowWindow();
        ResizeOuter(window, 15000, 6000);
        const QHeaderView& header = *window.ListView1->header();
        int others = 0;
        for (int column = 0; column < header.count(); ++column)
            others += column == 1 ? 0 : header.sectionSize(column);
        QCOMPARE(window.ListView1->model()->headerData(1, Qt::Horizontal).toString(), u"URL"_s);
        QCOMPARE(header.sectionSize(1), window.ListView1->viewport()->width() - others);
        QVERIFY(header.sectionSize(1) > widgets::TwipsToPixels(2400));
    }

    void closing_stores_its_state_and_brings_the_main_window_back() {
        frmResult& window = Create();
        QSignalSpy closed(&window, &frmResult::Closed);
        window.ShowWindow();
        window.move(300, 200);
        window.Check1->setChecked(false);
        window.showMinimized();
        window.close();
        QCOMPARE(closed.count(), 1);
        // Never destroyed under a caller: its owner does that once nothing may still use it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window_);
        delete window_;
        QCOMPARE(main_->calls, QStringList{u"show again"_s});
        QCOMPARE(ReadBytes(services_->IniPath()),
                 QByteArray("[Result]\r\nleft=4500\r\ntop=3000\r\ncheck1=0\r\nwindowstate=1\r\n"));
        frmResult& next = Create();
        QVERIFY(!next.Check1->isChecked());
        // Opened minimized beside a hidden main window, it left the user no window at all.
        QCOMPARE(next.windowState(), Qt::WindowNoState);
        delete window_;
        testing::WriteBytes(services_->IniPath(), "[Result]\r\nwindowstate=2\r\n");
        QCOMPARE(Create().windowState(), Qt::WindowMaximized);
    }

    void a_double_click_opens_the_page_and_stores_its_new_size_data() {
        QTest::addColumn<bool>("pane");
        QTest::newRow("in the default browser") << false;
        QTest::newRow("in the pane") << true;
    }

    void a_double_click_opens_the_page_and_stores_its_new_size() {
        QFETCH(bool, pane);
        main_->AddPage(u"http://one/"_s, 1);
        const int two = main_->AddPage(u"http://two/"_s, 2);
        frmResult& window = Create();
        window.Check1->setChecked(pane);
        AddResultFor(window, two, 222);
        window.ShowWindow();
        DoubleClickRow(window, 1);
        QCOMPARE(main_->rows.Size(2), 222);
        QCOMPARE(main_->rows.Size(1), 1);
        QCOMPARE(services_->shell.opened, pane ? QStringList{} : QStringList{u"http://two/"_s});
        QCOMPARE(services_->webEngines.calls,
                 pane ? QStringList{u"navigate http://two/"_s} : QStringList{});
        const QStringList calls =
            pane ? QStringList{u"store 2 222"_s} : QStringList{u"minimize"_s, u"store 2 222"_s};
        QCOMPARE(main_->calls, calls);
        QCOMPARE(window.isMinimized(), !pane);
        QCOMPARE(results::ResultRows(*window.ListView1).Size(1), 222);  // the result row stays
    }

    // As with the pane switched off: both windows minimized, the page in the default browser.
    void without_an_engine_a_double_click_opens_the_default_browser() {
        services_->webEngines.fails = true;
        const int one = main_->AddPage(u"http://one/"_s, 1);
        frmResult& window = Create();
        AddResultFor(window, one, 111);
        window.ShowWindow();
        QVERIFY(window.Check1->isChecked());
        DoubleClickRow(window, 1);
        QCOMPARE(services_->shell.opened, QStringList{u"http://one/"_s});
        QCOMPARE(main_->calls, (QStringList{u"minimize"_s, u"store 1 111"_s}));
        QVERIFY(window.isMinimized());
        QCOMPARE(main_->rows.Size(one), 111);
        QCOMPARE(services_->webEngines.created, 0);
    }

    void an_address_of_another_scheme_opens_nothing_data() {
        QTest::addColumn<bool>("pane");
        QTest::newRow("pane on") << true;
        QTest::newRow("pane off") << false;
    }

    void an_address_of_another_scheme_opens_nothing() {
        QFETCH(bool, pane);
        const int one = main_->AddPage(u"javascript:alert(document.cookie)"_s, 1);
        frmResult& window = Create();
        window.Check1->setChecked(pane);
        AddResultFor(window, one, 0);
        window.ShowWindow();
        DoubleClickRow(window, 1);
        QCOMPARE(services_->messages.shown,
                 QStringList{u"「javascript:alert(document.cookie)」は\r\n"
                             u"Webページのアドレスではないため開けません"_s});
        QVERIFY(services_->shell.opened.isEmpty());
        QCOMPARE(services_->webEngines.calls, QStringList());
        QCOMPARE(main_->calls, QStringList{u"store 1 0"_s});  // nothing minimized
        QVERIFY(!window.isMinimized());
        QCOMPARE(main_->rows.Size(one), 0);  // accepted all the same
    }

    // Enter, then leaving the address box, then leaving the title box: one
    // attempt, one message. Edited, the address is a new attempt.
    void the_address_box_refuses_an_address_once() {
        frmResult& window = Create();
        window.ShowWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.Text3->setFocus();
        QTest::keyClicks(window.Text3, u"file:///etc/hostname"_s);
        QTest::keyClick(window.Text3, Qt::Key_Return);
        window.Text2->setFocus();
        window.ListView1->setFocus();
        QCOMPARE(services_->messages.shown.size(), 1);
        window.Text3->setFocus();
        QTest::keyClick(window.Text3, Qt::Key_Backspace);
        QTest::keyClick(window.Text3, Qt::Key_Return);
        QCOMPARE(services_->messages.shown.size(), 2);
        QVERIFY(services_->messages.shown.last().startsWith(u"「file:///etc/hostnam」"_s));
        window.Text3->setText(u"http://typed.example/"_s);
        QTest::keyClick(window.Text3, Qt::Key_Return);
        QCOMPARE(services_->messages.shown.size(), 2);
        QCOMPARE(services_->webEngines.calls, QStringList{u"navigate http://typed.example/"_s});
    }

    void the_size_goes_to_the_page_wherever_the_register_moved_it() {
        main_->AddPage(u"http://one/"_s, 1);
        const int two = main_->AddPage(u"http://two/"_s, 2);
        const int three = main_->AddPage(u"http://three/"_s, 3);
        frmResult& window = Create();
        window.Check1->setChecked(true);
        AddResultFor(window, two, 22);
        AddResultFor(window, three, 33);
        window.ShowWindow();
        main_->list.Remove(1);                  // "two" is row 1 now
        main_->list.Remove(2);                  // "three" is gone
        main_->AddPage(u"http://three/"_s, 3);  // another row at number 2, same address
        DoubleClickRow(window, 1);
        DoubleClickRow(window, 2);
        QCOMPARE(main_->rows.Size(1), 22);
        QCOMPARE(main_->rows.Size(2), 3);
        QCOMPARE(main_->calls, QStringList{u"store 1 22"_s});
        QCOMPARE(results::ResultRows(*window.ListView1).Number(1), 2);  // "No" as at the patrol
    }

    void a_changed_address_under_the_same_row_takes_no_size() {
        const int one = main_->AddPage(u"http://one/"_s, 1);
        frmResult& window = Create();
        window.Check1->setChecked(true);
        AddResultFor(window, one, 11);
        window.ShowWindow();
        main_->rows.SetEntry(one, {u"page"_s, u"http://other/"_s, 1, u"2"_s, 1});
        DoubleClickRow(window, 1);
        QCOMPARE(main_->rows.Size(one), 1);
        QVERIFY(main_->calls.isEmpty());
    }

    void the_engine_is_made_only_when_the_pane_is_first_needed() {
        frmResult& window = Create();
        AddResultFor(window, main_->AddPage(u"http://p/"_s, 1));
        QCOMPARE(services_->webEngines.created, 0);  // created hidden at every start
        window.Check1->setChecked(false);
        window.ShowWindow();
        QCOMPARE(services_->webEngines.created, 0);  // the pane is off
        window.Check1->setChecked(true);
        QCOMPARE(services_->webEngines.created, 1);
        window.Check1->setChecked(false);
        window.Check1->setChecked(true);  // switched off and on: the same pane, the same history
        QCOMPARE(services_->webEngines.created, 1);
    }

    void a_hidden_pane_still_navigates_on_enter() {
        frmResult& window = Create();
        window.Check1->setChecked(false);
        window.ShowWindow();
        window.Text3->setText(u"http://typed.example/"_s);
        QTest::keyClick(window.ListView1, Qt::Key_Return);
        QCOMPARE(services_->webEngines.calls, QStringList{u"navigate http://typed.example/"_s});
        QVERIFY(!window.WebBrowser1->isVisible());
    }

    void the_navigation_row_drives_the_pane() {
        frmResult& window = Create();
        window.ShowWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        for (QPushButton* button : window.Command1)
            button->click();
        QCOMPARE(services_->webEngines.calls,
                 (QStringList{u"back"_s, u"forward"_s, u"home"_s, u"refresh"_s, u"stop"_s}));
        QCOMPARE(QApplication::focusWidget(), services_->webEngines.last->View());
    }

    void a_finished_page_fills_the_title_and_address_boxes() {
        frmResult& window = Create();
        window.ShowWindow();
        window.Text2->setText(u"edited"_s);
        window.WebBrowser1->Navigate(u"http://shown.example/page"_s);
        services_->webEngines.last->Complete();
        QCOMPARE(window.Text2->text(), u"title of http://shown.example/page"_s);
        QCOMPARE(window.Text3->text(), u"http://shown.example/page"_s);
    }

    // Too long for its box, a title and an address show their beginning, where
    // a page's name and its site are; the box's cursor stands before it.
    void long_titles_and_addresses_show_their_beginning() {
        frmResult& window = Create();
        window.ShowWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString address = u"http://shown.example/"_s + QString(300, u'p');
        window.WebBrowser1->Navigate(address);
        services_->webEngines.last->title = u"町内会 お知らせ一覧 "_s + QString(200, u'x');
        services_->webEngines.last->Complete();
        for (QLineEdit* box : {window.Text2, window.Text3}) {
            QVERIFY(box->fontMetrics().horizontalAdvance(box->text()) > 3 * box->width());
            QCOMPARE(box->cursorPosition(), 0);
            // Where the cursor is drawn: at the box's left, the text scrolled to its start.
            const int drawnAt = box->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
            QVERIFY2(drawnAt < box->width() / 4, qPrintable(QString::number(drawnAt)));
        }
    }

    void names_and_titles_show_as_they_are_data() { testing::HostileTextRows(); }

    void names_and_titles_show_as_they_are() {
        QFETCH(QString, text);
        const int row = main_->AddPage(u"http://page.example/"_s, 1);
        main_->list.SetText(row, text);
        frmResult& window = Create();
        AddResultFor(window, row);
        window.ShowWindow();
        // The page's title, as the pane reports it, in the title box.
        window.WebBrowser1->Navigate(u"http://page.example/"_s);
        services_->webEngines.last->title = text;
        services_->webEngines.last->Complete();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.ListView1->Text(1), text);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.ListView1);
        QVERIFY(list != nullptr && list->tableInterface() != nullptr);
        QCOMPARE(list->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), text);
        QCOMPARE(window.Text2->text(), text);
        QVERIFY(!testing::ShowsRed(window.grab().toImage()));
    }

    // Every cell of a result's row describes it to a screen reader and in its
    // tooltip: why the page is listed.
    void a_row_says_why_it_is_listed() {
        const int row = main_->AddPage(u"http://page.example/"_s, 1234);
        frmResult& window = Create();
        patrol::ResultEntry entry{u"P"_s, u"http://page.example/"_s, 1, u"2"_s, 0,
                                  row,    main_->list.Id(row)};
        entry.storedSize = 1234;
        entry.transfer = platform::HttpOutcome{};
        entry.transfer->failure = platform::HttpOutcome::Failure::NameNotResolved;
        window.AddResult(entry);
        window.ShowWindow();
        const QString expected =
            u"記録されていたサイズ：1234\n今回のサイズ：0\n転送：ホスト名が見つかりません"_s;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.ListView1);
        QVERIFY(list != nullptr && list->tableInterface() != nullptr);
        for (int column = 0; column < 6; ++column) {
            QCOMPARE(list->tableInterface()->cellAt(0, column)->text(QAccessible::Description),
                     expected);
            QCOMPARE(window.ListView1->model()->index(0, column).data(Qt::ToolTipRole).toString(),
                     expected);
        }
    }

    void leaving_either_box_loads_the_address_box_data() {
        QTest::addColumn<bool>("fromTitleBox");
        QTest::newRow("address box") << false;
        QTest::newRow("title box") << true;
    }

    void leaving_either_box_loads_the_address_box() {
        QFETCH(bool, fromTitleBox);
        frmResult& window = Create();
        window.ShowWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QLineEdit* box = fromTitleBox ? window.Text2 : window.Text3;
        box->setFocus();
        window.ListView1->setFocus();  // with the address box empty: nothing to load
        QVERIFY(services_->webEngines.calls.isEmpty());
        window.Text3->setText(u"http://typed.example/"_s);
        box->setFocus();
        if (!fromTitleBox) QTest::keyClick(box, Qt::Key_Return);
        window.ListView1->setFocus();
        const QStringList expected = fromTitleBox
                                         ? QStringList{u"navigate http://typed.example/"_s}
                                         : QStringList{u"navigate http://typed.example/"_s,
                                                       u"navigate http://typed.example/"_s};
        QCOMPARE(services_->webEngines.calls, expected);
    }

private:
    frmResult& Create() {
        window_ = new frmResult(services_->Get(), *ini_, *main_);
        return *window_;
    }

    void AddResultFor(frmResult& window, int registerRow, std::int32_t size = 9) {
        const siteregister::RegisterRows& rows = main_->rows;
        window.AddResult(patrol::ResultEntry{rows.Name(registerRow), rows.Url(registerRow), 1,
                                             u"2"_s, size, registerRow, rows.Id(registerRow), 0});
    }

    static void DoubleClickRow(frmResult& window, int number) {
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at =
            window.ListView1->visualRect(window.ListView1->model()->index(number - 1, 0)).center();
        QTest::mouseClick(window.ListView1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(window.ListView1->viewport(), Qt::LeftButton, {}, at);
    }

    static void ResizeOuter(frmResult& window, int widthTwips, int heightTwips) {
        const QSize frame = window.frameGeometry().size() - window.size();
        window.resize(
            QSize(widgets::TwipsToPixels(widthTwips), widgets::TwipsToPixels(heightTwips)) - frame);
    }

    std::unique_ptr<testing::TestServices> services_;
    std::unique_ptr<settings::modIniFile> ini_;
    std::unique_ptr<FakeMainWindow> main_;
    QPointer<frmResult> window_;
};

QTEST_MAIN(TestFrmResult)
#include "tst_frmresult.moc"
