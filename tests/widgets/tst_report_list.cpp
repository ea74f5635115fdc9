// The report list: dense numbering, cells under their columns, selection and
// the click events the windows' handlers rely on.
#include "support/HostileText.h"
#include "widgets/Appearance.h"
#include "widgets/ReportList.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

using widgets::ReportList;

namespace {

// Checks a list whose rows are numbered from 1 while the Qt model beneath counts from 0, and where
// a selected index of 0 means that none is selected. Each test starts with an empty list of six
// columns from init(), fills it through AddRows and then reads it back, by row number or through
// the model. The event test replays a script of mouse and key steps and compares the Click and
// DblClick signals, each noted with the row selected at that moment.
void AddRows(ReportList& list, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // Add returns the number of the new row, which is used at once to fill its second cell.
        const int row = list.Add(QString::fromUtf8(name));
        list.SetSubItem(row, 1, u"url of "_s + QString::fromUtf8(name));
    }
}

QPoint CentreOfRow(ReportList& list, int number) {
    // Row 1 is model row 0. The point is in viewport coordinates, so it suits events sent to the
    // viewport.
    return list.visualRect(list.model()->index(number - 1, 0)).center();
}

}  // namespace

class TestReportList : public QObject {
    Q_OBJECT

private slots:
    void init() {
        list_ = std::make_unique<ReportList>();
        // Six columns give every row the cells 0 to 5, with 0 being the row's text.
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
        QCOMPARE(list_->Count(), 3);
        // With b gone, c moves from 3 to 2 and d from 4 to 3, and the cells move along with their
        // rows.
        QCOMPARE(list_->Text(2), u"c"_s);
        QCOMPARE(list_->SubItem(3, 1), u"url of d"_s);
    }

    void adding_keeps_the_selection() {
        AddRows(*list_, {"a", "b"});
        // Adding rows selects none of them, so the index is still 0 here.
        QCOMPARE(list_->SelectedIndex(), 0);
        list_->Select(1);
        AddRows(*list_, {"c"});
        QCOMPARE(list_->SelectedIndex(), 1);
    }

    void removing_the_selected_row_leaves_none_selected() {
        AddRows(*list_, {"a", "b", "c"});
        list_->Select(2);
        list_->Remove(2);
        // Row c now has the number 2, but the selection does not pass on to it.
        QCOMPARE(list_->SelectedIndex(), 0);
    }

