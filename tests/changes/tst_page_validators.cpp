// The validators kept beside a page's texts: bound to the texts as they
// stand, read as none when those change or go, when damaged or of another
// version, never holding what a request could not carry, removed with the
// page at close.
#include "changes/PageValidators.h"
#include "changes/TextCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using changes::PageValidators;

namespace {

const QString kPage = QStringLiteral("http://example.test/page");
const PageValidators kTagged{"\"v1\"", "Fri, 01 Jan 2027 00:00:00 GMT"};

}  // namespace

class TestPageValidators : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        texts_ = std::make_unique<changes::TextCache>(dir_->filePath(QStringLiteral("cache")),
                                                      dir_->filePath(QStringLiteral("program")));
        QVERIFY(texts_->StoreLatest(kPage, {"text", false}));
    }

    void they_stand_while_the_texts_do() {
        changes::ValidatorStore store(*texts_);
        QVERIFY(!store.Read(kPage));
        QVERIFY(store.Keep(kPage, kTagged));
        QCOMPARE(store.Read(kPage), kTagged);
        QCOMPARE(changes::ValidatorStore(*texts_).Read(kPage), kTagged);  // kept in the file

        // Another measurement's text: these validators are not its own.
        QVERIFY(texts_->StoreLatest(kPage, {"other text", false}));
        QVERIFY(!store.Read(kPage));
        QVERIFY(store.Keep(kPage, kTagged));
        QVERIFY(QFile::remove(texts_->FileOf(kPage)));
        QVERIFY(!store.Read(kPage));
        // Nothing to keep them with.
        QVERIFY(!store.Keep(kPage, kTagged));
        QVERIFY(!store.Read(kPage));
    }

    void a_file_that_is_not_theirs_reads_as_none_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("another version") << QByteArray("PGLVALID1") << QByteArray("PGLVALID2");
        QTest::newRow("a line break in the tag") << QByteArray("\"v1\"") << QByteArray("\"v\r1\"");
        QTest::newRow("a line more") << QByteArray("GMT\n") << QByteArray("GMT\nX\n");
        QTest::newRow("cut short") << QByteArray("GMT\n") << QByteArray("GMT");
        QTest::newRow("another mark") << QByteArray("\n\"v1\"") << QByteArray("0\n\"v1\"");
    }

    void a_file_that_is_not_theirs_reads_as_none() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        changes::ValidatorStore store(*texts_);
        QVERIFY(store.Keep(kPage, kTagged));
        QString file = texts_->FileOf(kPage);
        file.replace(QStringLiteral(".text"), QStringLiteral(".validators"));
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QByteArray bytes = stored.readAll();
        stored.close();
        QVERIFY(bytes.contains(from));
        bytes.replace(from, to);
        QVERIFY(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stored.write(bytes);
        stored.close();
        QVERIFY(!store.Read(kPage));
    }

    // What another program put in place of the validators' file or of the texts'
    // file reads as none, at once and within bounds: a FIFO (which a blocking open
    // waits on for ever), a link to an endless device, a folder.
    void what_stands_in_place_of_a_file_reads_as_none_data() {
        QTest::addColumn<bool>("texts");
        QTest::addColumn<QByteArray>("kind");
        for (const bool texts : {false, true}) {
            const QByteArray of = texts ? " for the texts" : " for the validators";
            for (const QByteArray kind : {"fifo", "zero", "folder"})
                QTest::newRow(kind + of) << texts << kind;
        }
    }

    void what_stands_in_place_of_a_file_reads_as_none() {
        QFETCH(bool, texts);
        QFETCH(QByteArray, kind);
        changes::ValidatorStore store(*texts_);
        QVERIFY(store.Keep(kPage, kTagged));
        QString file = texts_->FileOf(kPage);
        if (!texts) file.replace(QStringLiteral(".text"), QStringLiteral(".validators"));
        QVERIFY(QFile::remove(file));
        const QByteArray path = QFile::encodeName(file);
        if (kind == "fifo") QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        if (kind == "zero") QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
        if (kind == "folder") QVERIFY(QDir().mkdir(file));
        QVERIFY(!store.Read(kPage));
        if (texts) QVERIFY(!store.Keep(kPage, kTagged));  // nothing to keep them with
    }

    void what_a_request_could_not_carry_is_not_kept() {
        changes::ValidatorStore store(*texts_);
        QVERIFY(store.Keep(kPage, kTagged));
        QVERIFY(!store.Keep(kPage, {"\"a\"\nX-Injected: 1", ""}));
        QVERIFY(!store.Read(kPage));  // and the earlier ones are gone
        QVERIFY(store.Keep(kPage, {}));
        QVERIFY(!store.Read(kPage));
    }

    void only_registered_pages_keep_theirs() {
        const QString other = QStringLiteral("http://example.test/other");
        QVERIFY(texts_->StoreLatest(other, {"x", false}));
        changes::ValidatorStore store(*texts_);
        QVERIFY(store.Keep(kPage, kTagged));
        QVERIFY(store.Keep(other, kTagged));
        store.RemoveAllBut({kPage});
        QCOMPARE(store.Read(kPage), kTagged);
        QVERIFY(!store.Read(other));
        QCOMPARE(QDir(texts_->Folder()).entryList({QStringLiteral("*.validators")}).size(), 1);
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<changes::TextCache> texts_;
};

QTEST_MAIN(TestPageValidators)
#include "tst_page_validators.moc"
