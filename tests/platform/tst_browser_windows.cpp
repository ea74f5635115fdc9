// The list of open browser windows, read from session files that the test
// builds in a home folder of its own.
#include "platform/BrowserWindows.h"
#include "support/TestServices.h"

#include <QDir>
#include <QtTest>

#include <lz4.h>

using namespace Qt::StringLiterals;
using platform::BrowserWindow;
using platform::SessionFileBrowserWindows;
using testing::WriteBytes;

namespace {

// A Firefox session file: "mozLz40\0", the size, one LZ4 block.
QByteArray MozLz4(const QByteArray& json) {
    QByteArray block(LZ4_compressBound(static_cast<int>(json.size())), '\0');
    const int written =
        LZ4_compress_default(json.constData(), block.data(), static_cast<int>(json.size()),
                             static_cast<int>(block.size()));
    block.resize(written);
    const auto size = static_cast<quint32>(json.size());
    QByteArray header("mozLz40\0", 8);
    for (int shift = 0; shift < 32; shift += 8)
        header += static_cast<char>((size >> shift) & 0xFF);
    return header + block;
}

// Two windows; each with a selected tab whose current entry is not its last.
const QByteArray kTwoWindows =
    "{\n"
    "  \"windows\": [\n"
    "    {\"selected\": 2, \"tabs\": [\n"
    "      {\"entries\": [{\"url\": \"http://first.example/\"}], \"index\": 1, \"lastAccessed\": "
    "1000},\n"
    "      {\"entries\": [{\"url\": \"http://back.example/\"}, {\"url\": "
    "\"http://late.example/now\"},\n"
    "                   {\"url\": \"http://forward.example/\"}], \"index\": 2, \"lastAccessed\": "
    "9000}]},\n"
    "    {\"selected\": 1, \"tabs\": [\n"
    "      {\"entries\": [{\"url\": \"about:newtab\"}], \"index\": 1, \"lastAccessed\": 5000}]}\n"
    "  ],\n"
    "  \"_closedWindows\": [{\"tabs\": [{\"entries\": [{\"url\": \"http://closed.example/\"}], "
    "\"index\": 1}]}]\n"
    "}";

QStringList Urls(const std::vector<BrowserWindow>& windows) {
    QStringList urls;
    for (const BrowserWindow& window : windows)
        urls << window.url;
    return urls;
}

void Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    WriteBytes(path, bytes);
}

}  // namespace

class TestBrowserWindows : public QObject {
    Q_OBJECT

private slots:
    void a_firefox_session_gives_each_window_its_selected_page() {
        const std::vector<BrowserWindow> windows =
            platform::FirefoxSessionWindows(MozLz4(kTwoWindows).toStdString());
        QCOMPARE(Urls(windows), (QStringList{"http://late.example/now", "about:newtab"}));
        QCOMPARE(windows[0].activityMs, 9000);
    }

    void broken_session_files_give_no_windows_data() {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = MozLz4(kTwoWindows);
        QTest::newRow("truncated") << good.left(good.size() - 9);
        QTest::newRow("no header") << good.mid(8);
        QTest::newRow("wrong magic") << QByteArray("mozLz41\0", 8) + good.mid(8);
        QTest::newRow("size beyond reason")
            << good.left(8) + QByteArray("\xff\xff\xff\x7f", 4) + good.mid(12);
        QTest::newRow("not JSON") << MozLz4("{\"windows\": [ {\"tabs\": ");
        QTest::newRow("windows of the wrong kind") << MozLz4("{\"windows\": {\"tabs\": 3}}");
        QTest::newRow("empty") << QByteArray();
    }

    void broken_session_files_give_no_windows() {
        QFETCH(QByteArray, file);
        QVERIFY(platform::FirefoxSessionWindows(file.toStdString()).empty());
    }

    void odd_entries_are_passed_over() {
        const QByteArray json =
            "{\"windows\": [\n"
            "            {\"tabs\": []},\n"
            "            {\"selected\": 7, \"tabs\": [{\"entries\": [{\"url\": "
            "\"http://last-tab.example/\"}], \"index\": 99}]},\n"
            "            {\"selected\": 1, \"tabs\": [{\"entries\": [{\"title\": \"no url\"}]}]},\n"
            "            {\"selected\": \"x\", \"tabs\": [{\"entries\": [{\"url\": 5}]}]}]}";
        QCOMPARE(Urls(platform::FirefoxSessionWindows(MozLz4(json).toStdString())),
                 QStringList{"http://last-tab.example/"});
    }

