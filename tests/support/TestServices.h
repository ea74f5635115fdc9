#pragma once

// Doubles of the platform services, and a temporary program folder.

#include "platform/Services.h"
#include "settings/PrivateProfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QEventLoop>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing {

class FixedProgramFolder final : public platform::ProgramFolder {
public:
    explicit FixedProgramFolder(QString path) : path_(std::move(path)) {}
    QString Path() const override { return path_; }
    bool PathIsExact() const override { return exact; }
    void SetPath(QString path) { path_ = std::move(path); }
    bool exact = true;  // false: a folder whose name came from bytes that are no UTF-8

private:
    QString path_;
};

// Records every text shown; answers Yes/No boxes from a queue (Yes when empty).
class RecordingMessageBoxes final : public platform::MessageBoxes {
public:
    void Ok(const QString& text) override {
        shown.push_back(text);
        if (onShow) onShow(text);
    }
    Answer YesNo(const QString& text) override {
        shown.push_back(text);
        if (onShow) onShow(text);
        if (answers.empty()) return Answer::Yes;
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QStringList shown;
    std::deque<Answer> answers;
    // Called while a box stands, as a user acting meanwhile.
    std::function<void(const QString& text)> onShow;
};

// A clock that moves only when a test moves it: forward by minutes, or in a
// jump (a suspend, the system's clock set).
class FixedClock final : public platform::Clock {
public:
    QString NowText() const override { return now; }
    QDateTime Now() const override { return moment; }
    void Advance(std::chrono::minutes minutes) { moment = moment.addSecs(minutes.count() * 60); }
    QString now = QStringLiteral("2026/12/20 9:05:03");
    QDateTime moment = QDateTime(QDate(2026, 12, 20), QTime(0, 5, 3), Qt::UTC);
};

class FakeSingleInstance final : public platform::SingleInstance {
public:
    bool AnotherInstanceRuns() override { return another; }
    bool AskRunningToShow() override {
        ++askedToShow;
        return another;
    }
    void WhenAskedToShow(std::function<void()> handler) override { show = std::move(handler); }
    bool another = false;
    int askedToShow = 0;
    // What a later start's request runs; empty until the window takes them.
    std::function<void()> show;
};

class RecordingTopmost final : public platform::Topmost {
public:
    void KeepAboveOthers(QWidget& window) override { windows.push_back(&window); }
    std::vector<QWidget*> windows;
};

// Records the deletions and carries them out: tests only ever point it into a
// temporary folder.
class RecordingFiles final : public platform::Files {
public:
    bool Delete(const QString& path) override {
        deleted.push_back(path);
        return real_.Delete(path);
    }
    QStringList deleted;

private:
    platform::LocalFiles real_;
};

class RecordingExit final : public platform::ProgramExit {
public:
    void EndNow() override { ++ends; }
    int ends = 0;
};

// Records the addresses it is asked to open.
class RecordingShell final : public platform::Shell {
public:
    bool OpenUrl(const QString& url) override {
        opened.push_back(url);
        return opens;
    }
    bool OpenOwnFile(const QString& path) override {
        openedFiles.push_back(path);
        return opens;
    }
    QStringList opened;
    QStringList openedFiles;
    bool opens = true;
};

// Pages served from memory, so that tests of what the program does with
// sizes need no network at all.
struct FakePage {
    long status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool fails = false;  // the transfer breaks
    bool hangs = false;  // inside GetAll: runs until cancelled or released
    // What ended a transfer that breaks.
    platform::HttpOutcome::Failure failure{platform::HttpOutcome::Failure::Broken};
    std::string reason{"OK"};  // the status line's reason phrase
};

class FakeHttp final : public platform::Http {
public:
    std::vector<platform::HttpOutcome> GetAll(const std::vector<Job>& jobs, const Limits& limits,
                                              const Ended& ended) override;
    void Cancel() override;
    // Ends the hanging transfers of the GetAll under way as their pages are served.
    void Release();
    // Whether a GetAll waits for hanging transfers now.
    bool Waiting() const { return waiting_ != nullptr; }

    std::map<std::string, FakePage> pages;  // by address; others fail
    std::vector<std::string> requested;
    std::function<void(const std::string& url)> onRequest;  // called as each transfer starts

private:
    platform::HttpOutcome Serve(const std::string& url, platform::HttpSink& sink);

