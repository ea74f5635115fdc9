#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Items handed from any thread to the thread of a receiver: they gather while
// one queued call to the receiver is on its way, and that call takes them all,
// since items come in bursts and a call each would cost more than their use.
// Copies are one batch, so that a thread that may outlive the receiver's owner
// holds its own; after Close (and once the receiver has gone, as Qt drops its
// queued calls) items are dropped.
template <typename Item>
class QueuedBatch {
public:
    using Take = std::function<void(std::vector<Item>)>;

    // take runs on the receiver's thread, with the items in the order they came.
    QueuedBatch(QObject& receiver, Take take)
        : shared_(std::make_shared<Shared>(&receiver, std::move(take))) {}

    // From any thread.
    void Add(Item item) const {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->receiver == nullptr) return;
        shared_->items.push_back(std::move(item));
        if (shared_->items.size() > 1) return;  // the call on its way takes it too
        QMetaObject::invokeMethod(
            shared_->receiver, [shared = shared_] { shared->TakeAll(); }, Qt::QueuedConnection);
    }

    // On the receiver's thread: no item is taken after it.
    void Close() const {
        const std::lock_guard lock(shared_->mutex);
        shared_->receiver = nullptr;
    }

private:
    struct Shared {
        Shared(QObject* to, Take with) : receiver(to), take(std::move(with)) {}
        void TakeAll() {
            std::vector<Item> taken;
            {
                const std::lock_guard lock(mutex);
                if (receiver == nullptr) return;
                taken.swap(items);
            }
            take(std::move(taken));
        }

        std::mutex mutex;
        QObject* receiver;
        std::vector<Item> items;
        Take take;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
