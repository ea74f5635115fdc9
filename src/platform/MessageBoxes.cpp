#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace platform {
namespace {

constexpr char kHomeOfBoxes[] = "pagolinHomeOfBoxes";
constexpr char kLendsBoxes[] = "pagolinLendsBoxes";

QWidget* OwnerOfBox() {
    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr) owner = QApplication::activeWindow();
    if (owner != nullptr && !owner->property(kLendsBoxes).toBool()) return owner;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->property(kHomeOfBoxes).toBool()) return window;
    }
    return owner;
}

// Centred over its window once it knows its size, which it learns as it is
// shown; the window manager would put a box of a hidden or passing window
// anywhere, the screen's corner among them.
class CentredBox final : public QMessageBox {
public:
    CentredBox(const QString& title, QWidget* owner)
        : QMessageBox(QMessageBox::NoIcon, title, QString(), QMessageBox::NoButton, owner) {}

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        QWidget* owner = parentWidget();
        if (owner == nullptr) return;
        owner = owner->window();
        // A window not shown yet (the main window during the first patrol) has no frame yet.
        const QRect over = owner->isVisible() ? owner->frameGeometry() : owner->geometry();
        QRect placed(QPoint(), frameGeometry().size());
        placed.moveCenter(over.center());
        if (const QScreen* screen = owner->screen()) {
            const QRect room = screen->availableGeometry();
            placed.moveLeft(std::clamp(placed.left(), room.left(),
                                       std::max(room.left(), room.right() - placed.width() + 1)));
            placed.moveTop(std::clamp(placed.top(), room.top(),
                                      std::max(room.top(), room.bottom() - placed.height() + 1)));
        }
        move(placed.topLeft());
    }
};

QMessageBox* NewBox(const QString& title, const QString& text) {
    auto* box = new CentredBox(title, OwnerOfBox());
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

void MakeHomeOfBoxes(QWidget& window) {
    window.setProperty(kHomeOfBoxes, true);
}

void LendBoxes(QWidget& window) {
    window.setProperty(kLendsBoxes, true);
}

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
