// A notification target that queues the worker's messages for the test's
// thread, as the dialog's message queue does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/ConvertJob.h"

class QueueTarget final : public ConvertNotifyTarget {
  public:
    struct Message {
        uint32_t message;
        int64_t wParam, lParam;
    };

    void Post(uint32_t message, int64_t wParam, int64_t lParam) override {
        std::unique_lock lock(mutex_);
        const Message m{message, wParam, lParam};
        queue_.push_back(m);
        changed_.notify_all();
        // A test may hold the worker right after one message, to act at an
        // exact point of the batch.
        if (hold_ && hold_(m)) {
            hold_ = nullptr;
            held_ = true;
            changed_.wait(lock, [this] { return !held_; });
        }
    }

    Message Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty(); });
        Message m = queue_.front();
        queue_.pop_front();
        return m;
    }

    // Holds the worker inside the first Post for which `predicate` is true,
    // until Release.
    void HoldAfter(std::function<bool(const Message&)> predicate) {
        std::lock_guard lock(mutex_);
        hold_ = std::move(predicate);
    }
    void Release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Message> queue_;
    std::function<bool(const Message&)> hold_;
    bool held_ = false;
};
