// Fixture of the layers test: the session readers reach into the platform that calls them.
#pragma once

#include "platform/BrowserWindows.h"
#include "platform/files/UniqueFd.h"
