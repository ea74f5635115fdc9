#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace platform {
namespace {

QMessageBox* NewBox(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, QString(text).replace("\r\n", "\n"),
                                QMessageBox::NoButton, QApplication::activeWindow());
    // Names and addresses come from users and pages: shown character for character.
    box->setTextFormat(Qt::PlainText);
    // The program's windows stay above all others; its messages must not hide behind them.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box;
}

}  // namespace

void DesktopMessageBoxes::Ok(const QString& text) {
    std::unique_ptr<QMessageBox> box(NewBox(title_, text));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->exec();
}

MessageBoxes::Answer DesktopMessageBoxes::YesNo(const QString& text) {
    std::unique_ptr<QMessageBox> box(NewBox(title_, text));
    QPushButton* yes = box->addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    box->exec();
    return box->clickedButton() == yes ? Answer::Yes : Answer::No;
}

}  // namespace platform
