// The folder of the running program, as the system names it: a copy of this
// test started from folders of every kind of name reports what it found.
#include "platform/files/ProgramFolder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kReport[] = "--report-folder";

// Copies a file to a path given as bytes, which QFile could not name.
bool CopyExecutable(const QByteArray& from, const QByteArray& to) {
    QFile in(QFile::decodeName(from));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

QByteArray OwnFile() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? QByteArray(path, static_cast<int>(n)) : QByteArray();
}

}  // namespace

class TestProgramFolder : public QObject {
    Q_OBJECT

private slots:
    void the_folder_is_exact_when_its_name_is_text_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("exact");
        QTest::newRow("plain") << QByteArray("pagolin") << true;
        QTest::newRow("Japanese") << QString::fromUtf8("巡回 ツール").toUtf8() << true;
        QTest::newRow("Latin-1 bytes") << QByteArray("caf\xe9") << false;
        QTest::newRow("Shift_JIS bytes") << QByteArray("\x8f\x84\x89\xf1") << false;
    }

    void the_folder_is_exact_when_its_name_is_text() {
        QFETCH(QByteArray, name);
        QFETCH(bool, exact);
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path()) + "/" + name;
        QVERIFY(::mkdir(folder.constData(), 0700) == 0);
        QVERIFY(CopyExecutable(OwnFile(), folder + "/Pagolin"));

        // Started through a link of a plain name, since QProcess names programs by text; the
        // system still gives the program the file the link leads to.
        const QString start = dir.filePath(QStringLiteral("start"));
        QVERIFY(::symlink((folder + "/Pagolin").constData(), QFile::encodeName(start)) == 0);
        QProcess copy;
        copy.start(start, {QString::fromLatin1(kReport)});
        QVERIFY(copy.waitForFinished(20000));
        const QList<QByteArray> lines = copy.readAllStandardOutput().split('\n');
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines[0], QByteArray(exact ? "exact" : "inexact"));
        if (exact) QCOMPARE(lines[1], folder);
    }
};

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], kReport) == 0) {
        const platform::RunningProgramFolder folder;
        std::printf("%s\n%s\n", folder.PathIsExact() ? "exact" : "inexact",
                    QFile::encodeName(folder.Path()).constData());
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestProgramFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program_folder.moc"
