#include "Tray.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace platform {

SystemTray::SystemTray() = default;
SystemTray::~SystemTray() = default;

bool SystemTray::Show(QMenu& menu, std::function<void()> clicked) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
    icon_->setContextMenu(&menu);
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [clicked = std::move(clicked)](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) clicked();
                     });
    icon_->show();
    return true;
}

void SystemTray::SetToolTip(const QString& text) {
    if (icon_) icon_->setToolTip(text);
}

void SystemTray::SetUnread(bool unread) {
    if (!icon_ || unread == unread_) return;
    unread_ = unread;
    icon_->setIcon(unread ? UnreadIcon(QApplication::windowIcon()) : QApplication::windowIcon());
}

QIcon UnreadIcon(const QIcon& icon) {
    QIcon marked;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = icon.pixmap(side, side);
        if (pixmap.isNull()) {
            pixmap = QPixmap(side, side);
            pixmap.fill(Qt::transparent);
        }
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, side / 16.0));
        painter.setBrush(QColor(0xd0, 0x20, 0x20));
        const double dot = side * 0.45;
        painter.drawEllipse(QRectF(side - dot, 0, dot, dot));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

}  // namespace platform
