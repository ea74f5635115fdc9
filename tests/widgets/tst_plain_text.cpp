// Text from outside shown by the kit's labels, message boxes and tooltips:
// character for character, never as markup.
#include "platform/MessageBoxes.h"
#include "support/HostileText.h"
#include "widgets/Appearance.h"
#include "widgets/Controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The text a Qt label shows for what it was given in its automatic format, and
// whether it would show a picture.
struct Shown {
    QString text;
    // Kept apart from the text because a picture can load and show without adding any readable
    // text.
    bool picture = false;
};

// Takes the same decision as a label in automatic format: Qt::mightBeRichText chooses between HTML
// and plain text. The result is what a reader would see, so markup taken as such shows up as a
// difference from the text put in.
Shown AsQtShowsIt(const QString& text) {
    QTextDocument document;
    if (Qt::mightBeRichText(text)) {
        document.setHtml(text);
    } else {
        document.setPlainText(text);
    }
    Shown shown{document.toPlainText()};
    // Pictures sit in the document as fragments with an image format, so each fragment of each
    // block is looked at.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isImageFormat()) shown.picture = true;
        }
    }
    return shown;
}

// Qt's tooltip window is a private class, so it is found by its class name. A hidden one does not
// count, and the result is null while no tip is on show.
QLabel* TipLabel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    }
    return nullptr;
}

}  // namespace

// The hostile rows go through three ways of showing text: labels, message boxes and tooltips. Each
// is checked twice, by the text and format it reports and by searching a picture of what was
// painted for red.
class TestPlainText : public QObject {
    Q_OBJECT

private slots:
    void labels_and_value_fields_show_it_as_it_is_data() { testing::HostileTextRows(); }
    void labels_and_value_fields_show_it_as_it_is() {
        QFETCH(QString, text);
        QWidget window;
        window.resize(600, 100);
        QLabel* label = widgets::NewLabel(window, "Label1", text, {0, 0, 7000, 375});
        // This field starts empty and gets its text through setText, while the label above gets it
        // on creation; both ways must leave the format plain.
        QLabel* field =
            widgets::ValueField(widgets::NewLabel(window, "Label2", {}, {0, 600, 7000, 375}));
        field->setText(text);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QLabel* shown : {label, field}) {
            // An automatic format would show harmless strings correctly and still switch to markup
            // for others, so the format itself is checked.
            QCOMPARE(shown->textFormat(), Qt::PlainText);
            QCOMPARE(shown->text(), text);
        }
        QVERIFY(!testing::ShowsRed(window.grab().toImage()));
    }

    void message_boxes_show_it_as_it_is_data() { testing::HostileTextRows(); }
    void message_boxes_show_it_as_it_is() {
        QFETCH(QString, text);
        platform::DesktopMessageBoxes boxes(u"Pagolin"_s);
        // What each box showed: its label's text and format, and whether it showed red.
        QStringList seen;
        // A message box blocks its caller, so the inspection is queued before the box is opened
        // and runs inside the box's own event loop. The answer is captured by copy because the
        // parameter is gone by then.
        const auto inspect = [&](const QString& answer) {
            QTimer::singleShot(0, [&, answer] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                const auto* label = box->findChild<QLabel*>(u"qt_msgbox_label"_s);
                // Without a label the format is recorded as -1, which equals no real format, so
                // the final comparison fails instead of crashing.
                seen << (label ? label->text() : QString())
                     << QString::number(label ? label->textFormat() : -1)
                     << QString::number(testing::ShowsRed(box->grab().toImage()));
                // Matched by the start of its text, so anything that follows the word on the
                // button does not matter. The click is what lets the blocked call return.
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text().startsWith(answer)) button->click();
                }
            });
        };
        const QString plain = QString::number(Qt::PlainText);
        inspect(u"OK"_s);
        boxes.Ok(u"「"_s + text + u"」\r\nです"_s);
        inspect(u"いいえ"_s);
        QCOMPARE(boxes.YesNo(u"「"_s + text + u"」を削除しますか"_s),
                 platform::MessageBoxes::Answer::No);
        // Three entries for each box: text, format, and 0 for no red. The first box was given \r\n
        // and must show a plain \n.
        QCOMPARE(seen, (QStringList{u"「"_s + text + u"」\nです"_s, plain, u"0"_s,
                                    u"「"_s + text + u"」を削除しますか"_s, plain, u"0"_s}));
    }

    // A box belongs to the window that was active; that window may go while
    // the box waits (the program ends its session), and takes the box along.
    void a_box_whose_window_goes_first_is_not_deleted_twice() {
        platform::DesktopMessageBoxes boxes(u"Pagolin"_s);
        // Not a local object, because the timer deletes it while the box is still open.
        auto* window = new QWidget;
        window->show();
        window->activateWindow();
        // The box takes the active window as its parent, so the window has to be active before the
        // question is asked.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTimer::singleShot(0, [window] {
            QVERIFY(QApplication::activeModalWidget() != nullptr);
            QCOMPARE(QApplication::activeModalWidget()->parentWidget(), window);
            delete window;
        });
        // A box that disappears unanswered counts as No, so nothing is agreed to by accident.
        QCOMPARE(boxes.YesNo(u"question"_s), platform::MessageBoxes::Answer::No);
    }

    void tooltips_show_it_as_it_is_data() { testing::HostileTextRows(); }
    void tooltips_show_it_as_it_is() {
        QFETCH(QString, text);
        const QString tip = widgets::PlainToolTip(text);
        // The tip may differ from the text as a string; what has to match is how it reads once Qt
        // has interpreted it.
        const Shown shown = AsQtShowsIt(tip);
        QCOMPARE(shown.text, text);
        QVERIFY(!shown.picture);

        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QToolTip::showText(window.mapToGlobal(QPoint(10, 10)), tip, &window);
        QTRY_VERIFY(TipLabel() != nullptr);
        QVERIFY(!testing::ShowsRed(TipLabel()->grab().toImage()));
        QToolTip::hideText();
    }

    void plain_tooltips_stay_as_they_are() {
        // Text that Qt would not take for markup comes back unchanged, including line breaks and
        // the loose angle brackets of "a < b, c > d".
        for (const QString& tip : {u"ページのサイズ"_s, u"IndexNo."_s, u"a < b, c > d"_s,
                                   u"調査中です。\n時間が かかります"_s}) {
            QCOMPARE(widgets::PlainToolTip(tip), tip);
        }
    }
};

QTEST_MAIN(TestPlainText)
#include "tst_plain_text.moc"
