#pragma once

#include "platform/files/UniqueFd.h"

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// Whether another instance of this program is running, and the hand-over to it.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // True when another instance runs. Otherwise this instance is registered as
    // the running one, for as long as the object lives.
    virtual bool AnotherInstanceRuns() = 0;
    // Asks the instance that runs to show its main window; false when it
    // cannot be reached (it is then left as it is).
    virtual bool AskRunningToShow() = 0;
    // From now on show runs, in the event loop, whenever a later start asks
    // the running instance for its window; a request that came before it was
    // set runs it at once.
    virtual void WhenAskedToShow(std::function<void()> show) = 0;
};

// Instances of one program file hold a lock on a file of their own in the
// user's runtime folder ($XDG_RUNTIME_DIR, or Qt's private stand-in for it),
// which no other user may enter: no one else can take the lock, or make this
// instance think another runs. The kernel frees the lock when the holder ends,
// however it ends, so a crashed instance never blocks the next start.
//
// A second start hands over to the running instance at a socket beside the
// lock file: only the lock's holder binds it, so a stale one is replaced
// safely, and each side takes the other only when it runs as the same user
// (SO_PEERCRED). A connection is the request to show the window.
class ProgramFileInstance final : public SingleInstance {
public:
    // programFile: the path that identifies the program; folder: where the
    // lock lies, the user's runtime folder when empty.
    explicit ProgramFileInstance(QString programFile, QString folder = {});
    ~ProgramFileInstance() override;
    ProgramFileInstance(const ProgramFileInstance&) = delete;
    ProgramFileInstance& operator=(const ProgramFileInstance&) = delete;

    bool AnotherInstanceRuns() override;
    bool AskRunningToShow() override;
    void WhenAskedToShow(std::function<void()> show) override;

private:
    // The lock's and the socket's path without their endings; empty without a folder.
    QByteArray BasePath() const;
    void Listen(const QByteArray& base);
    void TakeRequests();

    QString programFile_;
    QString folder_;
    UniqueFd lock_;
    UniqueFd listener_;
    QByteArray socketPath_;
    std::unique_ptr<QSocketNotifier> requests_;
    std::function<void()> show_;
    bool asked_ = false;
};

}  // namespace platform