    // A time beyond what 64 bits hold is no time, not an undefined conversion.
    void times_out_of_range_count_as_none() {
        const QByteArray json =
            "{\"windows\": [\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://a/\"}], \"lastAccessed\": 1e30}]},\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://b/\"}], \"lastAccessed\": -1e300}]},\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://c/\"}], \"lastAccessed\": 1500.7}]}]}";
        const std::vector<BrowserWindow> windows =
            platform::FirefoxSessionWindows(MozLz4(json).toStdString());
        QCOMPARE(Urls(windows), (QStringList{"http://a/", "http://b/", "http://c/"}));
        QCOMPARE(windows[0].activityMs, 0);
        QCOMPARE(windows[1].activityMs, 0);
        QCOMPARE(windows[2].activityMs, 1500);
    }

    void a_gnome_web_session_gives_each_windows_active_tab() {
        const QByteArray xml =
            "<?xml version=\"1.0\"?>\n"
            "<session>\n"
            " <window x=\"0\" y=\"0\" width=\"800\" height=\"600\" active-tab=\"1\">\n"
            "  <embed url=\"http://one.example/\" title=\"One\"/>\n"
            "  <embed url=\"http://two.example/\" title=\"Two\"/>\n"
            " </window>\n"
            " <window active-tab=\"0\"><embed url=\"http://three.example/\" "
            "title=\"Three\"/></window>\n"
            "</session>";
        const std::vector<BrowserWindow> windows =
            platform::EpiphanySessionWindows(xml.toStdString(), 42);
        QCOMPARE(Urls(windows), (QStringList{"http://two.example/", "http://three.example/"}));
        QCOMPARE(windows[1].activityMs, 42);
        QVERIFY(
            platform::EpiphanySessionWindows(xml.left(xml.size() - 20).toStdString(), 1).empty());
    }

    void the_list_gathers_every_browser_oldest_first() {
        QTemporaryDir home;
        const QDir h(home.path());
        // Firefox from Debian: a profile in profiles.ini, another only in installs.ini.
        Write(h.filePath(u".mozilla/firefox/profiles.ini"_s),
              "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\n"
              "Path=abc.default\nDefault=1\n");
        Write(h.filePath(u".mozilla/firefox/installs.ini"_s),
              "[4F96D1932A9F858E]\nDefault=xyz.esr\nLocked=1\n");
        Write(h.filePath(u".mozilla/firefox/abc.default/sessionstore-backups/recovery.jsonlz4"_s),
              MozLz4(kTwoWindows));
        Write(h.filePath(u".mozilla/firefox/xyz.esr/sessionstore-backups/recovery.jsonlz4"_s),
              MozLz4("{\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"http://esr.example/"
                     "\"}],\"lastAccessed\":7000}]}]}"));
        // Firefox from Flatpak, with a broken session: no windows, no failure.
        Write(h.filePath(u".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini"_s),
              "[Profile0]\nPath=flat\n");
        Write(
            h.filePath(
                u".var/app/org.mozilla.firefox/.mozilla/firefox/flat/sessionstore-backups/recovery.jsonlz4"_s),
            "mozLz40\0junk");
        // GNOME Web, in the XDG data folder.
        const QString dataHome = h.filePath(u"data"_s);
        Write(dataHome + u"/epiphany/session_state.xml"_s,
              "<session><window active-tab=\"0\"><embed "
              "url=\"http://web.example/\"/></window></session>");

        SessionFileBrowserWindows browsers(home.path(), dataHome);
        const QStringList urls = Urls(browsers.List());
        // The GNOME Web window carries its file's time: now, the latest.
        QCOMPARE(urls, (QStringList{"about:newtab", "http://esr.example/",
                                    "http://late.example/now", "http://web.example/"}));
    }

    void no_browsers_give_an_empty_list() {
        QTemporaryDir home;
        QVERIFY(SessionFileBrowserWindows(home.path(), QString()).List().empty());
    }
};

QTEST_GUILESS_MAIN(TestBrowserWindows)
#include "tst_browser_windows.moc"
