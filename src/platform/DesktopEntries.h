#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The user's folders that shortcuts go into.
class SpecialFolders {
public:
    enum Folder { kStartup = 1, kDesktop = 2 };
    virtual ~SpecialFolders() = default;
    // The folder's path, or empty text when it cannot be found.
    virtual QString Path(int folder) = 0;
};

// The freedesktop folders: the autostart folder ($XDG_CONFIG_HOME/autostart,
// made when missing) and the desktop folder of xdg-user-dirs (~/Desktop when
// it names none; never made).
class XdgSpecialFolders final : public SpecialFolders {
public:
    // home: the user's home folder; configHome: $XDG_CONFIG_HOME, or empty.
    XdgSpecialFolders(QString home, QString configHome);
    // The user's own folders, from the environment.
    XdgSpecialFolders();
    QString Path(int folder) override;

private:
    QString home_;
    QString configHome_;
};

// Shortcut files that start a program.
class Shortcuts {
public:
    virtual ~Shortcuts() = default;
    // Writes the shortcut at path, replacing any; false when it cannot be written.
    virtual bool Create(const QString& path, const QString& target) = 0;
};

// Shortcuts as freedesktop desktop entries: Type=Application, Name=Pagolin,
// Exec= the target, executable so that desktops launch it.
class DesktopEntryShortcuts final : public Shortcuts {
public:
    bool Create(const QString& path, const QString& target) override;
};

// The value of an Exec key that runs program with no arguments: quoted and
// escaped by the Desktop Entry rules, so that any path survives; a path with a
// % is started through /bin/sh, the one form GLib finds.
QString DesktopEntryExec(const QString& program);
// An Exec value taken apart again by those rules into the program and its arguments.
QStringList ParseDesktopEntryExec(const QString& value);
// The text of a desktop entry that starts program; every value escaped, so that
// no text adds a line.
QByteArray DesktopEntry(const QString& name, const QString& program, const QString& icon = {});

}  // namespace platform
