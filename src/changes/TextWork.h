#pragma once

#include "changes/PageText.h"
#include "text/TextSink.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

class QObject;

namespace changes {

// Threads for the work on page texts (building, comparing, keeping them), so
// that neither the window's thread nor the transfers' ever waits for it: as
// many as the machine has cores. Tasks start in the order posted.
class TextWorkers {
public:
    explicit TextWorkers(unsigned threads = std::thread::hardware_concurrency());
    // Tasks not yet begun still run, with Closing() true, so that they only
    // finish what they must; then the threads end.
    ~TextWorkers();
    TextWorkers(const TextWorkers&) = delete;
    TextWorkers& operator=(const TextWorkers&) = delete;

    void Post(std::function<void()> task);
    bool Closing() const;

    // The program's pool, made at its first use.
    static TextWorkers& Shared();

private:
    void Serve();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// The way back from the workers to the thread of a QObject: a call posted
// there runs on that thread, unless the object has gone by then. From any thread.
class ReturnTo {
public:
    explicit ReturnTo(QObject* context);
    void Post(std::function<void()> call) const;

private:
    struct Back;
    std::shared_ptr<Back> back_;
};

// One page's text, built on the workers from the pieces of its decoded body,
// which the transfer thread hands it without waiting for the parser. The
// pieces wait in order for a worker; at most kMostHanded bytes of them are
// taken, the most the builder works on, so that a slow worker costs bounded
// memory and never a transfer's time. The text job of the patrol, the single
// measurements and anything that needs a page's text built.
class TextJob final : public text::TextSink {
public:
    // The text and, when it was made, what became of it; none when the job was
    // stopped or the body gave no text (an image, say).
    using Done = std::function<void(std::optional<PageText>)>;
    static constexpr std::size_t kMostHanded = MarkupLimits{}.totalBytes + 1;

    explicit TextJob(std::string_view contentType, TextWorkers& workers = TextWorkers::Shared(),
                     const MarkupLimits& limits = {});
    // A job not finished is stopped; a finished one runs on to its end.
    ~TextJob() override;
    TextJob(const TextJob&) = delete;
    TextJob& operator=(const TextJob&) = delete;

    // The sink's side, on the thread that decodes.
    void Take(std::string_view utf8) override;
    bool Full() const override;
    void Cut() override;

    // The body has ended: once the pieces are built, a worker finishes the text
    // and runs done with it there. Once only.
    void Finish(Done done);
    // No more work: pieces not yet built are dropped, and done gets none.
    void Stop();

    // Finish, with this thread's events running until done has run here: the
    // windows stay live meanwhile. None when the job was stopped.
    std::optional<PageText> FinishWhileEventsRun();

    // What the parser cost, once done has run.
    ParseCost Cost() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::size_t handed_ = 0;
    bool finished_ = false;
};

}  // namespace changes
