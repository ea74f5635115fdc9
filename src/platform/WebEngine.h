#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QWidget;

namespace platform {

// What a web engine offers the browser pane. The engine lives in a module of
// its own (webengine/), loaded the first time a pane needs it, so that a
// start of the program never carries it.
class WebEngine {
public:
    virtual ~WebEngine() = default;
    virtual QWidget* View() = 0;
    virtual void Navigate(const QString& address) = 0;
    // Back or forward with no such page in the history do nothing.
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void GoHome() = 0;
    virtual void Refresh() = 0;
    virtual void Stop() = 0;
    virtual QString LocationName() const = 0;  // the title of the page shown
    virtual QString LocationURL() const = 0;   // its address; none for ShowDocument's
    // Shows a document the program made itself (UTF-8 HTML), from memory and
    // with scripts off; no page can bring the pane to such a document. False,
    // showing nothing, when it is too large to show so. When taken but it does
    // not show after all (its load failed or was overtaken), notShown runs, once.
    virtual bool ShowDocument(const QByteArray& html, std::function<void()> notShown) = 0;
};

// The module's one entry point: an engine whose view is a child of parent,
// calling documentComplete each time a page has finished loading.
using CreateWebEngineFunction = WebEngine* (*)(QWidget* parent,
                                               const std::function<void()>* documentComplete);
inline constexpr char kCreateWebEngineSymbol[] = "PagolinCreateWebEngine";

}  // namespace platform
