// The cache of each page's accepted and latest text: what each operation
// keeps, copies of the program kept apart, damage read as unknown, whole
// replacement, and removal of addresses no longer registered.
#include "changes/TextCache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

namespace {

changes::PageText Text(const char* text, bool cut = false) {
    return {text, cut};
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

const QString kPage = QStringLiteral("http://example.test/page?a=1&b=../../x");

}  // namespace

class TestTextCache : public QObject {
    Q_OBJECT

private slots:
    void init() {
        root_.emplace();
        QVERIFY(root_->isValid());
    }

    void operationsKeepWhatTheySay() {
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        QCOMPARE(cache.Read(kPage), changes::StoredTexts{});
        QVERIFY(!cache.AcceptLatest(kPage));  // nothing to accept yet

        QVERIFY(cache.StoreLatest(kPage, Text("one")));
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{std::nullopt, Text("one")}));
        // Unchanged size, no accepted text yet: the latest is taken as accepted.
        QVERIFY(cache.StoreLatest(kPage, Text("two"), changes::Adopt::IfNoneAccepted));
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{Text("two"), Text("two")}));
        // An accepted text is never replaced that way.
        QVERIFY(cache.StoreLatest(kPage, Text("three", true), changes::Adopt::IfNoneAccepted));
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{Text("two"), Text("three", true)}));
        QVERIFY(cache.AcceptLatest(kPage));
        QCOMPARE(cache.Read(kPage),
                 (changes::StoredTexts{Text("three", true), Text("three", true)}));
        QVERIFY(cache.Accept(kPage, Text("four")));
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{Text("four"), Text("four")}));
        // Read by a new cache object, as at the next start.
        QCOMPARE(changes::TextCache(root_->path(), "/opt/pagolin").Read(kPage),
                 (changes::StoredTexts{Text("four"), Text("four")}));
        // A measurement without text: the latest is unknown, the accepted one stays.
        QVERIFY(cache.ForgetLatest(kPage));
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{Text("four"), std::nullopt}));
        QVERIFY(!cache.AcceptLatest(kPage));
        // With nothing left the file goes.
        QVERIFY(cache.StoreLatest("http://other.test/", Text("x")));
        QVERIFY(cache.ForgetLatest("http://other.test/"));
        QVERIFY(!QFile::exists(cache.FileOf("http://other.test/")));
        QVERIFY(cache.ForgetLatest("http://never.test/"));
    }

    // Each text keeps when it was taken from the page: a new latest text now,
    // an accepted one when it was the latest; a file of the first layout, which
    // says nothing of times, still reads, its times unknown.
    void textsKeepWhenTheyWereTaken() {
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(cache.StoreLatest(kPage, Text("one"), changes::Adopt::IfNoneAccepted));
        const changes::StoredTexts first = cache.Read(kPage);
        QVERIFY(first.acceptedTaken >= before &&
                first.acceptedTaken <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(first.latestTaken, first.acceptedTaken);
        QTest::qSleep(5);
        QVERIFY(cache.StoreLatest(kPage, Text("two")));
        const changes::StoredTexts second = cache.Read(kPage);
        QCOMPARE(second.acceptedTaken, first.acceptedTaken);
        QVERIFY(second.latestTaken > first.latestTaken);
        QVERIFY(cache.AcceptLatest(kPage));
        const changes::StoredTexts accepted = cache.Read(kPage);
        QCOMPARE(accepted.acceptedTaken, second.latestTaken);
        QCOMPARE(accepted.latestTaken, second.latestTaken);

        const QByteArray address = kPage.toUtf8();
        QByteArray body = "PGLTEXT1";
        const auto number = [&](int n) {
            for (int shift = 0; shift < 32; shift += 8)
                body += static_cast<char>(n >> shift & 0xFF);
        };
        number(int(address.size()));
        body += address;
        for (const char* text : {"old", "new"}) {
            body += QByteArray("\x01\0", 2);
            number(3);
            body += text;
        }
        WriteAll(cache.FileOf(kPage),
                 body + QCryptographicHash::hash(body, QCryptographicHash::Blake2b_256));
        const changes::StoredTexts old = cache.Read(kPage);
        QCOMPARE(old, (changes::StoredTexts{Text("old"), Text("new")}));
        QCOMPARE(old.acceptedTaken, 0);
        QCOMPARE(old.latestTaken, 0);
    }

    // An unchanged page's two texts are stored once; each still reads back as itself.
    void equalTextsAreStoredOnce() {
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        const std::string text(100000, 'x');
        QVERIFY(cache.StoreLatest(kPage, {text, true}, changes::Adopt::IfNoneAccepted));
        QVERIFY(QFileInfo(cache.FileOf(kPage)).size() < 101000);
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{{{text, true}}, {{text, true}}}));
        // Found as it was: the file is not written again.
        const QDateTime written = QFileInfo(cache.FileOf(kPage)).lastModified();
        QTest::qSleep(20);
        QVERIFY(cache.StoreLatest(kPage, {text, true}, changes::Adopt::IfNoneAccepted));
        QCOMPARE(QFileInfo(cache.FileOf(kPage)).lastModified(), written);
        // Equal but for the cut: two texts.
        QVERIFY(cache.StoreLatest(kPage, {text, false}));
        QVERIFY(QFileInfo(cache.FileOf(kPage)).size() > 200000);
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{{{text, true}}, {{text, false}}}));
    }

    void textBeyondTheLimitIsStoredCut() {
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        const std::string big = std::string(changes::kMaxTextBytes - 1, 'x') + "あ";
        QVERIFY(cache.Accept(kPage, {big, false}));
        const changes::StoredTexts texts = cache.Read(kPage);
        QVERIFY(texts.accepted && texts.accepted->cut);
        QCOMPARE(texts.accepted->text, std::string(changes::kMaxTextBytes - 1, 'x'));
    }

    void programFoldersKeptApart() {
        changes::TextCache first(root_->path(), "/home/u/Apps/Pagolin");
        changes::TextCache second(root_->path(), "/home/u/Apps/Pagolin copy");
        QVERIFY(first.Folder() != second.Folder());
        QVERIFY(first.StoreLatest(kPage, Text("first")));
        QVERIFY(second.StoreLatest(kPage, Text("second")));
        QCOMPARE(first.Read(kPage).latest, Text("first"));
        QCOMPARE(second.Read(kPage).latest, Text("second"));
        // A copy closing with another register leaves the other copy's texts alone.
        second.RemoveAllBut({});
        QCOMPARE(second.Read(kPage), changes::StoredTexts{});
        QCOMPARE(first.Read(kPage).latest, Text("first"));
        QCOMPARE(ReadAll(first.Folder() + "/program-folder"), QByteArray("/home/u/Apps/Pagolin\n"));
        // A folder whose name file names another folder is not used.
        WriteAll(first.Folder() + "/program-folder", "/somewhere/else\n");
        changes::TextCache stranger(root_->path(), "/home/u/Apps/Pagolin");
        QCOMPARE(stranger.Read(kPage), changes::StoredTexts{});
        QVERIFY(!stranger.StoreLatest(kPage, Text("x")));
    }

    void damagedFileIsUnknown_data() {
        QTest::addColumn<int>("damage");
        QTest::newRow("a byte of the text changed") << 0;
        QTest::newRow("cut short") << 1;
        QTest::newRow("longer") << 2;
        QTest::newRow("empty") << 3;
        QTest::newRow("another address's file") << 4;
        QTest::newRow("not valid UTF-8, checksum right") << 5;
        QTest::newRow("the accepted text again, none accepted, checksum right") << 6;
    }

    void damagedFileIsUnknown() {
        QFETCH(int, damage);
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        QVERIFY(cache.StoreLatest(kPage, Text("accepted"), changes::Adopt::IfNoneAccepted));
        QVERIFY(cache.StoreLatest(kPage, Text("latest text")));
        const QString path = cache.FileOf(kPage);
        QByteArray bytes = ReadAll(path);
        switch (damage) {
            case 0:
                bytes[bytes.indexOf("latest")] = 'L';
                break;
            case 1:
                bytes.chop(1);
                break;
            case 2:
                bytes += '\0';
                break;
            case 3:
                bytes.clear();
                break;
            case 4:
                QVERIFY(cache.StoreLatest("http://other.test/", Text("other")));
                bytes = ReadAll(cache.FileOf("http://other.test/"));
                break;
            case 5: {
                bytes[bytes.indexOf("latest")] = '\xFF';
                const QByteArray body = bytes.left(bytes.size() - 32);
                bytes = body + QCryptographicHash::hash(body, QCryptographicHash::Blake2b_256);
                break;
            }
            case 6: {
                const QByteArray address = kPage.toUtf8();
                QByteArray body = "PGLTEXT1";
                for (int shift = 0; shift < 32; shift += 8)
                    body += static_cast<char>(address.size() >> shift & 0xFF);
                body += address + QByteArray("\0\0\0\0\0\0\x02\0\0\0\0\0", 12);
                bytes = body + QCryptographicHash::hash(body, QCryptographicHash::Blake2b_256);
                break;
            }
        }
        WriteAll(path, bytes);
        QCOMPARE(cache.Read(kPage), changes::StoredTexts{});
        // The next patrol's text is stored anew.
        QVERIFY(cache.StoreLatest(kPage, Text("again")));
        QCOMPARE(cache.Read(kPage), (changes::StoredTexts{std::nullopt, Text("again")}));
    }

    // A reader holding the old file goes on reading it whole; the new one takes its name.
    void replacesWhole() {
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        QVERIFY(cache.StoreLatest(kPage, Text("old")));
        const QString path = cache.FileOf(kPage);
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        QVERIFY(cache.StoreLatest(kPage, Text("new")));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QVERIFY(before.st_ino != after.st_ino);
        QVERIFY(old.readAll().contains("old"));
        QCOMPARE(cache.Read(kPage).latest, Text("new"));
        QCOMPARE(after.st_mode & 0777, mode_t(0600));
        QCOMPARE(QDir(cache.Folder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void unwritableCacheFailsQuietly() {
        // The cache root is a file: nothing can be made there.
        const QString root = root_->filePath("file");
        WriteAll(root, "x");
        changes::TextCache cache(root, "/opt/pagolin");
        QVERIFY(!cache.StoreLatest(kPage, Text("x")));
        QVERIFY(!cache.Accept(kPage, Text("x")));
        QCOMPARE(cache.Read(kPage), changes::StoredTexts{});
        cache.RemoveAllBut({});
        QCOMPARE(ReadAll(root), QByteArray("x"));
    }

    // A write that fails half way (here: beyond the file size limit) leaves the
    // texts unknown, never the old ones as if they were the latest.
    void failedWriteLeavesUnknown() {
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        QVERIFY(cache.StoreLatest(kPage, Text("old"), changes::Adopt::IfNoneAccepted));
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool stored = cache.StoreLatest(kPage, {std::string(8192, 'n'), false});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);
        QVERIFY(!stored);
        QCOMPARE(cache.Read(kPage), changes::StoredTexts{});
    }

    void removesAddressesNotInTheRegister() {
        changes::TextCache cache(root_->path(), "/opt/pagolin");
        for (const char* address : {"http://a.test/", "http://b.test/", "http://c.test/"})
            QVERIFY(cache.StoreLatest(address, Text(address)));
        // A staging a killed run left behind.
        const QString leftover = cache.Folder() + "/." +
                                 QFileInfo(cache.FileOf("http://b.test/")).fileName() + ".1.2.tmp";
        WriteAll(leftover, "partial");
        cache.RemoveAllBut({"http://a.test/", "http://c.test/", "http://never.test/"});
        QCOMPARE(cache.Read("http://a.test/").latest, Text("http://a.test/"));
        QCOMPARE(cache.Read("http://b.test/"), changes::StoredTexts{});
        QCOMPARE(cache.Read("http://c.test/").latest, Text("http://c.test/"));
        QVERIFY(!QFile::exists(leftover));
        QVERIFY(QFile::exists(cache.Folder() + "/program-folder"));
    }

private:
    std::optional<QTemporaryDir> root_;
};

QTEST_GUILESS_MAIN(TestTextCache)
#include "tst_text_cache.moc"
