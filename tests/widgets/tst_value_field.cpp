// Value fields as assistive technology reads them: named by the text they
// show, whatever it becomes, and labelled by the caption beside them.
#include "support/Accessibility.h"
#include "support/HostileText.h"
#include "widgets/Controls.h"

#include <QAccessible>
#include <QLabel>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestValueField : public QObject {
    Q_OBJECT

private slots:
    void named_by_its_text_and_labelled_by_its_caption_data() {
        QTest::addColumn<bool>("madeBefore");
        QTest::newRow("interface made when first asked") << false;
        // A screen reader that listens has Qt make a control's interface as soon
        // as its caption or tooltip is set, before the label is a value field.
        QTest::newRow("interface made as the label was set up") << true;
    }

    void named_by_its_text_and_labelled_by_its_caption() {
        QFETCH(bool, madeBefore);
        QWidget window;
        QLabel* caption = widgets::NewLabel(window, "Label7", u"名称"_s, {0, 0, 600, 255});
        QLabel* label =
            widgets::NewLabel(window, "Label8", {}, {700, 0, 3000, 255}, false, u"ページの名称"_s);
        if (madeBefore) QVERIFY(QAccessible::queryAccessibleInterface(label) != nullptr);
        QLabel* field = widgets::ValueField(label, caption);
        QAccessibleInterface* fieldInterface = QAccessible::queryAccessibleInterface(field);
        QAccessibleInterface* captionInterface = QAccessible::queryAccessibleInterface(caption);
        QCOMPARE(fieldInterface->role(), QAccessible::StaticText);
        QCOMPARE(fieldInterface->text(QAccessible::Name), QString());
        QCOMPARE(fieldInterface->text(QAccessible::Description), u"ページの名称"_s);
        // Qt would drop the "&" of a name it takes from a label's text.
        const QStringList texts = testing::HostileTexts() << u"ヤフー天気"_s << QString();
        for (const QString& text : texts) {
            field->setText(text);
            QCOMPARE(fieldInterface->text(QAccessible::Name), text);
        }
        QCOMPARE(captionInterface->text(QAccessible::Name), u"名称"_s);
        QVERIFY(testing::LabelledBy(field, caption));
    }

    void a_field_without_a_caption_has_no_label() {
        QWidget window;
        QLabel* field =
            widgets::ValueField(widgets::NewLabel(window, "Label1", {}, {0, 0, 600, 255}));
        field->setText(u"3　件更新されたもようです"_s);
        QAccessibleInterface* fieldInterface = QAccessible::queryAccessibleInterface(field);
        QCOMPARE(fieldInterface->text(QAccessible::Name), u"3　件更新されたもようです"_s);
        QVERIFY(fieldInterface->relations(QAccessible::Label).isEmpty());
    }
};

QTEST_MAIN(TestValueField)
#include "tst_value_field.moc"
