#pragma once

#include <QString>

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

class DesktopMessageBoxes final : public MessageBoxes {
public:
    explicit DesktopMessageBoxes(QString title) : title_(std::move(title)) {}
    void Ok(const QString& text) override;
    Answer YesNo(const QString& text) override;

private:
    QString title_;
};

}  // namespace platform
