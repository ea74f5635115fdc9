// A staged file takes its final name whole, whether the name was free or taken
// and whatever its caller expected, and leaves nothing else in the folder.
#include "platform/files/StagedFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using FinalName = platform::StagedFile::FinalName;

enum class Before { Free, File, LinkOut };

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

class TestStagedFile : public QObject {
    Q_OBJECT

private slots:
    void the_final_name_gets_the_whole_file_data() {
        QTest::addColumn<Before>("before");
        QTest::addColumn<FinalName>("expected");
        QTest::newRow("free, expected free") << Before::Free << FinalName::Free;
        QTest::newRow("free, expected taken") << Before::Free << FinalName::Taken;
        QTest::newRow("taken, expected free") << Before::File << FinalName::Free;
        QTest::newRow("taken, expected taken") << Before::File << FinalName::Taken;
        QTest::newRow("a link out, expected free") << Before::LinkOut << FinalName::Free;
        QTest::newRow("a link out, expected taken") << Before::LinkOut << FinalName::Taken;
    }

    void the_final_name_gets_the_whole_file() {
        QFETCH(Before, before);
        QFETCH(FinalName, expected);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const QString folder = dir.filePath("folder");
        const QString target = folder + "/texts";
        const QString outside = dir.filePath("outside");
        {
            QFile file(before == Before::File ? target : outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        if (before == Before::LinkOut) QVERIFY(QFile::link(outside, target));

        std::optional<platform::StagedFile> staged =
            platform::StagedFile::Create(QFile::encodeName(folder).toStdString(), "texts");
        QVERIFY(staged.has_value());
        QVERIFY(staged->Write("new text"));
        // Until it is published, the name shows what it showed.
        QCOMPARE(ReadAll(target), before == Before::Free ? QByteArray("<unreadable>") : "old");
        QVERIFY(staged->Publish(expected));

        QCOMPARE(ReadAll(target), QByteArray("new text"));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(ReadAll(outside), QByteArray(before == Before::File ? "<unreadable>" : "old"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"texts"});
        // The descriptor is the published file's.
        struct stat published {};
        struct stat held {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &published) == 0);
        QVERIFY(::fstat(staged->Fd(), &held) == 0);
        QCOMPARE(held.st_ino, published.st_ino);
        QCOMPARE(published.st_mode & 07777, mode_t(0600));
    }

    void a_file_never_published_leaves_nothing() {
        QTemporaryDir dir;
        {
            std::optional<platform::StagedFile> staged =
                platform::StagedFile::Create(QFile::encodeName(dir.path()).toStdString(), "texts");
            QVERIFY(staged.has_value());
            QVERIFY(staged->Write("unfinished"));
        }
        QVERIFY(QDir(dir.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStagedFile)
#include "tst_staged_file.moc"
