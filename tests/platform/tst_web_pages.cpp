// What the program hands to browsers: which addresses count as web pages,
// how the default browser is handed one, and what the user is told when the
// browser pane's module cannot be loaded.
#include "platform/Shell.h"
#include "platform/WebAddress.h"
#include "platform/WebEngines.h"
#include "support/TestServices.h"

#include <QApplication>
#include <QtTest>

using namespace Qt::StringLiterals;

// Runs tables of addresses and module files through the platform layer and checks what comes out.
// An address goes through WebAddress, CheckWebAddress and XdgOpenShell in turn, and one expected
// string drives the checks on all three: it is the encoded form, and its emptiness means refusal.
// FakeXdgOpen stands in for the desktop's handler and RecordingMessageBoxes for the user, so
// nothing real is started or shown.
class TestWebPages : public QObject {
    Q_OBJECT

private slots:
    void only_web_pages_are_opened_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened");  // as xdg-open gets it; empty: refused
        QTest::newRow("http") << u"http://example.com/a?b=c#d"_s << u"http://example.com/a?b=c#d"_s;
        QTest::newRow("https, upper case")
            << u"HTTPS://Example.COM/x"_s << u"https://example.com/x"_s;
        // The outer blanks are dropped, while the inner blank becomes %20 and the line break %0A,
        // so the handler still gets a single line.
        QTest::newRow("blanks and a line break inside")
            << u" http://example.com/a b\nc "_s << u"http://example.com/a%20b%0Ac"_s;
        QTest::newRow("no scheme, as an address bar reads it")
            << u"example.com/page"_s << u"http://example.com/page"_s;
        // Host and path are encoded differently: the host becomes punycode, the path
        // percent-encoded UTF-8, three bytes for each of its two characters.
        QTest::newRow("a name beyond ASCII")
            << u"http://例え.jp/パス"_s << u"http://xn--r8jz45g.jp/%E3%83%91%E3%82%B9"_s;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << QString();
        QTest::newRow("javascript, mixed case") << u"JavaScript:alert(1)"_s << QString();
        QTest::newRow("file") << u"file:///etc/hostname"_s << QString();
        QTest::newRow("an absolute path") << u"/etc/hostname"_s << QString();
        QTest::newRow("data") << u"data:text/html,<b>x</b>"_s << QString();
        QTest::newRow("mailto") << u"mailto:someone@example.com"_s << QString();
        QTest::newRow("ftp") << u"ftp://example.com/"_s << QString();
        QTest::newRow("about:blank") << u"about:blank"_s << QString();
        // The third slash leaves the host empty, so the right scheme alone is not enough.
        QTest::newRow("http without a host") << u"http:///etc/hostname"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void only_web_pages_are_opened() {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        QCOMPARE(QString::fromLatin1(platform::WebAddress(address).toEncoded()), opened);

        testing::RecordingMessageBoxes messages;
        QCOMPARE(platform::CheckWebAddress(messages, address), !opened.isEmpty());
        // The message quotes the address as it was given, not its encoded form. An empty address
        // is reported too, with nothing between the brackets.
        QCOMPARE(messages.shown,
                 opened.isEmpty()
                     ? QStringList{u"「"_s + address +
                                   u"」は\r\nWebページのアドレスではないため開けません"_s}
                     : QStringList());

        // The desktop's handler gets a web address as one encoded URL, and nothing else ever.
        testing::FakeXdgOpen xdgOpen;
        // Must come before OpenUrl, or the lookup could find the desktop's own xdg-open.
        xdgOpen.PutFirstOnPath();
        platform::XdgOpenShell shell;
        const bool started = shell.OpenUrl(address);
        QCOMPARE(started, !opened.isEmpty());
        if (opened.isEmpty()) {
            // That no call comes cannot be polled for, so a wrongly started process gets 200 ms to
            // leave its trace.
            QTest::qWait(200);
            QCOMPARE(xdgOpen.Calls(), QByteArray());
        } else {
            QTRY_COMPARE(xdgOpen.Calls(), opened.toUtf8() + '\n');  // one argument
        }
    }

    // A file the program wrote goes to the handler as one encoded file: URL.
    void an_own_file_is_handed_on_as_its_file_url() {
        testing::FakeXdgOpen xdgOpen;
        xdgOpen.PutFirstOnPath();
        platform::XdgOpenShell shell;
        QVERIFY(!shell.OpenOwnFile(u"relative/change-1.html"_s));
        // A bare # would begin a fragment and cut the name short, hence %23. The file: prefix also
        // keeps the leading dash of the name from standing where an option would.
        QVERIFY(shell.OpenOwnFile(u"/tmp/a dir/-change 1#.html"_s));
        QTRY_COMPARE(xdgOpen.Calls(), QByteArray("file:///tmp/a%20dir/-change%201%23.html\n"));
    }

    void a_module_that_cannot_be_loaded_is_reported_once_data() {
        QTest::addColumn<QByteArray>("content");  // of the module file; null: no file
        QTest::addColumn<QString>("reason");
        // The line breaks on both sides pin the reason to a line of its own between the first and
        // the last line of the message.
        QTest::newRow("missing") << QByteArray() << u"\r\nNo such file or directory\r\n"_s;
        QTest::newRow("not a library") << QByteArray(4096, 'x') << u"ELF"_s;
    }

    void a_module_that_cannot_be_loaded_is_reported_once() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        const QString module = folder.filePath(QString::fromLatin1(platform::kWebEngineModule));
        // Null and empty differ here: a null array leaves the file out, an empty one would create
        // a file of no bytes.
        if (!content.isNull()) testing::WriteBytes(module, content);
        testing::RecordingMessageBoxes messages;
        platform::ModuleWebEngines engines(module, messages);
        QWidget parent;
        QVERIFY(!engines.Create(parent, [] {}));
        // The second attempt fails like the first but must stay silent. The pause further down
        // gives a late second message time to show up.
        QVERIFY(!engines.Create(parent, [] {}));
        QTRY_COMPARE(messages.shown.size(), 1);
        QTest::qWait(50);
        QCOMPARE(messages.shown.size(), 1);
        const QString message = messages.shown.first();
        QVERIFY2(
            message.startsWith(u"簡易ブラウザの部品「"_s + module + u"」を読み込めません\r\n"_s),
            qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.endsWith(u"\r\nページは既定のブラウザで開きます"_s), qPrintable(message));
    }
};

QTEST_MAIN(TestWebPages)
#include "tst_web_pages.moc"
