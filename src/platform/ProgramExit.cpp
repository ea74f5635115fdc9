/*
 * Ends the process with status 0, flushing stdio first because _exit does not.
 */
#include "ProgramExit.h"

#include <unistd.h>
#include <cstdio>

namespace platform {

void ProcessExit::EndNow() {
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace platform
