#pragma once

#include "platform/MessageBoxes.h"
#include "platform/WebEngine.h"

#include <QLibrary>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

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

}  // namespace platform
