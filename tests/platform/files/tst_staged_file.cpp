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

    // A file written again from its beginning is published as the last content
    // alone, shorter or longer than what it held, however often it was rewound.
    void a_rewound_file_is_published_as_its_last_content_data() {
        QTest::addColumn<QList<QByteArray>>("contents");
        QTest::newRow("shorter") << QList<QByteArray>{QByteArray(5000, 'x'), "short"};
        QTest::newRow("longer") << QList<QByteArray>{"short", QByteArray(5000, 'y')};
        QTest::newRow("empty at last") << QList<QByteArray>{"something", QByteArray()};
        QTest::newRow("long, short, middle")
            << QList<QByteArray>{QByteArray(9000, 'a'), "b", QByteArray(300, 'c')};
    }

    void a_rewound_file_is_published_as_its_last_content() {
        QFETCH(QList<QByteArray>, contents);
        QTemporaryDir dir;
        std::optional<platform::StagedFile> staged =
            platform::StagedFile::Create(QFile::encodeName(dir.path()).toStdString(), "Temp.dat");
        QVERIFY(staged.has_value());
        for (qsizetype i = 0; i < contents.size(); ++i) {
            if (i > 0) QVERIFY(staged->Rewind());
            // In two writes, as a body comes.
            const QByteArray& content = contents[i];
            QVERIFY(staged->Write(content.left(content.size() / 2).toStdString()));
            QVERIFY(staged->Write(content.mid(content.size() / 2).toStdString()));
        }
        QVERIFY(staged->Publish());
        QCOMPARE(ReadAll(dir.filePath("Temp.dat")), contents.last());
    }

    // Named from the start: only where the name is free; published, it stays as
    // written; never published, it goes.
    void a_file_named_at_once_takes_only_a_free_name() {
        QTemporaryDir dir;
        const std::string folder = QFile::encodeName(dir.path()).toStdString();
        const QString path = dir.filePath("texts");
        {
            std::optional<platform::StagedFile> named =
                platform::StagedFile::CreateNamed(folder, "texts");
            QVERIFY(named.has_value());
            QVERIFY(named->Write("unfinished"));
            QVERIFY(!platform::StagedFile::CreateNamed(folder, "texts").has_value());
        }
        QVERIFY(!QFile::exists(path));
        std::optional<platform::StagedFile> named =
            platform::StagedFile::CreateNamed(folder, "texts");
        QVERIFY(named.has_value());
        QVERIFY(named->Write("whole"));
        QVERIFY(named->Publish());
        named.reset();
        QCOMPARE(ReadAll(path), QByteArray("whole"));
        QVERIFY(!platform::StagedFile::CreateNamed(folder, "texts").has_value());
        QCOMPARE(ReadAll(path), QByteArray("whole"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"texts"});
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
