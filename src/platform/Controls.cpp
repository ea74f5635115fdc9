/*
 * Makes labels, buttons, check boxes and text boxes as children of a given widget, which then owns
 * and deletes them. Each New function constructs its control and passes it through Place, which
 * applies what they all share. The other functions restyle a label or carry a check box's state as
 * a number.
 */
#include "Controls.h"

#include "Appearance.h"
#include "Twips.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace platform {
namespace {

// Returns the control under its own type, so callers can go on with setters such as setWordWrap
// without a cast. The place is in twips and goes through TwipsRect before Qt sees it.
template <typename Control>
Control* Place(Control* control, const char* name, const QString& caption, Placement place,
               const QString& tooltip) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(TwipsRect(place.left, place.top, place.width, place.height));
    Describe(*control, caption, tooltip);
    return control;
}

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
    return Place(new QPushButton(caption, &parent), name, caption, place, tooltip);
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
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave the box.
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
}

QLabel* ValueField(QLabel* label, const QString& accessibleName) {
    SetBackground(*label, TitleBarTextColor());
    label->setAccessibleName(accessibleName);
    return label;
}

TextBox* NewTextBox(QWidget& parent, const char* name, Placement place, bool border,
                    const QString& tooltip) {
    return Place(new TextBox(&parent, border), name, QString(), place, tooltip);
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
    // Reached only by a state outside the three enumerators, which counts as unchecked.
    return 0;
}

// Any value but 0 and 2 checks the box, so -1 reads back from CheckValue as 1. Tristate stays on
// once a 2 has been set, even after a later 0 or 1.
void SetCheckValue(QCheckBox& box, std::int16_t value) {
    if (value == 2) box.setTristate(true);
    box.setCheckState(value == 0 ? Qt::Unchecked : value == 2 ? Qt::PartiallyChecked : Qt::Checked);
}

}  // namespace platform
