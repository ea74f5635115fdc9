#pragma once

#include "platform/WebEngines.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace widgets {

// An embedded web browser. Its engine is made the first time the pane is
// shown or asked to navigate; until then it is an empty widget.
class WebBrowser : public QWidget {
    Q_OBJECT

public:
    WebBrowser(platform::WebEngines& engines, QWidget* parent);

    // Whether the pane can show pages: its engine, made now when it was not yet, exists.
    bool Available();
    // Web addresses only (WebAddress.h); others are not opened.
    void Navigate(const QString& address);
    // A document the program made itself (platform::WebEngine::ShowDocument); false when
    // not shown, and notShown runs when it was taken but did not show after all.
    bool ShowDocument(const QByteArray& html, std::function<void()> notShown = {});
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
    platform::WebEngine* Engine();

    platform::WebEngines& engines_;
    std::unique_ptr<platform::WebEngine> engine_;
    bool tried_ = false;
};

}  // namespace widgets
