#pragma once

#include <QString>

class QWidget;

namespace platform {

// Plain message boxes, captioned with the program's title. Texts may break
// lines with CR LF.
class MessageBoxes {
public:
    enum class Answer { Yes, No };
    virtual ~MessageBoxes() = default;
    // An OK button; returns when the user has closed the box.
    virtual void Ok(const QString& text) = 0;
    // Yes and No buttons, Yes the default.
    virtual Answer YesNo(const QString& text) = 0;
};

// A box stands centred over the window it belongs to: the program's active
// window (the results window for its own questions, the site dialog for its
// own), or the home of the boxes (the main window) when no window of the
// program is active or the active one only passes (the progress window).
void MakeHomeOfBoxes(QWidget& window);
void LendBoxes(QWidget& window);

class DesktopMessageBoxes final : public MessageBoxes {
public:
    explicit DesktopMessageBoxes(QString title) : title_(std::move(title)) {}
    void Ok(const QString& text) override;
    Answer YesNo(const QString& text) override;

private:
    QString title_;
};

}  // namespace platform