    QEventLoop* waiting_ = nullptr;
    bool cancelled_ = false;
    bool released_ = false;
};

// Browser windows as a test sets them.
class FixedBrowserWindows final : public platform::BrowserWindows {
public:
    std::vector<platform::BrowserWindow> List() override { return windows; }
    std::vector<platform::BrowserWindow> windows;
};

// An engine that records what the pane asks of it; a test completes its pages.
class FakeWebEngine final : public platform::WebEngine {
public:
    FakeWebEngine(QWidget& parent, std::function<void()> documentComplete, QStringList& calls)
        : view_(new QWidget(&parent)),
          documentComplete_(std::move(documentComplete)),
          calls_(calls) {}
    QWidget* View() override { return view_; }
    void Navigate(const QString& address) override {
        calls_ << QStringLiteral("navigate ") + address;
        url_ = address;
    }
    void GoBack() override { calls_ << QStringLiteral("back"); }
    void GoForward() override { calls_ << QStringLiteral("forward"); }
    void GoHome() override { calls_ << QStringLiteral("home"); }
    void Refresh() override { calls_ << QStringLiteral("refresh"); }
    void Stop() override { calls_ << QStringLiteral("stop"); }
    QString LocationName() const override {
        return title.isNull() ? QStringLiteral("title of ") + url_ : title;
    }
    QString LocationURL() const override { return url_; }
    bool ShowDocument(const QByteArray& html) override {
        calls_ << QStringLiteral("document");
        if (html.size() > mostDocument) return false;
        document = html;
        return true;
    }
    void Complete() { documentComplete_(); }
    QByteArray document;               // the last document shown
    qsizetype mostDocument = 1 << 20;  // larger ones are too large to show
    QString title;  // the page's title as the engine reports it; by default made from its address

private:
    QWidget* view_;
    std::function<void()> documentComplete_;
    QStringList& calls_;
    QString url_;
};

class FakeWebEngines final : public platform::WebEngines {
public:
    std::unique_ptr<platform::WebEngine> Create(QWidget& parent,
                                                std::function<void()> documentComplete) override {
        if (fails) return nullptr;
        auto engine = std::make_unique<FakeWebEngine>(parent, std::move(documentComplete), calls);
        last = engine.get();
        ++created;
        return engine;
    }
    bool fails = false;  // as a module that cannot be loaded
    int created = 0;
    FakeWebEngine* last = nullptr;
    QStringList calls;
};

// The system's word on the network as a test plays it: a state now, and
// changes after a time once the event loop runs (offline at start, online
// after N ms, never online, ...). Unknown by default, as where nothing tells.
class FakeNetworkReachability final : public platform::NetworkReachability {
public:
    using State = platform::NetworkReachability::State;
    State Now() override {
        ++asked;
        return state;
    }
    void OnChange(std::function<void()> changed) override { changed_ = std::move(changed); }
    // Changes the state at once and tells the listener, as the system does.
    void Set(State next) {
        state = next;
        if (changed_) changed_();
    }
    void SetAfter(std::chrono::milliseconds delay, State next) {
        QTimer::singleShot(delay, &context_, [this, next] { Set(next); });
    }
    // Whether someone listens for changes now.
    bool Listened() const { return static_cast<bool>(changed_); }

    State state = State::Unknown;
    int asked = 0;

private:
    std::function<void()> changed_;
    QObject context_;  // the played changes go with the double
};

// The program's cache folder where a test puts it; empty: the user has none.
class FixedCacheFolder final : public platform::CacheFolder {
public:
    explicit FixedCacheFolder(QString where) : path(std::move(where)) {}
    QString Path() const override { return path; }
    QString path;
};

// Records the notices; answers as a server would (delivered), or as none does.
class RecordingNotifications final : public platform::Notifications {
public:
    struct Notice {
        QString summary;
        QStringList lines;
    };
    void Notify(const QString& summary, const QStringList& lines,
                std::function<void(bool delivered)> delivered) override {
        notices.push_back({summary, lines});
        delivered(server);
    }
    void OnOpen(std::function<void()> handler) override { open = std::move(handler); }
    bool server = true;  // false: no notification server answers
    std::vector<Notice> notices;
    // What the notice's actions run; empty until the window takes them.
    std::function<void()> open;
};

// A tray that is there (or not), holding the menu and the click it is given.
class RecordingTray final : public platform::Tray {
public:
    bool Show(QMenu& shownMenu, std::function<void()> clicked) override {
        if (!available) return false;
        menu = &shownMenu;
        click = std::move(clicked);
        return true;
    }
    void SetToolTip(const QString& text) override { toolTip = text; }
    void SetUnread(bool marked) override { unread = marked; }
    bool available = true;
    QMenu* menu = nullptr;
    std::function<void()> click;
    QString toolTip;
    bool unread = false;
};

// All doubles, over a fresh temporary program folder, with the real
// private-profile engine. Shortcut folders lie in a home of its own inside
// that folder.
class TestServices {
public:
    TestServices();

    platform::Services Get() { return Get(http); }
    // With other transfers: real ones, say, to a server of the test's own.
    platform::Services Get(platform::Http& transfers) {
        return {folder,         messages,  clock,      instance, topmost,
                files,          exit,      transfers,  shell,    browsers,
                specialFolders, shortcuts, webEngines, network,  cacheFolder,
                notifications,  tray};
    }

    QString Dir() const { return dir_.path(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }
    QString IniPath() const { return FilePath(QStringLiteral("iniPGL.ini")); }

    FixedProgramFolder folder;
    RecordingMessageBoxes messages;
    FixedClock clock;
    FakeSingleInstance instance;
    RecordingTopmost topmost;
    RecordingFiles files;
    RecordingExit exit;
    // The real settings engine, for the settings files of the tests.
    settings::PrivateProfile profile;
    FakeHttp http;
    RecordingShell shell;
    FixedBrowserWindows browsers;
    platform::DesktopEntryShortcuts shortcuts;
    FakeWebEngines webEngines;
    FakeNetworkReachability network;
    RecordingNotifications notifications;
    RecordingTray tray;

private:
    QTemporaryDir dir_;

public:
    QString Home() const { return FilePath(QStringLiteral("home")); }
    platform::XdgSpecialFolders specialFolders{Home(), QString()};
    FixedCacheFolder cacheFolder{FilePath(QStringLiteral("cache/pagolin"))};
};

// A stand-in for xdg-open, the desktop's handler of addresses, in a folder of
// its own: each call appends its arguments, one a line, to Calls().
class FakeXdgOpen {
public:
    FakeXdgOpen();
    // Puts back this process's PATH if PutFirstOnPath changed it.
    ~FakeXdgOpen();
    FakeXdgOpen(const FakeXdgOpen&) = delete;
    FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

    // A PATH that finds it first, for a child process.
    QString Path() const;
    // This process's PATH finds it first until it is destroyed.
    void PutFirstOnPath();
    QByteArray Calls() const;

private:
    QTemporaryDir dir_;
    const QByteArray path_;
    bool put_ = false;
};

// Whole files, byte for byte.
QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);
// Text in the settings file's code page.
QByteArray Cp932(const QString& text);

}  // namespace testing
