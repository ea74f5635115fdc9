#include "Controls.h"

#include "Appearance.h"
#include "Twips.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace widgets {
namespace {

constexpr char kValueField[] = "pagolinValueField";

// Qt names a label by the caption that labels it, or else by its text with the
// "&" of mnemonics taken out; a value field is named by exactly the text it
// shows now.
class ValueFieldInterface final : public QAccessibleWidget {
public:
    explicit ValueFieldInterface(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<const QLabel*>(object())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* ValueFieldFactory(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (label == nullptr || !label->property(kValueField).toBool()) return nullptr;
    return new ValueFieldInterface(label);
}

template <typename Control>
Control* Place(Control* control, const char* name, const QString& caption, Placement place,
               const QString& tooltip) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(TwipsRect(place.left, place.top, place.width, place.height));
    Describe(*control, caption, tooltip);
    return control;
}

// A command button takes Enter while it has the focus, as the platform's
// buttons do; Qt's take it only as a dialog's default button.
class CommandButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            event->accept();
            if (!event->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace

QLabel* NewLabel(QWidget& parent, const char* name, const QString& caption, Placement place,
                 bool centred, const QString& tooltip) {
    auto* label = Place(new QLabel(&parent), name, caption, place, tooltip);
    // Names, addresses and titles come from users and pages: shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | (centred ? Qt::AlignHCenter : Qt::AlignLeft));
    return label;
}

QPushButton* NewButton(QWidget& parent, const char* name, const QString& caption, Placement place,
                       const QString& tooltip) {
    return Place(new CommandButton(caption, &parent), name, caption, place, tooltip);
}

QCheckBox* NewCheckBox(QWidget& parent, const char* name, const QString& caption, Placement place,
                       const QString& tooltip) {
    return Place(new QCheckBox(caption, &parent), name, caption, place, tooltip);
}

TextBox::TextBox(QWidget* parent, bool border) : QPlainTextEdit(parent) {
    setFrameShape(border ? QFrame::StyledPanel : QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!settingText_) emit Edited();
    });
}

void TextBox::SetText(const QString& text) {
    settingText_ = true;
    setPlainText(text);
    settingText_ = false;
}

QLabel* ValueField(QLabel* label, QLabel* caption) {
    static const bool factoryInstalled = (QAccessible::installFactory(ValueFieldFactory), true);
    Q_UNUSED(factoryInstalled);
    SetBackground(*label, TitleBarTextColor());
    // An accessible name of its own would stand in for the text; without one,
    // Qt reports every change of the text as a change of the name.
    label->setAccessibleName(QString());
    label->setProperty(kValueField, true);
    // Qt may already have made the label's interface (setting a tooltip or a
    // description does); the next one comes from the factory.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label);
    if (made != nullptr && dynamic_cast<ValueFieldInterface*>(made) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    // Qt's label relation: the caption labels the field.
    if (caption != nullptr) caption->setBuddy(label);
    return label;
}

TextBox* NewTextBox(QWidget& parent, const char* name, Placement place, bool border,
                    const QString& tooltip) {
    return Place(new TextBox(&parent, border), name, QString(), place, tooltip);
}

void TabEntersAtSelected(QButtonGroup& group) {
    // Qt would enter the group at its first option whichever is selected: only
    // the selected one takes the focus from Tab, the others from a click or an arrow key.
    const auto onlySelectedTakesTab = [&group] {
        const QList<QAbstractButton*> options = group.buttons();
        QAbstractButton* stop = group.checkedButton();
        if (stop == nullptr && !options.isEmpty()) stop = options.first();
        for (QAbstractButton* option : options)
            option->setFocusPolicy(option == stop ? Qt::StrongFocus : Qt::ClickFocus);
    };
    onlySelectedTakesTab();
    QObject::connect(&group, &QButtonGroup::buttonToggled, &group, onlySelectedTakesTab);
}

std::int16_t CheckValue(const QCheckBox& box) {
    switch (box.checkState()) {
        case Qt::Unchecked:
            return 0;
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
    }
    return 0;
}

void SetCheckValue(QCheckBox& box, std::int16_t value) {
    if (value == 2) box.setTristate(true);
    box.setCheckState(value == 0 ? Qt::Unchecked : value == 2 ? Qt::PartiallyChecked : Qt::Checked);
}

}  // namespace widgets
