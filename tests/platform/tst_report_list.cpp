// The report list: dense numbering, cells under their columns, selection and
// the click events the windows' handlers rely on.
#include "platform/ReportList.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

using platform::ReportList;

namespace {

// Add returns the new row's number, which SetSubItem needs. The second cell is derived from the
// name, so a test can see that a row's cells move together with its text.
void AddRows(ReportList& list, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const int row = list.Add(QString::fromUtf8(name));
        list.SetSubItem(row, 1, u"url of "_s + QString::fromUtf8(name));
    }
}

// The list counts rows from 1 and its model from 0, so row 2 is model row 1.
QPoint CentreOfRow(ReportList& list, int number) {
    return list.visualRect(list.model()->index(number - 1, 0)).center();
}

}  // namespace

// Qt Test calls init before each test, so every test gets a fresh, empty list with the same six
// columns and no selection or rows from the one before.
class TestReportList : public QObject {
    Q_OBJECT

private slots:
    void init() {
        list_ = std::make_unique<ReportList>();
        for (const char* header : {"Name", "URL", "C", "M", "Size", "No"}) {
            list_->AddColumn(QString::fromLatin1(header), 600);
        }
        list_->SetReportView();
        list_->SetManualLabelEdit();
        list_->resize(400, 300);
    }

    void rows_are_numbered_densely_after_a_removal() {
        AddRows(*list_, {"a", "b", "c", "d"});
        list_->Remove(2);
        // Removing "b" closes the gap: "c" goes from 3 to 2 and "d" from 4 to 3, each with its
        // cells.
        QCOMPARE(list_->Count(), 3);
        QCOMPARE(list_->Text(2), u"c"_s);
        QCOMPARE(list_->SubItem(3, 1), u"url of d"_s);
    }

    void adding_keeps_the_selection() {
        AddRows(*list_, {"a", "b"});
        // 0 means that no row is selected, which works because rows count from 1. Adding rows
        // selects none by itself.
        QCOMPARE(list_->SelectedIndex(), 0);
        list_->Select(1);
        AddRows(*list_, {"c"});
        QCOMPARE(list_->SelectedIndex(), 1);
    }

    void removing_the_selected_row_leaves_none_selected() {
        AddRows(*list_, {"a", "b", "c"});
        list_->Select(2);
        list_->Remove(2);
        // The selection must not pass on to "c", although it now has the number 2 that was
        // selected.
        QCOMPARE(list_->SelectedIndex(), 0);
    }

    void cell_five_shows_under_the_sixth_column() {
        AddRows(*list_, {"a"});
        list_->SetSubItem(1, 5, u"7"_s);
        QCOMPARE(list_->model()->headerData(5, Qt::Horizontal).toString(), u"No"_s);
        QCOMPARE(list_->model()->index(0, 5).data().toString(), u"7"_s);
        // A cell that was never set reads as empty, but 6 lies beyond the columns 0 to 5 and
        // throws.
        QCOMPARE(list_->SubItem(1, 4), QString());
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list_->SubItem(1, 6));
    }

    void rows_cannot_be_edited_in_place() {
        AddRows(*list_, {"a"});
        QVERIFY(!(list_->model()->flags(list_->model()->index(0, 0)) & Qt::ItemIsEditable));
    }

    void a_double_click_is_one_click_then_the_double_click_on_that_row() {
        AddRows(*list_, {"a", "b", "c"});
        list_->show();
        // The rows' rectangles and the mouse events sent to them need a window that is really
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(list_.get()));
        QStringList events;
        // Both handlers note the selection at the moment of the signal, so the test also proves
        // that the clicked row is selected before a handler runs.
        connect(list_.get(), &ReportList::Click, this,
                [&] { events << u"click %1"_s.arg(list_->SelectedIndex()); });
        connect(list_.get(), &ReportList::DblClick, this,
                [&] { events << u"dblclick %1"_s.arg(list_->SelectedIndex()); });
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, CentreOfRow(*list_, 2));
        // A user's double-click: press and release, then a press that is the
        // double-click, then its release.
        const QPoint row3 = CentreOfRow(*list_, 3);
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, row3);
        QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, row3);
        // The double-click must add no second click of its own; the list would then hold four
        // events.
        QCOMPARE(events, (QStringList{"click 2", "click 3", "dblclick 3"}));
    }

    void clear_removes_every_row() {
        AddRows(*list_, {"a", "b"});
        list_->Clear();
        QCOMPARE(list_->Count(), 0);
        QCOMPARE(list_->SelectedIndex(), 0);
    }

private:
    std::unique_ptr<ReportList> list_;
};

// A widget needs a full QApplication, so the variant without a GUI will not do here.
QTEST_MAIN(TestReportList)
#include "tst_report_list.moc"
