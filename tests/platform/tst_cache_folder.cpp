// Where the program's cache folder is: the XDG rule, and no folder without a home.
#include "platform/CacheFolder.h"

#include <QDir>
#include <QtTest>

namespace {

// Sets an environment variable for one test and puts it back after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (had_) {
            qputenv(name_, saved_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    bool had_;
    QByteArray saved_;
};

}  // namespace

class TestCacheFolder : public QObject {
    Q_OBJECT

private slots:
    void follows_xdg_data() {
        QTest::addColumn<QByteArray>("cacheHome");  // null: unset
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("path");
        QTest::newRow("absolute") << QByteArray("/var/tmp/c//") << QByteArray("/home/u")
                                  << "/var/tmp/c/pagolin";
        // The XDG rule: a relative path is ignored.
        QTest::newRow("relative") << QByteArray("rel/cache") << QByteArray("/home/u")
                                  << "/home/u/.cache/pagolin";
        QTest::newRow("unset") << QByteArray() << QByteArray("/home/u") << "/home/u/.cache/pagolin";
        QTest::newRow("empty") << QByteArray("") << QByteArray("/home/u")
                               << "/home/u/.cache/pagolin";
        // No home: no folder at all rather than one at the root.
        QTest::newRow("no home") << QByteArray() << QByteArray("/") << QString();
    }
    void follows_xdg() {
        QFETCH(QByteArray, cacheHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, path);
        const ScopedVariable cache("XDG_CACHE_HOME", cacheHome.isNull() ? nullptr : &cacheHome);
        const ScopedVariable user("HOME", &home);
        QCOMPARE(platform::XdgCacheFolder().Path(), path);
    }
};

QTEST_GUILESS_MAIN(TestCacheFolder)
#include "tst_cache_folder.moc"
