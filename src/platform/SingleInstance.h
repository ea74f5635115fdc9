#pragma once

#include "UniqueFd.h"

#include <QString>

namespace platform {

// Whether another instance of this program is running.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // True when another instance runs. Otherwise this instance is registered as
    // the running one, for as long as the object lives.
    virtual bool AnotherInstanceRuns() = 0;
};

// Instances of one program file, for one user, share a name in the abstract
// socket namespace; the kernel frees it when the holder ends, however it ends,
// so a crashed instance never blocks the next start.
class ProgramFileInstance final : public SingleInstance {
public:
    // programFile: the path that identifies the program.
    explicit ProgramFileInstance(QString programFile) : programFile_(std::move(programFile)) {}
    bool AnotherInstanceRuns() override;

private:
    QString programFile_;
    UniqueFd socket_;
};

}  // namespace platform
