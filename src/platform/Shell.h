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
    // Opens a file the program wrote itself, in a folder of its own (never a
    // path that came from outside), with the desktop's handler of its type.
    // False when no handler could be started.
    virtual bool OpenOwnFile(const QString& path) = 0;
};

// The desktop's default handler, xdg-open, given the address as its one
// argument: no shell ever parses it. Only web addresses are handed on, and
// always as an encoded URL, which xdg-open can take neither for an option
// nor for a file name.
class XdgOpenShell final : public Shell {
public:
    bool OpenUrl(const QString& url) override;
    // As its encoded file: URL, which xdg-open takes for no option either.
    bool OpenOwnFile(const QString& path) override;
};

// Whether the address is a web page's, which the default browser and the
// browser pane may open; when it is not, says so, naming it as plain text.
bool CheckWebAddress(MessageBoxes& messages, const QString& address);

}  // namespace platform
