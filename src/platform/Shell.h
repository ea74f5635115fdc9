#pragma once

#include <QString>

namespace platform {

// Opens an address with the user's default web browser.
class Shell {
public:
    virtual ~Shell() = default;
    // False when no handler could be started.
    virtual bool OpenUrl(const QString& url) = 0;
};

// The desktop's default handler, xdg-open, given the address as its one
// argument: no shell ever parses it.
class XdgOpenShell final : public Shell {
public:
    bool OpenUrl(const QString& url) override;
};

}  // namespace platform
