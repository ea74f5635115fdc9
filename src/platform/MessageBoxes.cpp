#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace platform {
namespace {

QMessageBox* NewBox(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, QString(), QMessageBox::NoButton,
                                QApplication::activeWindow());
    // Messages quote names and titles from users and pages: shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString(text).replace("\r\n", "\n"));
    // The program's windows stay above all others; its messages must not hide behind them.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box;
}

// A box is a child of the window it belongs to, which deletes it if it goes
// first; otherwise the box is deleted when it has been answered.
class OwnedBox {
public:
    explicit OwnedBox(QMessageBox* box) : box_(box) {}
    ~OwnedBox() { delete box_.data(); }
    OwnedBox(const OwnedBox&) = delete;
    OwnedBox& operator=(const OwnedBox&) = delete;
    QMessageBox* operator->() const { return box_.data(); }
    explicit operator bool() const { return !box_.isNull(); }

private:
    QPointer<QMessageBox> box_;
};

}  // namespace

void DesktopMessageBoxes::Ok(const QString& text) {
    const OwnedBox box(NewBox(title_, text));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->exec();
}

MessageBoxes::Answer DesktopMessageBoxes::YesNo(const QString& text) {
    const OwnedBox box(NewBox(title_, text));
    QPushButton* yes = box->addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    box->exec();
    // A box gone with its window was never answered Yes.
    return box && box->clickedButton() == yes ? Answer::Yes : Answer::No;
}

}  // namespace platform
