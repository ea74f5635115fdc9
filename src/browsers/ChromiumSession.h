#pragma once

#include "browsers/BrowserSessions.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace browsers {

// A Chromium or Google Chrome session file (a profile's Sessions/Session_*,
// or the older "Current Session"): a log of commands that the browser
// appends to as its windows change. The windows are what the log leaves open:
// each window's selected tab and that tab's current entry, in the order of
// their ids. A window's activity is its selected tab's last activation, or
// the file's time where the log gives none.
//
// The log is read up to its first record that is cut short or broken, as the
// browser reads it (a file being written ends in a partial record); commands
// it does not know are passed over. A file that is no session log, an
// encrypted one, or one whose replay would cost more than 4 times its size
// plus 64 KiB (counting the bytes it holds and the entries it moves) gives
// nothing.
std::vector<BrowserWindow> ChromiumSessionWindows(std::string_view file, std::int64_t fileTimeMs);

}  // namespace browsers
