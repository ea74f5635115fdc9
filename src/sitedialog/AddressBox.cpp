#include "AddressBox.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QUrl>

namespace sitedialog {
namespace {

// A browser drags a link as a list of addresses and as text: the address,
// as the list spells it, comes first.
QString AddressIn(const QMimeData& source) {
    if (source.hasUrls()) {
        const QList<QUrl> urls = source.urls();
        if (!urls.isEmpty()) return PastedAddress(urls.front().toString(QUrl::FullyEncoded));
    }
    return PastedAddress(source.text());
}

}  // namespace

QString PastedAddress(const QString& text) {
    for (const QString& line : text.split(u'\n')) {
        const QString address = line.trimmed();
        if (!address.isEmpty()) return address;
    }
    return {};
}

void AddressBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();  // for the dialog, as in a one-line box
        return;
    }
    widgets::TextBox::keyPressEvent(event);
}

bool AddressBox::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasUrls() || source->hasText();
}

void AddressBox::insertFromMimeData(const QMimeData* source) {
    textCursor().insertText(AddressIn(*source));
}

void AddressBox::dropEvent(QDropEvent* event) {
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    // Text dragged within the box moves as usual.
    if (event->source() == this) {
        widgets::TextBox::dropEvent(event);
        return;
    }
    const QString address = AddressIn(*event->mimeData());
    if (address.isEmpty()) {
        event->ignore();
        return;
    }
    // As the user's edit: one step that Undo takes back.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(address);
    setTextCursor(cursor);
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setFocus(Qt::MouseFocusReason);
}

}  // namespace sitedialog
