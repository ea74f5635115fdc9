#pragma once

#include "platform/files/UniqueFd.h"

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

// Instances of one program file hold a lock on a file of their own in the
// user's runtime folder ($XDG_RUNTIME_DIR, or Qt's private stand-in for it),
// which no other user may enter: no one else can take the lock, or make this
// instance think another runs. The kernel frees the lock when the holder ends,
// however it ends, so a crashed instance never blocks the next start.
//
// A second start that hands over to the running instance can meet it at a
// socket beside the lock file: only the lock's holder binds it, so a stale one
// is replaced safely, and it answers only callers of its own uid (SO_PEERCRED).
class ProgramFileInstance final : public SingleInstance {
public:
    // programFile: the path that identifies the program; folder: where the
    // lock lies, the user's runtime folder when empty.
    explicit ProgramFileInstance(QString programFile, QString folder = {})
        : programFile_(std::move(programFile)), folder_(std::move(folder)) {}
    bool AnotherInstanceRuns() override;

private:
    QString programFile_;
    QString folder_;
    UniqueFd lock_;
};

}  // namespace platform
