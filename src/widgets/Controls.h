#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace widgets {

// Controls placed by their designed position and size in twips. Each carries
// its object name, its caption as accessible name, and its tooltip as tooltip
// and accessible description.
struct Placement {
    int left;
    int top;
    int width;
    int height;
};

// A label whose text wraps within its width and starts at its top, left or centred.
QLabel* NewLabel(QWidget& parent, const char* name, const QString& caption, Placement place,
                 bool centred = false, const QString& tooltip = {});
// A button that Enter presses while it has the focus.
QPushButton* NewButton(QWidget& parent, const char* name, const QString& caption, Placement place,
                       const QString& tooltip = {});
QCheckBox* NewCheckBox(QWidget& parent, const char* name, const QString& caption, Placement place,
                       const QString& tooltip = {});

// A text box; multi-line ones wrap their text and show no scroll bars.
class TextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TextBox(QWidget* parent, bool border);
    QString Text() const { return toPlainText(); }
    // Sets the text from code: no Edited.
    void SetText(const QString& text);

signals:
    // The user changed the text: typing, pasting, dropping, undoing.
    void Edited();

private:
    bool settingText_ = false;
};

// A label that shows a value, with the background of value fields. Assistive
// technology reads the text it shows as its name, whatever it becomes, and the
// caption beside it (when there is one) as its label.
QLabel* ValueField(QLabel* label, QLabel* caption = nullptr);

TextBox* NewTextBox(QWidget& parent, const char* name, Placement place, bool border,
                    const QString& tooltip = {});

// Makes a group of option buttons one stop of the tab order, entered at the
// selected option (at the first when none is), as the platform's option
// groups are; the arrow keys move within the group.
void TabEntersAtSelected(QButtonGroup& group);

// A check box's state as a number: 0 cleared, 1 set, 2 greyed.
std::int16_t CheckValue(const QCheckBox& box);
// Sets the state from such a number (any other number sets the box). A change raises the box's
// stateChanged signal, as a user's click does; setting the state it has raises nothing.
void SetCheckValue(QCheckBox& box, std::int16_t value);

}  // namespace widgets
