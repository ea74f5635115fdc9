#pragma once

namespace platform {

// Ends the program at once: no window closes, nothing is saved.
class ProgramExit {
public:
    virtual ~ProgramExit() = default;
    virtual void EndNow() = 0;
};

class ProcessExit final : public ProgramExit {
public:
    [[noreturn]] void EndNow() override;
};

}  // namespace platform
