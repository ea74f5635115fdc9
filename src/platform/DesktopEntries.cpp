#include "DesktopEntries.h"

#include "platform/files/StagedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace platform {

XdgSpecialFolders::XdgSpecialFolders(QString home, QString configHome)
    : home_(std::move(home)), configHome_(std::move(configHome)) {}

XdgSpecialFolders::XdgSpecialFolders()
    : XdgSpecialFolders(QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME")) {}

QString XdgSpecialFolders::Path(int folder) {
    if (home_.isEmpty()) return {};
    const QString config =
        configHome_.isEmpty() ? QDir(home_).filePath(QStringLiteral(".config")) : configHome_;
    if (folder == kStartup) {
        const QString autostart = QDir(config).filePath(QStringLiteral("autostart"));
        return QDir().mkpath(autostart) ? autostart : QString();
    }
    if (folder != kDesktop) return {};
    // user-dirs.dirs holds lines like XDG_DESKTOP_DIR="$HOME/Desktop".
    QString desktop = QDir(home_).filePath(QStringLiteral("Desktop"));
    QFile dirs(QDir(config).filePath(QStringLiteral("user-dirs.dirs")));
    if (dirs.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : dirs.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (!line.startsWith(QLatin1String("XDG_DESKTOP_DIR="))) continue;
            QString value = line.mid(16);
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
                value = value.mid(1, value.size() - 2);
            }
            if (value.startsWith(QLatin1String("$HOME"))) value = home_ + value.mid(5);
            if (value.startsWith(u'/')) desktop = value;
        }
    }
    return QFileInfo(desktop).isDir() ? QDir::cleanPath(desktop) : QString();
}

namespace {

// One argument of an Exec value: inside double quotes, " ` $ and \ take a
// backslash; % is written %% everywhere.
QString QuotedExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
        if (c == u'%') quoted += u'%';
    }
    return quoted + u'"';
}

// The escapes of every string value: \\ first, the control characters, and a
// leading blank, which a reader would trim.
QString EscapedValue(const QString& text) {
    QString value;
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text[i].unicode()) {
            case '\\':
                value += QLatin1String("\\\\");
                break;
            case '\n':
                value += QLatin1String("\\n");
                break;
            case '\t':
                value += QLatin1String("\\t");
                break;
            case '\r':
                value += QLatin1String("\\r");
                break;
            case ' ':
                value += i == 0 ? QLatin1String("\\s") : QLatin1String(" ");
                break;
            default:
                value += text[i];
        }
    }
    return value;
}

}  // namespace

QString DesktopEntryExec(const QString& program) {
    // GLib looks the program up before it expands %%, so a program whose path holds a % is
    // never found there: such a path goes to a shell as an argument, where %% is expanded.
    // Not env: it would take a path with a "=" for a variable.
    if (program.contains(u'%')) {
        return EscapedValue(u"/bin/sh -c "_s + QuotedExecArgument(u"exec \"$0\""_s) + u' ' +
                            QuotedExecArgument(program));
    }
    return EscapedValue(QuotedExecArgument(program));
}

QStringList ParseDesktopEntryExec(const QString& value) {
    // The string escapes come off first.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const QChar next = value[++i];
        text += next == u's'   ? QChar(u' ')
                : next == u'n' ? QChar(u'\n')
                : next == u't' ? QChar(u'\t')
                : next == u'r' ? QChar(u'\r')
                               : next;
    }
    // Then the arguments, quoted or not, and the field code %%.
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < text.size()) {
                current += text[++i];
            } else if (c == u'"') {
                quoted = false;
            } else if (c == u'%' && i + 1 < text.size() && text[i + 1] == u'%') {
                current += u'%';
                ++i;
            } else {
                current += c;
            }
        } else if (c == u' ') {
            if (inArgument) arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            quoted = inArgument = true;
        } else if (c == u'%' && i + 1 < text.size() && text[i + 1] == u'%') {
            current += u'%';
            inArgument = true;
            ++i;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments << current;
    return arguments;
}

QByteArray DesktopEntry(const QString& name, const QString& program, const QString& icon) {
    QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + EscapedValue(name).toUtf8() +
                       "\nExec=" + DesktopEntryExec(program).toUtf8() + "\n";
    if (!icon.isEmpty()) {
        entry += "Icon=" + EscapedValue(icon).toUtf8() + "\nCategories=Network;\n";
    }
    return entry;
}

bool DesktopEntryShortcuts::Create(const QString& path, const QString& target) {
    const QFileInfo file(path);
    // Desktops launch only entries marked executable; the kernel applies the umask.
    std::optional<StagedFile> staged =
        StagedFile::Create(QFile::encodeName(file.path()).toStdString(),
                           QFile::encodeName(file.fileName()).toStdString(), 0777);
    if (!staged) return false;
    return staged->Write(DesktopEntry(QStringLiteral("Pagolin"), target).toStdString()) &&
           staged->Publish();
}

}  // namespace platform
