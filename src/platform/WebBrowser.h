#pragma once

#include "MessageBoxes.h"
#include "WebEngine.h"

#include <QLibrary>
#include <QString>
#include <QWidget>

#include <memory>

namespace platform {

// Makes web engines for browser panes.
class WebEngines {
public:
    virtual ~WebEngines() = default;
    // Null when no engine can be had.
    virtual std::unique_ptr<WebEngine> Create(QWidget& parent,
                                              std::function<void()> documentComplete) = 0;
};

// The engine module beside the program, loaded at the first Create. A module
// that cannot be loaded is reported once, with the loader's reason, as soon as
// the event loop runs; every Create then gives null.
class ModuleWebEngines final : public WebEngines {
public:
    ModuleWebEngines(QString moduleFile, MessageBoxes& messages)
        : moduleFile_(std::move(moduleFile)), messages_(messages) {}
    std::unique_ptr<WebEngine> Create(QWidget& parent,
                                      std::function<void()> documentComplete) override;

private:
    QString moduleFile_;
    MessageBoxes& messages_;
    CreateWebEngineFunction create_ = nullptr;
    bool loaded_ = false;
};

// The file name of the engine module in the program's folder.
inline constexpr char kWebEngineModule[] = "libpagolin_webengine.so";

// An embedded web browser. Its engine is made the first time the pane is
// shown or asked to navigate; until then it is an empty widget.
class WebBrowser : public QWidget {
    Q_OBJECT

public:
    WebBrowser(WebEngines& engines, QWidget* parent);

    // Whether the pane can show pages: its engine, made now when it was not yet, exists.
    bool Available();
    // Web addresses only (WebAddress.h); others are not opened.
    void Navigate(const QString& address);
    void GoBack();
    void GoForward();
    void GoHome();
    void Refresh();
    void Stop();
    QString LocationName() const;
    QString LocationURL() const;

signals:
    // A page has finished loading.
    void DocumentComplete();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    WebEngine* Engine();

    WebEngines& engines_;
    std::unique_ptr<WebEngine> engine_;
    bool tried_ = false;
};

}  // namespace platform
