/*
 * Reads one ZOVA block ahead on a single worker thread, created by the first Start. Start hands
 * the worker an entry. Take waits for that read and swaps out its buffer when the frame number
 * matches. Stop ends and joins the worker. mutex_ guards the shared fields, and changed_ wakes
 * each side.
 */
#include "components/ZovaReadAhead.h"

#include <exception>
#include <string>
#include <utility>

bool ZovaReadAhead::Start(const ZovaIndexEntry& entry) {
    if (noThread_)
        return false;
    // If the thread cannot be created, noThread_ makes each later Start refuse at once, leaving
    // the caller to read the block itself.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&ZovaReadAhead::Run, this);
        } catch (const std::exception&) {  // no thread or no memory for one
            noThread_ = true;
            return false;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        entry_ = entry;
        pending_ = true;
        done_ = false;
    }
    changed_.notify_one();
    return true;
}

bool ZovaReadAhead::Take(int32_t frameNumber, std::vector<unsigned char>& block, bool& ok,
                         std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!pending_)
        return false;
    changed_.wait(lock, [this] { return done_; });
    pending_ = false;
    done_ = false;
    // A read of another frame is consumed and dropped; its buffer stays in block_ for the next
    // read to reuse.
    if (entry_.frameNumber != frameNumber)
        return false;
    block.swap(block_);
    ok = ok_;
    error = std::move(error_);
    return true;
}

void ZovaReadAhead::Stop() {
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_one();
    thread_.join();
    stop_ = false;
    pending_ = false;
    done_ = false;
    std::vector<unsigned char>().swap(block_);
}

void ZovaReadAhead::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || (pending_ && !done_); });
        if (stop_)
            return;
        // The entry is copied and the lock released, so Start and Take are not blocked during the
        // file read; only the worker touches block_ until done_ is set.
        const ZovaIndexEntry entry = entry_;
        lock.unlock();
        std::string error;
        bool ok = false;
        try {
            ok = read_(data_, entry, block_, error);
        } catch (...) {
            ok = false;
            error.clear();
            try {
                error = data_.Path() + ": frame " + std::to_string(entry.frameNumber) +
                        ": the read failed (out of memory or another fault)";
            } catch (...) {  // no memory even for the message: it stays empty
            }
        }
        lock.lock();
        ok_ = ok;
        error_ = std::move(error);
        done_ = true;
        changed_.notify_one();
    }
}
