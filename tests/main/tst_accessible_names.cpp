// What a screen reader says of each window's controls: every control it
// reaches has a name a user understands, never the name of the design.
#include "main/frmPagol.h"
#include "patrol/frmDisp.h"
#include "sitedialog/frmSet.h"
#include "stoptool/frmPagolStop.h"
#include "support/Accessibility.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The controls of a window a screen reader stops at (those that take the
// focus, and the lists), each without a name a user would understand.
QStringList UnnamedControls(QWidget& window) {
    QStringList unnamed;
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const bool reached = qobject_cast<QAbstractButton*>(control) != nullptr ||
                             qobject_cast<QLineEdit*>(control) != nullptr ||
                             qobject_cast<QPlainTextEdit*>(control) != nullptr ||
                             qobject_cast<QAbstractItemView*>(control) != nullptr;
        if (!reached || control->objectName().isEmpty()) continue;
        const QString name = testing::AccessibleName(control);
        // A design name ("ListView1", "Command1_0") or none at all says nothing.
        if (name.trimmed().isEmpty() || name == control->objectName() ||
            name.contains(QRegularExpression(u"^[A-Za-z]+[0-9_]+$"_s))) {
            unnamed << control->objectName() + u" \""_s + name + u'"';
        }
    }
    return unnamed;
}

}  // namespace

class TestAccessibleNames : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() { MakeServices(); }
    void cleanup() { ClearServices(); }

    void the_two_lists_say_what_they_list() {
        frmPagol& form = Start();
        QCOMPARE(testing::AccessibleName(form.ListView1), u"登録一覧"_s);
        QVERIFY(form.ResultsWindow() != nullptr);
        QCOMPARE(testing::AccessibleName(form.ResultsWindow()->ListView1), u"調査結果一覧"_s);
    }

    void every_control_of_every_window_has_a_name() {
        frmPagol& form = Start();
        QCOMPARE(UnnamedControls(form), QStringList());
        QCOMPARE(UnnamedControls(*form.ResultsWindow()), QStringList());
        frmSet dialog(
            services_->Get(), *ini_,
            {*form.Label1, *form.Label8, *form.Text1, *form.Label2, *form.Label3, *form.Check1},
            &form);
        QCOMPARE(UnnamedControls(dialog), QStringList());
        frmDisp progress(services_->messages);
        QCOMPARE(UnnamedControls(progress), QStringList());
        frmPagolStop stop(*ini_, services_->messages);
        QCOMPARE(UnnamedControls(stop), QStringList());
    }
};

QTEST_MAIN(TestAccessibleNames)
#include "tst_accessible_names.moc"
