#include "support/GlibEntries.h"

#include "support/TestServices.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

namespace testing {

namespace {

// Debian's own Python: python3-gi is a Debian package.
constexpr char kLoader[] = R"(
import json, sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
try:
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:
    info = None
if info is None:
    print('{}')
    sys.exit(0)
icon = info.get_icon()
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
print(json.dumps({
    'name': info.get_name(),
    'comment': info.get_description(),
    'tryExec': info.get_string('TryExec'),
    'icon': icon.get_file().get_path() if isinstance(icon, Gio.FileIcon) else None,
    'terminal': info.get_boolean('Terminal'),
    'wmClass': info.get_startup_wm_class(),
    'actions': info.list_actions(),
    'actionExec': {a: keys.get_string('Desktop Action ' + a, 'Exec') for a in info.list_actions()},
}))
)";

}  // namespace

QJsonObject LoadedByGlib(const QString& entry) {
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kLoader), entry});
    if (!python.waitForFinished(20000) || python.exitCode() != 0) return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

void WriteRecordingScript(const QString& path, const QString& record) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    WriteBytes(path,
               "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$0\" > '" + QFile::encodeName(record) + "'\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
}

namespace {

constexpr char kActionLauncher[] = R"(
import sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).launch_action(sys.argv[2], None)
)";

// Runs the launcher, then waits for the record the started program leaves.
QByteArray Launched(const QString& program, const QStringList& arguments, const QString& record) {
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(program, arguments);
    if (!launcher.waitForFinished(20000) || launcher.exitCode() != 0) {
        return "gio launch failed";
    }
    // The script runs on after the launcher has ended; its record is one write.
    QDeadlineTimer deadline(20000);
    while (!ReadBytes(record).contains('|') && !deadline.hasExpired())
        QTest::qWait(20);
    return ReadBytes(record);
}

}  // namespace

QByteArray LaunchedByGlib(const QString& entry, const QString& record) {
    return Launched(QStringLiteral("gio"), {QStringLiteral("launch"), entry}, record);
}

QByteArray LaunchedActionByGlib(const QString& entry, const QString& action,
                                const QString& record) {
    return Launched(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QString::fromLatin1(kActionLauncher), entry, action},
                    record);
}

}  // namespace testing
