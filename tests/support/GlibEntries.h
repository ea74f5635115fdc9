#pragma once

// Desktop entries as GLib, the loader of most Linux desktops, takes them: what
// a menu, an autostart or a desktop's icon view would do with an entry.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace testing {

// The entry as Gio.DesktopAppInfo loads it (through python3-gi): "name",
// "comment", "tryExec", "icon" (the icon file's path), "terminal", "wmClass",
// "actions" and "actionExec" (each action's Exec, by action). Empty when GLib
// refuses the entry, as it does when its TryExec names no program.
QJsonObject LoadedByGlib(const QString& entry);

// A program at path that records how it was started: its argument count and its own name.
void WriteRecordingScript(const QString& path, const QString& record);

// Starts the entry the way GLib's desktops do (gio launch), and waits for the
// record its program leaves; "gio launch failed" when gio refuses.
QByteArray LaunchedByGlib(const QString& entry, const QString& record);
// The same for one of the entry's actions (Gio.DesktopAppInfo.launch_action).
QByteArray LaunchedActionByGlib(const QString& entry, const QString& action, const QString& record);

}  // namespace testing
