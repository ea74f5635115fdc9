#include "TextWork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

namespace changes {

TextWorkers::TextWorkers(unsigned threads) {
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Serve(); });
}

TextWorkers::~TextWorkers() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void TextWorkers::Post(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool TextWorkers::Closing() const {
    const std::lock_guard lock(mutex_);
    return closing_;
}

void TextWorkers::Serve() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // closing, and nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

TextWorkers& TextWorkers::Shared() {
    static TextWorkers workers;
    return workers;
}

struct ReturnTo::Back {
    std::mutex mutex;
    QObject* context = nullptr;
};

ReturnTo::ReturnTo(QObject* context) : back_(std::make_shared<Back>()) {
    back_->context = context;
    // Emitted as the object begins to go, before calls posted to it are dropped.
    QObject::connect(context, &QObject::destroyed, [back = back_] {
        const std::lock_guard lock(back->mutex);
        back->context = nullptr;
    });
}

void ReturnTo::Post(std::function<void()> call) const {
    const std::lock_guard lock(back_->mutex);
    if (back_->context == nullptr) return;
    QMetaObject::invokeMethod(back_->context, std::move(call), Qt::QueuedConnection);
}

struct TextJob::State {
    State(TextWorkers& pool, std::string_view contentType, const MarkupLimits& limits)
        : workers(pool), builder(contentType, limits) {}

    struct Piece {
        std::string utf8;
        bool cut = false;  // the decoder left text out here
    };

    // Builds what was handed, in order, then finishes; on one worker at a time.
    static void Drain(const std::shared_ptr<State>& state) {
        for (;;) {
            Piece piece;
            Done done;
            {
                const std::lock_guard lock(state->mutex);
                if (state->pieces.empty()) {
                    if (!state->done) {
                        state->scheduled = false;
                        return;
                    }
                    done = std::exchange(state->done, nullptr);
                } else {
                    piece = std::move(state->pieces.front());
                    state->pieces.pop_front();
                }
            }
            const bool stopped = state->stopped.load() || state->workers.Closing();
            if (done) {
                std::optional<PageText> text;
                if (!stopped) text = state->builder.Finish();
                // A body of no text (an image, say) has no readable text to keep or compare.
                if (text && !state->builder.GaveText()) text.reset();
                {
                    const std::lock_guard lock(state->mutex);
                    state->cost = state->builder.Cost();
                }
                done(std::move(text));
                const std::lock_guard lock(state->mutex);
                state->scheduled = false;
                return;
            }
            if (stopped) continue;
            if (piece.cut) {
                state->builder.Cut();
            } else {
                state->builder.Take(piece.utf8);
            }
            if (state->builder.Full()) state->full.store(true);
        }
    }

    // Under mutex: runs Drain on a worker unless one runs it already.
    void ScheduleLocked(const std::shared_ptr<State>& self) {
        waiting = 0;
        if (std::exchange(scheduled, true)) return;
        workers.Post([self] { Drain(self); });
    }

    // Under mutex: the text joins the last piece while that one is small, so
    // that a page's many short runs cost one piece, not one each.
    void AppendLocked(std::string_view utf8) {
        if (pieces.empty() || pieces.back().cut ||
            pieces.back().utf8.size() + utf8.size() > kGathered) {
            pieces.push_back({std::string(utf8), false});
        } else {
            pieces.back().utf8.append(utf8);
        }
        waiting += utf8.size();
    }

    // A worker is woken for the pieces once this much waits, or at the end:
    // a small page costs one wake-up, a long one a wake-up per this much.
    static constexpr std::size_t kGathered = 64u << 10;

    TextWorkers& workers;
    std::mutex mutex;
    std::deque<Piece> pieces;
    std::size_t waiting = 0;  // bytes handed since a worker was last woken
    Done done;                // set by Finish until a worker takes it
    bool scheduled = false;   // a Drain is posted or running
    ParseCost cost;
    std::atomic<bool> stopped{false};
    std::atomic<bool> full{false};
    PageTextBuilder builder;  // the worker's that drains
};

TextJob::TextJob(std::string_view contentType, TextWorkers& workers, const MarkupLimits& limits)
    : state_(std::make_shared<State>(workers, contentType, limits)) {}

TextJob::~TextJob() {
    if (!finished_) Stop();
}

void TextJob::Take(std::string_view utf8) {
    if (Full() || utf8.empty()) return;
    // What the builder would never work on stays out; the text is then cut.
    utf8 = utf8.substr(0, kMostHanded - handed_);
    handed_ += utf8.size();
    const std::lock_guard lock(state_->mutex);
    state_->AppendLocked(utf8);
    if (handed_ == kMostHanded) state_->pieces.push_back({{}, true});
    if (state_->waiting >= State::kGathered || handed_ == kMostHanded)
        state_->ScheduleLocked(state_);
}

bool TextJob::Full() const {
    return handed_ >= kMostHanded || state_->full.load() || state_->stopped.load();
}

void TextJob::Cut() {
    // Built with the pieces around it, at the next wake-up.
    const std::lock_guard lock(state_->mutex);
    state_->pieces.push_back({{}, true});
}

void TextJob::Finish(Done done) {
    if (std::exchange(finished_, true)) return;
    const std::lock_guard lock(state_->mutex);
    state_->done = std::move(done);
    state_->ScheduleLocked(state_);
}

void TextJob::Stop() {
    state_->stopped.store(true);
}

std::optional<PageText> TextJob::FinishWhileEventsRun() {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<PageText> text;
        bool done = false;
        bool arrived = false;  // the queued call has reached this thread
    };
    const auto answer = std::make_shared<Answer>();
    // The answer also crosses to this thread as a queued call to the relay,
    // which therefore lives until that call has come.
    QObject relay;
    QEventLoop loop;
    const bool events = QCoreApplication::instance() != nullptr;
    Finish([answer, events, relay = &relay, loop = &loop](std::optional<PageText> text) {
        {
            const std::lock_guard lock(answer->mutex);
            answer->text = std::move(text);
            answer->done = true;
        }
        answer->ready.notify_all();
        if (!events) return;
        QMetaObject::invokeMethod(
            relay,
            [answer, loop] {
                answer->arrived = true;
                loop->quit();
            },
            Qt::QueuedConnection);
    });
    // Ends early only when the application quits: the text is then waited for
    // without events (its work is bounded).
    while (events && !answer->arrived && loop.exec() == 0) {
    }
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->done; });
    lock.unlock();
    while (events && !answer->arrived)
        QCoreApplication::sendPostedEvents(&relay);
    return std::move(answer->text);
}

ParseCost TextJob::Cost() const {
    const std::lock_guard lock(state_->mutex);
    return state_->cost;
}

}  // namespace changes
