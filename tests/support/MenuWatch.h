#pragma once

// Each menu the program shows, and what a user does while it stands.

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <functional>
#include <utility>

namespace testing {

class MenuWatch final : public QObject {
public:
    // act runs once the menu is on the screen, from within its own event loop.
    explicit MenuWatch(std::function<void(QMenu&)> act) : act_(std::move(act)) {
        qApp->installEventFilter(this);
    }
    ~MenuWatch() override { qApp->removeEventFilter(this); }
    int shown = 0;
    QRect lastPlace;
    QStringList lastItems;  // the last menu's items, "-" before a disabled one

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu != nullptr && event->type() == QEvent::Show) {
            ++shown;
            lastPlace = menu->geometry();
            lastItems.clear();
            for (const QAction* action : menu->actions())
                lastItems << (action->isEnabled() ? QString() : QStringLiteral("-")) +
                                 action->text();
            QTimer::singleShot(300, menu, [this, menu] { act_(*menu); });
        }
        return false;
    }

private:
    std::function<void(QMenu&)> act_;
};

}  // namespace testing
