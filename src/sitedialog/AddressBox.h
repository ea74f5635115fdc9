#pragma once

#include "widgets/Controls.h"

#include <QString>

class QMimeData;

namespace sitedialog {

// What an address pasted or dropped as text becomes: its first line that holds
// anything, without the blanks around it (a copied address often brings a line
// break or a blank along).
QString PastedAddress(const QString& text);

// The dialog's URL box: the user types an address, pastes one (the keys, the
// context menu) or drops one from a browser. An address is one line: Enter
// inserts no line break, and what is pasted or dropped comes as
// PastedAddress makes it. A drop from elsewhere takes the box's place.
class AddressBox final : public widgets::TextBox {
    Q_OBJECT

public:
    explicit AddressBox(QWidget* parent) : widgets::TextBox(parent, false) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace sitedialog
