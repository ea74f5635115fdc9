#pragma once

#include <QString>

namespace platform {

class MessageBoxes;

// Opens an address with the user's default web browser.
class Shell {
public:
    virtual ~Shell() = default;
    // False when no handler could be started, or the address is no web page's.
    virtual bool OpenUrl(const QString& url) = 0;
};

// The desktop's default handler, xdg-open, given the address as its one
// argument: no shell ever parses it. Only web addresses are handed on, and
// always as an encoded URL, which xdg-open can take neither for an option
// nor for a file name.
class XdgOpenShell final : public Shell {
public:
    bool OpenUrl(const QString& url) override;
};

// Whether the address is a web page's, which the default browser and the
// browser pane may open; when it is not, says so, naming it as plain text.
bool CheckWebAddress(MessageBoxes& messages, const QString& address);

}  // namespace platform