    void cell_five_shows_under_the_sixth_column() {
        AddRows(*list_, {"a"});
        list_->SetSubItem(1, 5, u"7"_s);
        QCOMPARE(list_->model()->headerData(5, Qt::Horizontal).toString(), u"No"_s);
        QCOMPARE(list_->model()->index(0, 5).data().toString(), u"7"_s);
        // A cell that exists but was never filled reads as an empty string, while a cell past the
        // last column throws: with six columns, 5 is the highest.
        QCOMPARE(list_->SubItem(1, 4), QString());
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list_->SubItem(1, 6));
    }

    void rows_cannot_be_edited_in_place() {
        AddRows(*list_, {"a"});
        QVERIFY(!(list_->model()->flags(list_->model()->index(0, 0)) & Qt::ItemIsEditable));
    }

    // What the user does, one step a word: "click N", "press N", "release N",
    // "dblclick N" (the second press of a double-click), "down" (the arrow key).
    void the_events_that_user_input_raises_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("events");
        // The release after the double-click raises nothing more, so four steps give three events.
        QTest::newRow("a double-click is one click then the double-click on that row")
            << QStringList{"click 2", "click 3", "dblclick 3", "release 3"}
            << QStringList{"click 2", "click 3", "dblclick 3"};
        // The double-click minimized the window, and its release went elsewhere.
        QTest::newRow("the click after a double-click whose release never came")
            << QStringList{"click 3", "dblclick 3", "click 1"}
            << QStringList{"click 3", "dblclick 3", "click 1"};
        // Two quick presses reach the list as a double-click even when the second lands on another
        // row. Row 3 had no first click, so it gets a click and no DblClick.
        QTest::newRow("a quick second press on another row is a click there")
            << QStringList{"click 2", "dblclick 3", "release 3"}
            << QStringList{"click 2", "click 3"};
        // Row 0 is the empty space, so both events arrive with nothing selected.
        QTest::newRow("a double-click beside the rows is two clicks on no row")
            << QStringList{"click 0", "dblclick 0", "release 0"}
            << QStringList{"click 0", "click 0"};
        QTest::newRow("the arrow key clicks the row it moves to")
            << QStringList{"click 1", "down", "down"}
            << QStringList{"click 1", "click 2", "click 3"};
        // The selection cannot move any further, and without a move there is no Click.
        QTest::newRow("the arrow key on the last row clicks nothing")
            << QStringList{"click 3", "down"} << QStringList{"click 3"};
    }

    void the_events_that_user_input_raises() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, events);
        AddRows(*list_, {"a", "b", "c"});
        list_->show();
        QVERIFY(QTest::qWaitForWindowExposed(list_.get()));
        QStringList raised;
        // The row is read inside the handler, so this also checks that the selection has already
        // changed when the signal is raised; the windows' handlers need that.
        connect(list_.get(), &ReportList::Click, this,
                [&] { raised << u"click %1"_s.arg(list_->SelectedIndex()); });
        connect(list_.get(), &ReportList::DblClick, this,
                [&] { raised << u"dblclick %1"_s.arg(list_->SelectedIndex()); });
        QWidget* viewport = list_->viewport();
        for (const QString& step : input) {
            // "click 3" splits into the action and the row number. "down" has no number, so its
            // row is 0 and its point goes unused.
            const QStringList words = step.split(u' ');
            // Row 0 is the empty space below the rows.
            const int row = words.size() > 1 ? words[1].toInt() : 0;
            // The list is 300 high and holds three rows, so a point 5 above the viewport's bottom
            // edge lies below them.
            const QPoint at =
                row == 0 ? QPoint(10, viewport->height() - 5) : CentreOfRow(*list_, row);
            if (words[0] == u"click") QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
            if (words[0] == u"press") QTest::mousePress(viewport, Qt::LeftButton, {}, at);
            if (words[0] == u"release") QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
            if (words[0] == u"dblclick") QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
            // Keys go to the list itself, while mouse events go to its viewport.
            if (words[0] == u"down") QTest::keyClick(list_.get(), Qt::Key_Down);
        }
        QCOMPARE(raised, events);
    }

    // A row's description is its tooltip over every cell, as plain text, and
    // what a screen reader gets of each cell; a row without one leaves the
    // list's own tooltip showing.
    void a_row_describes_itself_as_plain_text_data() { testing::HostileTextRows(); }

    void a_row_describes_itself_as_plain_text() {
        QFETCH(QString, text);
        AddRows(*list_, {"a", "b"});
        // The second line makes sure that a line break survives next to the hostile text.
        const QString description = text + u"\n二行目"_s;
        list_->SetDescription(1, description);
        const QAbstractItemModel& model = *list_->model();
        for (int column = 0; column < model.columnCount(); ++column) {
            const QModelIndex cell = model.index(0, column);
            // The tooltip gets the form that Qt shows literally, while a screen reader gets the
            // description as it was given, because it reads the string itself.
            QCOMPARE(cell.data(Qt::ToolTipRole).toString(), widgets::PlainToolTip(description));
            QCOMPARE(cell.data(Qt::AccessibleDescriptionRole).toString(), description);
            // The second row must give an invalid value and not an empty string, so that Qt finds
            // no tooltip for the cell.
            QVERIFY(!model.index(1, column).data(Qt::ToolTipRole).isValid());
        }
        list_->Remove(1);  // the description goes with its row
        // Row b has moved up to number 1 and must not inherit what was set for the row removed.
        QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
        QCOMPARE(list_->Description(1), QString());
    }

    void clear_removes_every_row() {
        AddRows(*list_, {"a", "b"});
        list_->Clear();
        QCOMPARE(list_->Count(), 0);
        // Clearing also drops the selection, so no number of a vanished row is left behind.
        QCOMPARE(list_->SelectedIndex(), 0);
    }

private:
    // Replaced by init() before each test. The last one goes with the test object, which
    // QTEST_MAIN destroys before the application, as a widget requires.
    std::unique_ptr<ReportList> list_;
};

QTEST_MAIN(TestReportList)
#include "tst_report_list.moc"
