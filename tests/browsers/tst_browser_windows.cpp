// The list of open browser windows, read from session files that the test
// builds in a home folder of its own.
#include "browsers/ChromiumSession.h"
#include "platform/BrowserWindows.h"
#include "support/TestServices.h"

#include <QDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <lz4.h>

#include <chrono>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using browsers::BrowserWindow;
using browsers::SessionPath;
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

// A session of one window showing the address.
QByteArray Session(const QByteArray& url, int activity = 1000) {
    return MozLz4("{\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"" + url +
                  "\"}],\"lastAccessed\":" + QByteArray::number(activity) + "}]}]}");
}

void Fifo(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
}

void Link(const QString& path, const QString& target) {
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(QFile::link(target, path));
}

// A file of that size that takes no room.
void Sparse(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
}

// The list read on a thread of its own, so that a reader that blocks fails
// the test instead of hanging it.
std::optional<QStringList> ListWithin(platform::BrowserWindows& browsers,
                                      std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<QStringList>>();
    std::future<QStringList> list = done->get_future();
    std::thread([&browsers, done] { done->set_value(Urls(browsers.List())); }).detach();
    if (list.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return list.get();
}

// A Chromium session log, written command by command as the browser writes it.
class Log {
public:
    explicit Log(qint32 version = 3) : bytes_("SNSS") { Int(bytes_, version); }

    Log& Record(quint8 id, const QByteArray& payload) {
        const auto size = static_cast<quint16>(payload.size() + 1);
        bytes_ += static_cast<char>(size & 0xFF);
        bytes_ += static_cast<char>(size >> 8);
        bytes_ += static_cast<char>(id);
        bytes_ += payload;
        return *this;
    }
    Log& TabWindow(qint32 window, qint32 tab) { return Record(0, Ints({window, tab})); }
    Log& Place(qint32 tab, qint32 place) { return Record(2, Ints({tab, place})); }
    Log& Navigation(qint32 tab, qint32 index, const QByteArray& url) {
        QByteArray pickle = Ints({tab, index, static_cast<qint32>(url.size())}) + url;
        pickle += QByteArray((4 - url.size() % 4) % 4, '\0');
        pickle += Ints({0});  // the title, empty
        return Record(6, Ints({static_cast<qint32>(pickle.size())}) + pickle);
    }
    Log& Current(qint32 tab, qint32 index) { return Record(7, Ints({tab, index})); }
    Log& SelectedPlace(qint32 window, qint32 place) { return Record(8, Ints({window, place})); }
    Log& PrunedFromBack(qint32 tab, qint32 index) { return Record(5, Ints({tab, index})); }
    Log& PrunedFromFront(qint32 tab, qint32 count) { return Record(11, Ints({tab, count})); }
    Log& Pruned(qint32 tab, qint32 index, qint32 count) {
        return Record(24, Ints({tab, index, count}));
    }
    Log& TabClosed(qint32 tab) { return Record(16, Ints({tab, 0, 0, 0})); }
    Log& WindowClosed(qint32 window) { return Record(17, Ints({window, 0, 0, 0})); }
    // The browser's clock: microseconds since 1601.
    Log& LastActive(qint32 tab, qint64 unixMs) {
        const qint64 time = (unixMs + 11'644'473'600'000) * 1000;
        return Record(21, Ints({tab, 0, static_cast<qint32>(time & 0xFFFFFFFF),
                                static_cast<qint32>(time >> 32)}));
    }
    // One window of one tab showing the address.
    Log& Window(qint32 window, qint32 tab, const QByteArray& url) {
        return TabWindow(window, tab).Navigation(tab, 0, url);
    }
    Log& Raw(const QByteArray& bytes) {
        bytes_ += bytes;
        return *this;
    }

    std::string Bytes() const { return bytes_.toStdString(); }
    operator QByteArray() const { return bytes_; }

    static QByteArray Ints(std::initializer_list<qint32> values) {
        QByteArray bytes;
        for (const qint32 value : values)
            Int(bytes, value);
        return bytes;
    }

private:
    static void Int(QByteArray& bytes, qint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((static_cast<quint32>(value) >> shift) & 0xFF);
    }
    QByteArray bytes_;
};

QByteArray Fixture(const char* name) {
    QFile file(QStringLiteral(PAGOLIN_CHROMIUM_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) qFatal("no fixture %s", name);
    return file.readAll();
}

// The address the fixtures' pages were served from.
QString Served(const char* path) {
    return u"http://127.0.0.1:35217"_s + QLatin1String(path);
}

QStringList ChromiumUrls(const QByteArray& file, std::int64_t fileTimeMs = 0) {
    return Urls(browsers::ChromiumSessionWindows(file.toStdString(), fileTimeMs));
}

// A home folder, a data folder in it, and a folder outside both holding a
// session of its own, which no browser's file may lead the reader to.
struct Tree {
    QTemporaryDir dir;
    QString home = dir.filePath(u"home"_s);
    QString data = dir.filePath(u"home/data"_s);
    QString outside = dir.filePath(u"outside"_s);
    QString deb = home + u"/.mozilla/firefox"_s;
    QString flatpak = home + u"/.var/app/org.mozilla.firefox/.mozilla/firefox"_s;
    QString snap = home + u"/snap/firefox/common/.mozilla/firefox"_s;
    QString chromium = home + u"/.config/chromium"_s;
    QString chromiumFlatpak = home + u"/.var/app/org.chromium.Chromium/config/chromium"_s;
    QString chromiumSnap = home + u"/snap/chromium/common/chromium"_s;
    Tree() {
        Write(outside + u"/Sessions/Session_1"_s,
              Log().Window(1, 2, "http://outside-chromium.example/"));
        Write(outside + u"/sessionstore-backups/recovery.jsonlz4"_s,
              Session("http://outside.example/"));
        Write(outside + u"/session_state.xml"_s,
              "<session><window active-tab=\"0\"><embed "
              "url=\"http://outside-web.example/\"/></window></session>");
    }
    // profiles.ini naming one profile, and that profile's session.
    void Profile(const QString& firefox, const QString& name, const QByteArray& url) const {
        Write(firefox + u"/profiles.ini"_s,
              "[Profile0]\nIsRelative=1\nPath=" + name.toUtf8() + "\n");
        Write(firefox + u"/"_s + name + u"/sessionstore-backups/recovery.jsonlz4"_s, Session(url));
    }
};

// A Chromium session of one window showing the address.
void ChromiumSession(const QString& path, const QByteArray& url, qint64 activity = 1000) {
    Write(path, Log().Window(1, 2, url).LastActive(2, activity));
}

using Build = void (*)(const Tree&);

}  // namespace

Q_DECLARE_METATYPE(Build)

class TestBrowserWindows : public QObject {
    Q_OBJECT

private slots:
    void a_firefox_session_gives_each_window_its_selected_page() {
        const std::vector<BrowserWindow> windows =
            browsers::FirefoxSessionWindows(MozLz4(kTwoWindows).toStdString());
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
        // A real session inflates a few times; this one 100-fold (LZ4 allows 255).
        QTest::newRow("inflates beyond 16 times its file")
            << MozLz4(kTwoWindows + QByteArray(100'000, ' '));
        QTest::newRow("windows then broken") << MozLz4(kTwoWindows + ",");
        QTest::newRow("nested beyond 1000 deep")
            << MozLz4("{\"deep\": " + QByteArray(1001, '[') + QByteArray(1001, ']') + ", " +
                      kTwoWindows.mid(1));
        QTest::newRow("empty") << QByteArray();
    }

    void broken_session_files_give_no_windows() {
        QFETCH(QByteArray, file);
        QVERIFY(browsers::FirefoxSessionWindows(file.toStdString()).empty());
    }

    void odd_entries_are_passed_over() {
        const QByteArray json =
            "{\"windows\": [\n"
            "            {\"tabs\": []},\n"
            "            {\"selected\": 7, \"tabs\": [{\"entries\": [{\"url\": "
            "\"http://last-tab.example/\"}], \"index\": 99}]},\n"
            "            {\"selected\": 1, \"tabs\": [{\"entries\": [{\"title\": \"no url\"}]}]},\n"
            "            {\"selected\": \"x\", \"tabs\": [{\"entries\": [{\"url\": 5}]}]}]}";
        QCOMPARE(Urls(browsers::FirefoxSessionWindows(MozLz4(json).toStdString())),
                 QStringList{"http://last-tab.example/"});
    }

    // The members a window needs may come in any order, a member given twice
    // counts by its last value, and addresses deeper in (a frame's, a closed
    // tab's) are not a window's.
    void members_count_wherever_they_stand() {
        const QByteArray json =
            "{\"windows\": [\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://a1/\", \"children\": [{\"url\": "
            "\"http://frame/\"}]},\n"
            "                              {\"url\": \"http://a2/\"}], \"index\": 1},\n"
            "            {\"entries\": [{\"url\": \"http://b1/\"}]}], \"selected\": 1,\n"
            "   \"_closedTabs\": [{\"state\": {\"entries\": [{\"url\": \"http://closed/\"}]}}]},\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://early/\"}]}],\n"
            "   \"tabs\": [{\"entries\": [{\"url\": \"http://c1/\", \"url\": \"http://c2/\"}]}]},\n"
            "  {\"selected\": 1, \"selected\": 2, \"tabs\": [{\"entries\": [{\"url\": "
            "\"http://d1/\"}]},\n"
            "                                           {\"entries\": [{\"url\": "
            "\"http://d2/\"}]}]},\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://e1/\"}]}], \"tabs\": 7}],\n"
            " \"nested\": [[[[[[[[[[{\"windows\": [{\"tabs\": [{\"entries\": [{\"url\": "
            "\"http://deep/\"}]}]}]}]]]]]]]]]]}";
        QCOMPARE(Urls(browsers::FirefoxSessionWindows(MozLz4(json).toStdString())),
                 (QStringList{"http://a1/", "http://c2/", "http://d2/"}));
        // The session's own "windows" given twice: the last.
        QCOMPARE(
            Urls(browsers::FirefoxSessionWindows(
                MozLz4("{\"windows\": [{\"tabs\": [{\"entries\": [{\"url\": \"http://x/\"}]}]}], "
                       "\"windows\": []}")
                    .toStdString())),
            QStringList());
    }

    // A time beyond what 64 bits hold is no time, not an undefined conversion.
    void times_out_of_range_count_as_none() {
        const QByteArray json =
            "{\"windows\": [\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://a/\"}], \"lastAccessed\": 1e30}]},\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://b/\"}], \"lastAccessed\": -1e300}]},\n"
            "  {\"tabs\": [{\"entries\": [{\"url\": \"http://c/\"}], \"lastAccessed\": 1500.7}]}]}";
        const std::vector<BrowserWindow> windows =
            browsers::FirefoxSessionWindows(MozLz4(json).toStdString());
        QCOMPARE(Urls(windows), (QStringList{"http://a/", "http://b/", "http://c/"}));
        QCOMPARE(windows[0].activityMs, 0);
        QCOMPARE(windows[1].activityMs, 0);
        QCOMPARE(windows[2].activityMs, 1500);
    }

    // Written by Chromium 156: window 1 holds /a (selected) and /b, whose
    // script opened /closeme in a tab that closed itself; window 2 went from
    // /c to /d and back; window 3 shows /e, whose popup window closed itself.
    void a_chromium_session_gives_each_windows_selected_page() {
        const std::vector<BrowserWindow> windows =
            browsers::ChromiumSessionWindows(Fixture("three_windows").toStdString(), 1);
        QCOMPARE(Urls(windows), (QStringList{Served("/a"), Served("/c"), Served("/e")}));
        // Each its selected tab's last activation, 15:56:51.310 UTC for /a.
        QCOMPARE(windows[0].activityMs, 1797782211310);
        QVERIFY(windows[0].activityMs < windows[1].activityMs &&
                windows[1].activityMs < windows[2].activityMs);
        // Five more tabs opened in window 3, the last selected.
        QCOMPARE(ChromiumUrls(Fixture("with_probes")),
                 (QStringList{Served("/a"), Served("/c"), Served("/probe?n=4")}));
    }

    // The browser appends to its log while "取得" reads it: a record cut short,
    // or broken, ends the log, and the commands before it count.
    void a_chromium_log_is_read_up_to_its_first_broken_record_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("urls");
        const QByteArray whole = Fixture("three_windows");
        const Log two = std::move(Log().Window(1, 2, "http://one/").Window(3, 4, "http://two/"));
        const QStringList both{u"http://one/"_s, u"http://two/"_s};
        QTest::newRow("the fixture without its last byte")
            << whole.chopped(1) << QStringList{Served("/a"), Served("/c"), Served("/e")};
        QTest::newRow("the fixture cut after its first window's tabs")
            << whole.left(whole.indexOf("/closeme")) << QStringList{Served("/a")};
        QTest::newRow("a record cut short")
            << QByteArray(two).chopped(3) << QStringList{u"http://one/"_s};
        QTest::newRow("a record longer than the file")
            << QByteArray(Log(two).Raw("\xff\xff\x06" + Log::Ints({8, 5, 0, 40}))) << both;
        // A broken record, then a window that does not count.
        const auto brokenThenMore = [&two](const QByteArray& record) {
            return QByteArray(Log(two).Raw(record).Window(5, 6, "http://after/"));
        };
        const auto command = [](quint8 id, const QByteArray& payload) {
            return QByteArray(Log().Record(id, payload)).mid(8);
        };
        QTest::newRow("a record of size 0") << brokenThenMore(QByteArray(2, '\0')) << both;
        QTest::newRow("an address longer than its record")
            << brokenThenMore(command(6, Log::Ints({16, 6, 0, 1000}) + "http://x/")) << both;
        QTest::newRow("an address of negative length")
            << brokenThenMore(command(6, Log::Ints({16, 6, 0, -1, 0}))) << both;
        QTest::newRow("a pickle longer than its record")
            << brokenThenMore(command(6, Log::Ints({4000, 6, 0, 9}) + "http://x/")) << both;
        QTest::newRow("a command shorter than its fields")
            << brokenThenMore(command(0, Log::Ints({5}))) << both;
        // Of a later version, or of no interest here: passed over.
        QTest::newRow("unknown commands") << QByteArray(Log(two)
                                                            .Record(200, "whatever")
                                                            .Record(255, {})
                                                            .Record(34, "x")
                                                            .Window(5, 6, "http://after/"))
                                          << both + QStringList{u"http://after/"_s};
        QTest::newRow("version 1, the older \"Current Session\"")
            << QByteArray(Log(1).Window(1, 2, "http://old/")) << QStringList{u"http://old/"_s};
        QTest::newRow("encrypted (version 2)")
            << QByteArray(Log(2).Window(1, 2, "http://x/")) << QStringList();
        QTest::newRow("encrypted (version 4)")
            << QByteArray(Log(4).Window(1, 2, "http://x/")) << QStringList();
        QTest::newRow("no signature") << "SNSX" + QByteArray(two).mid(4) << QStringList();
        QTest::newRow("the header alone") << QByteArray(Log()) << QStringList();
        QTest::newRow("cut within the header") << QByteArray("SNSS\x03") << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
    }

    void a_chromium_log_is_read_up_to_its_first_broken_record() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, urls);
        QCOMPARE(ChromiumUrls(file), urls);
    }

    // What the log's commands leave of a window: its tab at the selected
    // place, and that tab's entry at or after the current index.
    void chromium_commands_decide_what_a_window_shows_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("urls");
        const auto history = [] {
            Log log;
            log.TabWindow(1, 2);
            for (const char* page : {"p0", "p1", "p2", "p3", "p4"})
                log.Navigation(2, page[1] - '0', QByteArray("http://") + page + "/");
            return log;
        };
        // Opened left, then right, and right moved to the front of the strip.
        const auto twoTabs = [] {
            Log log;
            log.Window(1, 2, "http://left/").Window(1, 3, "http://right/").Place(2, 1).Place(3, 0);
            return log;
        };
        QTest::newRow("the tab at the selected place, not the last")
            << QByteArray(twoTabs().SelectedPlace(1, 1)) << QStringList{u"http://left/"_s};
        QTest::newRow("no tab at the selected place: the first")
            << QByteArray(twoTabs().SelectedPlace(1, 9)) << QStringList{u"http://right/"_s};
        QTest::newRow("the current entry, not the last")
            << QByteArray(history().Current(2, 1)) << QStringList{u"http://p1/"_s};
        QTest::newRow("an entry given again replaces it")
            << QByteArray(history().Current(2, 1).Navigation(2, 1, "http://again/"))
            << QStringList{u"http://again/"_s};
        QTest::newRow("a current index beyond the entries: the last")
            << QByteArray(history().Current(2, 99)) << QStringList{u"http://p4/"_s};
        QTest::newRow("no current index: the first")
            << QByteArray(history()) << QStringList{u"http://p0/"_s};
        QTest::newRow("pruned from the back")
            << QByteArray(history().Current(2, 4).PrunedFromBack(2, 2))
            << QStringList{u"http://p1/"_s};
        QTest::newRow("pruned from the front: the indexes move down")
            << QByteArray(history().Current(2, 3).PrunedFromFront(2, 2))
            << QStringList{u"http://p3/"_s};
        QTest::newRow("pruned in the middle: the later ones move down")
            << QByteArray(history().Current(2, 4).Pruned(2, 1, 2)) << QStringList{u"http://p4/"_s};
        QTest::newRow("a tab moved to another window")
            << QByteArray(Log()
                              .Window(1, 2, "http://moved/")
                              .Window(3, 4, "http://stays/")
                              .TabWindow(3, 2)
                              .Place(2, 1)
                              .SelectedPlace(3, 1))
            << QStringList{u"http://moved/"_s};
        QTest::newRow("a closed tab")
            << QByteArray(
                   Log().Window(1, 2, "http://closed/").Window(1, 3, "http://open/").TabClosed(2))
            << QStringList{u"http://open/"_s};
        QTest::newRow("a closed window, and its tab moved there afterwards")
            << QByteArray(Log()
                              .Window(1, 2, "http://closed/")
                              .Window(5, 6, "http://open/")
                              .WindowClosed(1)
                              .TabWindow(1, 6))
            << QStringList();
        QTest::newRow("a tab of no window, or without entries")
            << QByteArray(Log()
                              .Navigation(2, 0, "http://nowhere/")
                              .TabWindow(1, 3)
                              .Window(4, 5, "http://ok/"))
            << QStringList{u"http://ok/"_s};
        QTest::newRow("ids of 0 or below are none")
            << QByteArray(Log()
                              .Window(0, 2, "http://zero/")
                              .Window(-1, 3, "http://minus/")
                              .Window(4, 0, "http://tab0/")
                              .Window(4, -5, "http://tab-5/"))
            << QStringList();
        QTest::newRow("an empty address") << QByteArray(Log().Window(1, 2, "")) << QStringList();
        QTest::newRow("windows in the order of their ids")
            << QByteArray(Log().Window(9, 2, "http://nine/").Window(3, 4, "http://three/"))
            << QStringList{u"http://three/"_s, u"http://nine/"_s};
    }

    void chromium_commands_decide_what_a_window_shows() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, urls);
        QCOMPARE(ChromiumUrls(file), urls);
    }

    void a_chromium_window_without_activity_takes_the_files_time() {
        const std::vector<BrowserWindow> windows =
            browsers::ChromiumSessionWindows(Log()
                                                 .Window(1, 2, "http://a/")
                                                 .Window(3, 4, "http://b/")
                                                 .LastActive(4, 5000)
                                                 .LastActive(2, -12'000'000'000'000)
                                                 .Bytes(),
                                             42);
        QCOMPARE(Urls(windows), (QStringList{u"http://a/"_s, u"http://b/"_s}));
        QCOMPARE(windows[0].activityMs, 42);  // before 1601: none
        QCOMPARE(windows[1].activityMs, 5000);
    }

    // A log of tiny commands, or of prunes over a long history, would cost
    // far more than its size to replay: it gives nothing.
    void a_chromium_log_beyond_its_bound_gives_nothing_data() {
        QTest::addColumn<QByteArray>("file");
        Log tabs;
        for (qint32 id = 1; id <= 100'000; ++id)
            tabs.Place(id, 0);
        QTest::newRow("100,000 tabs of one command each")
            << QByteArray(tabs.Window(1, 200'000, "http://x/"));
        Log prunes;
        prunes.TabWindow(1, 2);
        for (qint32 index = 0; index < 20'000; ++index)
            prunes.Navigation(2, index, "http://x/");
        for (int i = 0; i < 20'000; ++i)
            prunes.Pruned(2, 19'999, 1);
        QTest::newRow("20,000 prunes over 20,000 entries") << QByteArray(prunes);
    }

    void a_chromium_log_beyond_its_bound_gives_nothing() {
        QFETCH(QByteArray, file);
        QCOMPARE(ChromiumUrls(file), QStringList());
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
            browsers::EpiphanySessionWindows(xml.toStdString(), 42);
        QCOMPARE(Urls(windows), (QStringList{"http://two.example/", "http://three.example/"}));
        QCOMPARE(windows[1].activityMs, 42);
        QVERIFY(
            browsers::EpiphanySessionWindows(xml.left(xml.size() - 20).toStdString(), 1).empty());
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

    // Firefox makes new profiles in the XDG config folder (the sandbox's own
    // for Flatpak and Snap); one there is read beside one in the older
    // ~/.mozilla/firefox, the page looked at last coming last.
    void firefox_profiles_are_read_in_either_folder_data() {
        QTest::addColumn<QString>("folder");  // beneath the test's folder
        QTest::addColumn<bool>("configHomeSet");
        QTest::addColumn<int>("activity");  // of its page; the older folder's is 1000
        QTest::newRow("XDG_CONFIG_HOME, newer") << u"config/mozilla/firefox"_s << true << 2000;
        QTest::newRow("XDG_CONFIG_HOME, older") << u"config/mozilla/firefox"_s << true << 500;
        QTest::newRow("~/.config") << u"home/.config/mozilla/firefox"_s << false << 2000;
        QTest::newRow("Flatpak") << u"home/.var/app/org.mozilla.firefox/config/mozilla/firefox"_s
                                 << true << 2000;
        QTest::newRow("Snap, common")
            << u"home/snap/firefox/common/.config/mozilla/firefox"_s << true << 2000;
        QTest::newRow("Snap, a revision")
            << u"home/snap/firefox/4711/.config/mozilla/firefox"_s << true << 2000;
    }
    void firefox_profiles_are_read_in_either_folder() {
        QFETCH(QString, folder);
        QFETCH(bool, configHomeSet);
        QFETCH(int, activity);
        QTemporaryDir dir;
        const QString home = dir.filePath(u"home"_s);
        const QString config = dir.filePath(u"config"_s);
        Write(home + u"/.mozilla/firefox/profiles.ini"_s, "[Profile0]\nPath=old.default\n");
        Write(home + u"/.mozilla/firefox/old.default/sessionstore-backups/recovery.jsonlz4"_s,
              Session("http://older-folder.example/", 1000));
        const QString firefox = dir.filePath(folder);
        Write(firefox + u"/profiles.ini"_s,
              "[Profile0]\nName=default-esr\nIsRelative=1\nPath=new.default-esr\n");
        Write(firefox + u"/installs.ini"_s, "[4F96D1932A9F858E]\nDefault=new.default-esr\n");
        Write(firefox + u"/new.default-esr/sessionstore-backups/recovery.jsonlz4"_s,
              Session("http://new-folder.example/", activity));
        SessionFileBrowserWindows browsers(home, QString(), configHomeSet ? config : QString());
        const QStringList both{u"http://older-folder.example/"_s, u"http://new-folder.example/"_s};
        const QStringList newerLast =
            activity > 1000 ? both : QStringList{both.back(), both.front()};
        QCOMPARE(Urls(browsers.List()), newerLast);
    }

    // Every profile of Chromium and Chrome, deb and Flatpak, and Chromium's
    // Snap: each profile's newest session file, or its older "Current Session".
    void chromium_profiles_are_read_in_every_place() {
        QTemporaryDir dir;
        const QString home = dir.filePath(u"home"_s);
        const QString config = dir.filePath(u"config"_s);  // XDG_CONFIG_HOME
        ChromiumSession(config + u"/chromium/Default/Sessions/Session_9"_s, "http://older/", 9000);
        ChromiumSession(config + u"/chromium/Default/Sessions/Session_10"_s, "http://deb/", 5000);
        Write(config + u"/chromium/Default/Sessions/Tabs_11"_s, "closed tabs, not windows");
        ChromiumSession(config + u"/chromium/Profile 1/Current Session"_s, "http://legacy/", 3000);
        QDir().mkpath(config + u"/chromium/Crash Reports"_s);
        Write(config + u"/chromium/Local State"_s, "{}");
        ChromiumSession(config + u"/google-chrome/Profile 3/Sessions/Session_13442254311289805"_s,
                        "http://chrome/", 1000);
        ChromiumSession(
            home + u"/.var/app/org.chromium.Chromium/config/chromium/Default/Sessions/Session_1"_s,
            "http://chromium-flatpak/", 4000);
        ChromiumSession(
            home + u"/.var/app/com.google.Chrome/config/google-chrome/Default/Sessions/Session_1"_s,
            "http://chrome-flatpak/", 2000);
        ChromiumSession(home + u"/snap/chromium/common/chromium/Default/Sessions/Session_1"_s,
                        "http://chromium-snap/", 6000);
        // Where XDG_CONFIG_HOME is not used.
        ChromiumSession(home + u"/.config/chromium/Default/Sessions/Session_1"_s, "http://unused/");

        SessionFileBrowserWindows browsers(home, QString(), config);
        QCOMPARE(Urls(browsers.List()),
                 (QStringList{u"http://chrome/"_s, u"http://chrome-flatpak/"_s, u"http://legacy/"_s,
                              u"http://chromium-flatpak/"_s, u"http://deb/"_s,
                              u"http://chromium-snap/"_s}));
    }

    // The file-level reader: regular files only, within the limit, reached
    // beneath the folder through real folders only, and never blocking.
    void the_reader_takes_regular_files_within_their_folder_data() {
        QTest::addColumn<QString>("path");  // beneath the folder
        QTest::addColumn<bool>("read");
        QTest::newRow("a regular file") << u"a/file"_s << true;
        QTest::newRow("at the limit") << u"a/ten"_s << true;
        QTest::newRow("one byte beyond the limit") << u"a/eleven"_s << false;
        QTest::newRow("a FIFO") << u"a/fifo"_s << false;
        QTest::newRow("a link to a regular file") << u"a/link"_s << false;
        QTest::newRow("through a linked folder") << u"linked/file"_s << false;
        QTest::newRow("out by ..") << u"a/../../outside/file"_s << false;
        QTest::newRow("back in by ..") << u"a/../a/file"_s << false;
        QTest::newRow("a folder") << u"a"_s << false;
        QTest::newRow("a link to a device") << u"a/zero"_s << false;
        QTest::newRow("missing") << u"a/none"_s << false;
    }

    void the_reader_takes_regular_files_within_their_folder() {
        QFETCH(QString, path);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString root = dir.filePath(u"root"_s);
        Write(root + u"/a/file"_s, "session");
        Write(root + u"/a/ten"_s, "0123456789");
        Write(root + u"/a/eleven"_s, "0123456789X");
        Fifo(root + u"/a/fifo"_s);
        Link(root + u"/a/link"_s, root + u"/a/file"_s);
        Link(root + u"/linked"_s, root + u"/a"_s);
        Write(dir.filePath(u"outside/file"_s), "outside");
        Link(root + u"/a/zero"_s, u"/dev/zero"_s);
        const std::optional<browsers::SessionFile> file =
            browsers::ReadSessionFile({root, path}, 10);
        QCOMPARE(file.has_value(), read);
        if (read) {
            QVERIFY(!file->bytes.empty());
            QCOMPARE(file->modifiedMs,
                     QFileInfo(root + u"/"_s + path).lastModified().toMSecsSinceEpoch());
        }
    }

    // Each row puts something hostile where a browser's file is looked for.
    // Nothing of it is listed and nothing blocks; the GNOME Web Flatpak's
    // window, which no row touches, is listed after it every time.
    void hostile_session_folders_give_nothing_of_theirs_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QStringList>("urls");  // before the untouched window
        QTest::newRow("profiles.ini a FIFO")
            << Build([](const Tree& t) { Fifo(t.flatpak + u"/profiles.ini"_s); }) << QStringList();
        QTest::newRow("GNOME Web's file a FIFO")
            << Build([](const Tree& t) { Fifo(t.data + u"/epiphany/session_state.xml"_s); })
            << QStringList();
        QTest::newRow("the session a link to /dev/zero") << Build([](const Tree& t) {
            t.Profile(t.snap, u"p"_s, "http://snap.example/");
            const QString session = t.snap + u"/p/sessionstore-backups/recovery.jsonlz4"_s;
            QFile::remove(session);
            Link(session, u"/dev/zero"_s);
        }) << QStringList();
        QTest::newRow("the session a link outside") << Build([](const Tree& t) {
            t.Profile(t.flatpak, u"p"_s, "http://flatpak.example/");
            const QString session = t.flatpak + u"/p/sessionstore-backups/recovery.jsonlz4"_s;
            QFile::remove(session);
            Link(session, t.outside + u"/sessionstore-backups/recovery.jsonlz4"_s);
        }) << QStringList();
        QTest::newRow("the profile a link outside") << Build([](const Tree& t) {
            Write(t.snap + u"/profiles.ini"_s, "[Profile0]\nPath=p\n");
            Link(t.snap + u"/p"_s, t.outside);
        }) << QStringList();
        QTest::newRow("the Snap's common folder a link outside") << Build([](const Tree& t) {
            const QString elsewhere = t.outside + u"/common"_s;
            Write(elsewhere + u"/.mozilla/firefox/profiles.ini"_s, "[Profile0]\nPath=p\n");
            Write(elsewhere + u"/.mozilla/firefox/p/sessionstore-backups/recovery.jsonlz4"_s,
                  Session("http://elsewhere.example/"));
            Link(t.home + u"/snap/firefox/common"_s, elsewhere);
        }) << QStringList();
        QTest::newRow("the Snap's revision a link outside") << Build([](const Tree& t) {
            t.Profile(t.outside + u"/.config/mozilla/firefox"_s, u"p"_s,
                      "http://elsewhere.example/");
            Link(t.home + u"/snap/firefox/current"_s, t.outside);
        }) << QStringList();
        QTest::newRow("the Flatpak's config folder a link outside") << Build([](const Tree& t) {
            t.Profile(t.outside + u"/mozilla/firefox"_s, u"p"_s, "http://elsewhere.example/");
            Link(t.home + u"/.var/app/org.mozilla.firefox/config"_s, t.outside);
        }) << QStringList();
        QTest::newRow("a sandbox's path of its own (IsRelative=0)") << Build([](const Tree& t) {
            Write(t.snap + u"/profiles.ini"_s,
                  "[Profile0]\nIsRelative=0\nPath=" + t.outside.toUtf8() + "\n");
            Write(t.flatpak + u"/installs.ini"_s, "[X]\nDefault=" + t.outside.toUtf8() + "\n");
        }) << QStringList();
        QTest::newRow("a relative path out by ..") << Build([](const Tree& t) {
            for (const QString& firefox : {t.deb, t.flatpak}) {
                Write(firefox + u"/profiles.ini"_s,
                      "[Profile0]\nIsRelative=1\nPath=" +
                          QDir(firefox).relativeFilePath(t.outside).toUtf8() + "\n");
            }
        }) << QStringList();
        QTest::newRow("a session beyond the limit") << Build([](const Tree& t) {
            t.Profile(t.deb, u"p"_s, "http://deb.example/");
            Sparse(t.deb + u"/p/sessionstore-backups/recovery.jsonlz4"_s,
                   browsers::kLargestSessionFile + 1);
        }) << QStringList();
        QTest::newRow("profiles.ini a folder")
            << Build([](const Tree& t) { QDir().mkpath(t.deb + u"/profiles.ini/p"_s); })
            << QStringList();
        QTest::newRow("a Chromium profile a link outside")
            << Build([](const Tree& t) { Link(t.chromiumSnap + u"/Default"_s, t.outside); })
            << QStringList();
        QTest::newRow("a Chromium Sessions folder a link outside") << Build([](const Tree& t) {
            Link(t.chromiumFlatpak + u"/Default/Sessions"_s, t.outside + u"/Sessions"_s);
        }) << QStringList();
        QTest::newRow("the Chromium Snap's common folder a link outside")
            << Build([](const Tree& t) {
                   ChromiumSession(t.outside + u"/common/chromium/Default/Sessions/Session_1"_s,
                                   "http://elsewhere.example/");
                   Link(t.home + u"/snap/chromium/common"_s, t.outside + u"/common"_s);
               })
            << QStringList();
        QTest::newRow("a Chromium session a FIFO")
            << Build([](const Tree& t) { Fifo(t.chromiumSnap + u"/Default/Sessions/Session_1"_s); })
            << QStringList();
        QTest::newRow("a Chromium session a link to /dev/zero") << Build([](const Tree& t) {
            Link(t.chromiumFlatpak + u"/Default/Sessions/Session_1"_s, u"/dev/zero"_s);
        }) << QStringList();
        QTest::newRow("a Chromium session a link outside") << Build([](const Tree& t) {
            Link(t.chromiumSnap + u"/Default/Current Session"_s,
                 t.outside + u"/Sessions/Session_1"_s);
        }) << QStringList();
        QTest::newRow("a Chromium session beyond the limit") << Build([](const Tree& t) {
            Sparse(t.chromium + u"/Default/Sessions/Session_1"_s,
                   browsers::kLargestSessionFile + 1);
        }) << QStringList();
        QTest::newRow("the newest Chromium session a folder") << Build([](const Tree& t) {
            ChromiumSession(t.chromium + u"/Default/Sessions/Session_1"_s, "http://older.example/");
            QDir().mkpath(t.chromium + u"/Default/Sessions/Session_2"_s);
        }) << QStringList();
        QTest::newRow("the user's Chromium folder a link") << Build([](const Tree& t) {
            const QString moved = t.dir.filePath(u"disk/chromium"_s);
            ChromiumSession(moved + u"/Default/Sessions/Session_1"_s,
                            "http://moved-chromium.example/");
            QDir().mkpath(t.home + u"/.config"_s);
            Link(t.chromium, moved);
        }) << QStringList{u"http://moved-chromium.example/"_s};
        // The user's own Firefox keeps profiles where the user put them, and
        // its folder may be a link the user made.
        QTest::newRow("the user's Firefox: a path of its own") << Build([](const Tree& t) {
            Write(t.deb + u"/profiles.ini"_s,
                  "[Profile0]\nIsRelative=0\nPath=" + t.outside.toUtf8() + "\n");
        }) << QStringList{u"http://outside.example/"_s};
        QTest::newRow("the user's Firefox folder a link") << Build([](const Tree& t) {
            const QString moved = t.dir.filePath(u"disk/firefox"_s);
            t.Profile(moved, u"p"_s, "http://moved.example/");
            Link(t.deb, moved);
        }) << QStringList{u"http://moved.example/"_s};
    }

    void hostile_session_folders_give_nothing_of_theirs() {
        QFETCH(Build, build);
        QFETCH(QStringList, urls);
        Tree tree;
        Write(tree.home + u"/.var/app/org.gnome.Epiphany/data/epiphany/session_state.xml"_s,
              "<session><window active-tab=\"0\"><embed "
              "url=\"http://untouched.example/\"/></window></session>");
        build(tree);
        SessionFileBrowserWindows browsers(tree.home, tree.data);
        const std::optional<QStringList> listed = ListWithin(browsers, 10s);
        QVERIFY2(listed, "the list did not come within 10 s");
        QCOMPARE(*listed, urls + QStringList{u"http://untouched.example/"_s});
    }

    void no_browsers_give_an_empty_list() {
        QTemporaryDir home;
        QVERIFY(SessionFileBrowserWindows(home.path(), QString()).List().empty());
    }
};

QTEST_GUILESS_MAIN(TestBrowserWindows)
#include "tst_browser_windows.moc"
