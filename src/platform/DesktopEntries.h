#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// What the program's windows and entries call it: the class of its windows
// (WM_CLASS, and StartupWMClass in its entries), the name of its menu entry
// (the app id on Wayland) and its icon, which lies beside the program.
inline constexpr char kWindowClass[] = "Pagolin";
inline constexpr char kMenuEntryName[] = "pagolin";
inline constexpr char kIconFile[] = "pagolin.svg";

// The user's folders that shortcuts go into.
class SpecialFolders {
public:
    enum Folder { kStartup = 1, kDesktop = 2 };
    // Whether a missing folder is made: a shortcut about to be written needs
    // it, a look at what exists does not.
    enum class Missing { Make, Leave };
    virtual ~SpecialFolders() = default;
    // The folder's path, or empty text when it cannot be found (or made).
    virtual QString Path(int folder, Missing missing) = 0;
};

// The freedesktop folders: the autostart folder ($XDG_CONFIG_HOME/autostart)
// and the desktop folder of xdg-user-dirs (~/Desktop when it names none).
class XdgSpecialFolders final : public SpecialFolders {
public:
    // home: the user's home folder; configHome: $XDG_CONFIG_HOME, or empty.
    XdgSpecialFolders(QString home, QString configHome);
    // The user's own folders, from the environment.
    XdgSpecialFolders();
    QString Path(int folder, Missing missing) override;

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
    // The program the shortcut at path starts; empty when there is none, or
    // none that can be read.
    virtual QString Target(const QString& path) = 0;
    // Asks the desktop to start the shortcut at path without asking its user
    // first. Where the desktop keeps no such mark, nothing changes.
    virtual void MarkTrusted(const QString& path) = 0;
};

// Shortcuts as freedesktop desktop entries (DesktopEntry below), executable
// so that desktops launch them; trusted through GIO's metadata::trusted,
// which a desktop's icon view reads (gio set, where GVfs keeps metadata).
class DesktopEntryShortcuts final : public Shortcuts {
public:
    bool Create(const QString& path, const QString& target) override;
    QString Target(const QString& path) override;
    void MarkTrusted(const QString& path) override;
};

// The value of an Exec key that runs program with no arguments: quoted and
// escaped by the Desktop Entry rules, so that any path survives; a path with a
// % is started through /bin/sh, the one form GLib finds.
QString DesktopEntryExec(const QString& program);
// An Exec value taken apart again by those rules into the program and its arguments.
QStringList ParseDesktopEntryExec(const QString& value);
// The program an Exec value written by DesktopEntryExec starts (the first
// argument, or the path the shell is given); empty when it names none.
QString ProgramOfDesktopEntryExec(const QString& value);
// The text of the desktop entry that starts program, with the icon beside it;
// every value escaped, so that no text adds a line. The menu's entry also
// offers PagolStop, beside program, as an action.
enum class EntryUse { Shortcut, Menu };
QByteArray DesktopEntry(const QString& program, EntryUse use = EntryUse::Shortcut);

}  // namespace platform
