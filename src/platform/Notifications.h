#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

// Desktop notifications: one notice of the program's at a time, which a later
// one replaces.
class Notifications {
public:
    virtual ~Notifications() = default;
    // Shows summary with lines of plain text below it; delivered(true) once a
    // server took it, delivered(false) when none answers (no server, an error).
    virtual void Notify(const QString& summary, const QStringList& lines,
                        std::function<void(bool delivered)> delivered) = 0;
    // What the notice's default action, and its action "表示", run.
    virtual void OnOpen(std::function<void()> open) = 0;
};

// The freedesktop notification service (org.freedesktop.Notifications) on the
// session bus, or on the bus at `address` when one is given. Nothing is asked
// of the bus before the first notice, and no call waits for an answer.
class DBusNotifications final : public QObject, public Notifications {
    Q_OBJECT

public:
    // icon: the program's icon, a file's path or an icon's name.
    explicit DBusNotifications(QString icon, QString address = {});
    ~DBusNotifications() override;

    void Notify(const QString& summary, const QStringList& lines,
                std::function<void(bool delivered)> delivered) override;
    void OnOpen(std::function<void()> open) override { open_ = std::move(open); }

    // The body as the server reads it: markup escaped where it takes markup.
    static QString Body(const QStringList& lines, bool markup);

private slots:
    void ActionInvoked(uint id, const QString& action);

private:
    bool Connect();
    void Send(const QString& summary, const QStringList& lines,
              std::function<void(bool)> delivered);

    QString icon_;
    QString address_;
    QString connection_;  // the name of the connection, once made
    bool connected_ = false;
    std::optional<bool> markup_;  // whether the server reads markup in the body, once asked
    uint id_ = 0;                 // the notice to replace; 0: none yet
    std::function<void()> open_;
};

}  // namespace platform
