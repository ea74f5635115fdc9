#include "DesktopEntries.h"

#include "platform/files/StagedFile.h"
#include "platform/files/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace platform {

XdgSpecialFolders::XdgSpecialFolders(QString home, QString configHome)
    : home_(std::move(home)), configHome_(std::move(configHome)) {}

XdgSpecialFolders::XdgSpecialFolders()
    : XdgSpecialFolders(QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME")) {}

QString XdgSpecialFolders::Path(int folder, Missing missing) {
    if (home_.isEmpty()) return {};
    const QString config =
        configHome_.isEmpty() ? QDir(home_).filePath(QStringLiteral(".config")) : configHome_;
    QString path;
    if (folder == kStartup) {
        path = QDir(config).filePath(QStringLiteral("autostart"));
    } else if (folder == kDesktop) {
        // user-dirs.dirs holds lines like XDG_DESKTOP_DIR="$HOME/Desktop".
        path = QDir(home_).filePath(QStringLiteral("Desktop"));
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
                if (value.startsWith(u'/')) path = value;
            }
        }
        path = QDir::cleanPath(path);
    } else {
        return {};
    }
    if (missing == Missing::Make) return QDir().mkpath(path) ? path : QString();
    return QFileInfo(path).isDir() ? path : QString();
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

QString ProgramOfDesktopEntryExec(const QString& value) {
    const QStringList arguments = ParseDesktopEntryExec(value);
    if (arguments.size() == 4 && arguments[0] == u"/bin/sh"_s && arguments[1] == u"-c"_s &&
        arguments[2] == u"exec \"$0\""_s) {
        return arguments[3];
    }
    return arguments.value(0);
}

QByteArray DesktopEntry(const QString& program, EntryUse use) {
    const QString folder = program.left(program.lastIndexOf(u'/') + 1);
    const auto line = [](const char* key, const QString& value) {
        return key + ("=" + EscapedValue(value).toUtf8()) + "\n";
    };
    // Exec values come escaped already.
    const auto exec = [](const QString& target) {
        return "Exec=" + DesktopEntryExec(target).toUtf8() + "\n";
    };
    QByteArray entry =
        "[Desktop Entry]\nType=Application\nName=Pagolin\n"
        "Comment=Tells you which of your web pages changed\n"
        "Comment[ja]=" +
        u"登録したウェブページのうち更新されたものを知らせます"_s.toUtf8() + "\n" + exec(program) +
        line("TryExec", program) + line("Icon", folder + QLatin1String(kIconFile)) +
        "Terminal=false\n" + line("StartupWMClass", QLatin1String(kWindowClass));
    if (use == EntryUse::Menu) {
        // PagolStop is what a user needs when the automatic end closes Pagolin at every start.
        entry +=
            "Categories=Network;\nActions=PagolStop;\n\n[Desktop Action PagolStop]\n"
            "Name=PagolStop\n" +
            exec(folder + u"PagolStop"_s);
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
    return staged->Write(DesktopEntry(target).toStdString()) && staged->Publish();
}

QString DesktopEntryShortcuts::Target(const QString& path) {
    // Not blocking on a pipe or a device put in the entry's place; an entry is small.
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    constexpr qsizetype kMostRead = 64 * 1024;
    QByteArray text(kMostRead, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < kMostRead) {
        const ssize_t n =
            ::read(fd.Get(), text.data() + size, static_cast<size_t>(kMostRead - size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += n;
    }
    text.truncate(size);
    bool inMainGroup = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0 || line.left(equals).trimmed() != "Exec") continue;
        return ProgramOfDesktopEntryExec(QString::fromUtf8(line.mid(equals + 1).trimmed()));
    }
    return {};
}

void DesktopEntryShortcuts::MarkTrusted(const QString& path) {
    // The path is one argument of its own; no shell reads it. Where no GVfs keeps metadata gio
    // says so, and that is no news for the user.
    QProcess gio;
    gio.setProgram(u"gio"_s);
    gio.setArguments({u"set"_s, path, u"metadata::trusted"_s, u"true"_s});
    gio.setStandardOutputFile(QProcess::nullDevice());
    gio.setStandardErrorFile(QProcess::nullDevice());
    gio.startDetached();
}

}  // namespace platform
