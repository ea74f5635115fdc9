#pragma once

class QWidget;

namespace platform {

// Keeps a window above all windows that are not kept so themselves.
class Topmost {
public:
    virtual ~Topmost() = default;
    virtual void KeepAboveOthers(QWidget& window) = 0;
};

class WindowManagerTopmost final : public Topmost {
public:
    void KeepAboveOthers(QWidget& window) override;
};

}  // namespace platform
