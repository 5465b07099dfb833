#include "engine/HalvingPool.h"

#include <malloc.h>

#include <cstring>
#include <new>
#include <utility>

namespace {

// Decoding buffers of megabytes come and go on every pool thread. By default
// glibc raises its mmap threshold to the size of the first such buffer freed,
// and from then on keeps them in the arena of the thread that used them once
// they are freed: peak memory would grow with the number of threads. A fixed
// threshold gives every buffer of 1 MiB or more back to the system when it is
// freed. Set once for the process.
void KeepLargeBuffersMapped() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

}  // namespace

int64_t HalvingBytesInFlight(const unsigned char* jpeg, uint32_t jpegSize) {
    if (jpeg == nullptr)
        return 0;
    const int64_t decode = EstimateHalvingBytes(jpeg, jpegSize);
    return int64_t{jpegSize} + (decode > 0 && decode <= kMaxDecodeBytes ? decode : 0);
}

HalvingPool::HalvingPool(int threads, int32_t width, int32_t height, Finish finish, int64_t budget)
    : width_(width), height_(height), finish_(std::move(finish)), budget_(budget) {
    KeepLargeBuffersMapped();
    for (int i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (...) {
            break;  // run with the threads that did start
        }
    }
}

HalvingPool::~HalvingPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void HalvingPool::Add(const TrackImageJPG_& record, int64_t before, int64_t counter) {
    auto frame = std::make_unique<HalvingFrame>();
    frame->before = before;
    frame->counter = counter;
    frame->bytes = HalvingBytesInFlight(record.jpegData, record.jpegSize);
    frame->record = record;
    while (!window_.empty() && inFlight_ + frame->bytes > budget_)
        FinishOldest();
    if (record.jpegData != nullptr && record.jpegSize > 0) {
        frame->source.reset(new (std::nothrow) unsigned char[record.jpegSize]);
        if (frame->source) {
            std::memcpy(frame->source.get(), record.jpegData, record.jpegSize);
            frame->record.jpegData = frame->source.get();
        }
    }
    HalvingFrame* queued = frame.get();
    const bool copied = frame->source != nullptr || record.jpegData == nullptr;
    window_.push_back(std::move(frame));
    inFlight_ += queued->bytes;
    if (copied) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(queued);
        }
        work_.notify_one();
        return;
    }
    // No memory for a copy: this frame is halved here and now, after the
    // ones before it, from the reader's own bytes.
    while (window_.size() > 1)
        FinishOldest();
    if (!ownHalver_)
        ownHalver_.emplace();
    unsigned char* half = nullptr;
    queued->outcome = ownHalver_->Halve(&queued->record, width_, height_, &half);
    queued->half.reset(half);
    queued->done = true;
    FinishOldest();
}

void HalvingPool::AddEmpty(int64_t before, int64_t counter) {
    auto frame = std::make_unique<HalvingFrame>();
    frame->before = before;
    frame->counter = counter;
    frame->empty = true;
    frame->done = true;
    window_.push_back(std::move(frame));
}

void HalvingPool::FinishReady() {
    const size_t windowSize = 2 * threads_.size();
    while (!window_.empty() && (window_.size() >= windowSize || IsDone(window_.front().get())))
        FinishOldest();
}

void HalvingPool::FinishAll() {
    while (!window_.empty())
        FinishOldest();
}

bool HalvingPool::IsDone(const HalvingFrame* frame) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return frame->done;
}

void HalvingPool::FinishOldest() {
    HalvingFrame& frame = *window_.front();
    if (!frame.empty) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&frame] { return frame.done; });
    }
    finish_(frame);
    inFlight_ -= frame.bytes;
    window_.pop_front();
}

void HalvingPool::Work() {
    // One pair of TurboJPEG handles for every frame this thread halves.
    JpegHalver halver;
    for (;;) {
        HalvingFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            frame = queue_.front();
            queue_.pop_front();
        }
        // Halve throws nothing: a frame that cannot be halved is kept at full
        // size.
        unsigned char* half = nullptr;
        const HalveOutcome outcome = halver.Halve(&frame->record, width_, height_, &half);
        frame->half.reset(half);
        frame->outcome = outcome;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            frame->done = true;
        }
        done_.notify_all();
    }
}
