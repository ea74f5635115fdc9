#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace platform {

// The program's icon in the desktop's tray (StatusNotifierItem, or the X tray).
class Tray {
public:
    virtual ~Tray() = default;
    // Shows the icon with the menu; clicked: a click on the icon itself. False
    // where the desktop has no tray: the program works on without it.
    virtual bool Show(QMenu& menu, std::function<void()> clicked) = 0;
    virtual void SetToolTip(const QString& text) = 0;
    // The icon marks results the user has not looked at.
    virtual void SetUnread(bool unread) = 0;
};

// QSystemTrayIcon, with the application's icon.
class SystemTray final : public Tray {
public:
    SystemTray();
    ~SystemTray() override;
    bool Show(QMenu& menu, std::function<void()> clicked) override;
    void SetToolTip(const QString& text) override;
    void SetUnread(bool unread) override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    bool unread_ = false;
};

// The application's icon with the mark of unread results on it.
QIcon UnreadIcon(const QIcon& icon);

}  // namespace platform
