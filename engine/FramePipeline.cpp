#include "engine/FramePipeline.h"

#include <turbojpeg.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/ConvertJob.h"
#include "engine/OutputHead.h"

int DefaultFrameThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

int32_t ProgressPermille(int64_t counter, int64_t total) {
    const float share = static_cast<float>(counter) / static_cast<float>(total);
    const double permille = static_cast<double>(share) * 1000.0;
    return static_cast<int32_t>(static_cast<float>(permille));
}

namespace {

constexpr int64_t kProgressEvery = 10;

struct Loop {
    IRlomfFile* reader;
    WlomfFile* writer;
    int64_t first, last, total;
    int32_t width, height;
    const std::atomic<bool>& cancel;
    const FrameProgress& progress;
    FrameLoopResult result;

    void Progress(int64_t counter) const {
        if (counter % kProgressEvery != 0 || !progress)
            return;
        const int32_t value = ProgressPermille(counter, total);
        if (value < STATUS_SOURCE_READ_FAILED)
            progress(value);
    }
};

void RunSequential(Loop& loop) {
    SourceFrame frame;
    int64_t counter = 0;
    for (int64_t n = loop.first; n <= loop.last; ++n) {
        if (loop.cancel.load()) {
            loop.result.cancelled = true;
            return;
        }
        ++counter;
        if (TransferFrame(loop.reader, loop.writer, static_cast<int32_t>(n), loop.width,
                          loop.height, frame, loop.result.counters) == FrameResult::WriteFailed) {
            loop.result.writeFailed = true;
            return;
        }
        loop.Progress(counter);
    }
}

struct TjBufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// One frame number in the window between the reader and the writer.
struct Slot {
    int64_t counter = 0;
    bool skipped = false;
    TrackImageJPG_ record{};
    std::unique_ptr<unsigned char[]> source;  // the frame's JPEG, copied from the reader
    // Written by the pool thread that halves the slot, read by the loop once
    // `done` is set; `done` is guarded by the pool's mutex.
    std::unique_ptr<unsigned char, TjBufferFree> half;
    HalveOutcome outcome = HalveOutcome::Failed;
    bool done = false;
};

// Threads that halve the slots handed to them, oldest first.
class HalvingPool {
  public:
    HalvingPool(int threads, int32_t width, int32_t height) : width_(width), height_(height) {
        for (int i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // run with the threads that did start
            }
        }
    }
    ~HalvingPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    HalvingPool(const HalvingPool&) = delete;
    HalvingPool& operator=(const HalvingPool&) = delete;

    size_t Threads() const { return threads_.size(); }

    void Submit(Slot* slot) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(slot);
        }
        work_.notify_one();
    }
    bool IsDone(const Slot* slot) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return slot->done;
    }
    void WaitFor(const Slot* slot) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [slot] { return slot->done; });
    }

  private:
    void Work() {
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_)
                    return;
                slot = queue_.front();
                queue_.pop_front();
            }
            unsigned char* half = nullptr;
            const HalveOutcome outcome = HalveJpeg(&slot->record, width_, height_, &half);
            slot->half.reset(half);
            slot->outcome = outcome;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slot->done = true;
            }
            done_.notify_all();
        }
    }

    const int32_t width_, height_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Slot*> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

void SaveSlot(Loop& loop, Slot& slot) {
    if (!slot.skipped && !loop.result.writeFailed) {
        if (slot.half)
            slot.record.jpegData = slot.half.get();
        if (SaveImageRecord(loop.writer, slot.record, &slot.outcome, loop.result.counters) ==
            FrameResult::WriteFailed)
            loop.result.writeFailed = true;
    }
    if (!loop.result.writeFailed)
        loop.Progress(slot.counter);
}

// Reads ahead of the writer by up to `window` frames; the pool halves them
// while the loop saves the oldest in order.
void RunPipelined(Loop& loop, size_t threads) {
    // Declared before the pool, so that the pool's threads have stopped
    // before any slot goes away, however this function is left.
    std::deque<std::unique_ptr<Slot>> window;
    HalvingPool pool(static_cast<int>(threads), loop.width, loop.height);
    if (pool.Threads() == 0) {
        RunSequential(loop);
        return;
    }
    const size_t windowSize = 2 * pool.Threads();

    auto finishOldest = [&] {
        Slot& slot = *window.front();
        if (!slot.skipped)
            pool.WaitFor(&slot);
        SaveSlot(loop, slot);
        window.pop_front();
    };

    SourceFrame frame;
    int64_t counter = 0;
    for (int64_t n = loop.first; n <= loop.last && !loop.result.writeFailed; ++n) {
        if (loop.cancel.load()) {
            loop.result.cancelled = true;
            break;
        }
        auto slot = std::make_unique<Slot>();
        slot->counter = ++counter;
        frame.Reset();
        if (loop.reader->ReadFrame(&frame, static_cast<int32_t>(n)) != 1) {
            ++loop.result.counters.skipped;
            slot->skipped = true;
            slot->done = true;
            window.push_back(std::move(slot));
        } else {
            BuildImageRecord(&frame, &slot->record);
            // The reader's bytes last only until its next call.
            if (frame.jpegData != nullptr && frame.jpegSize > 0) {
                slot->source.reset(new (std::nothrow) unsigned char[frame.jpegSize]);
                if (slot->source) {
                    std::memcpy(slot->source.get(), frame.jpegData, frame.jpegSize);
                    slot->record.jpegData = slot->source.get();
                }
            }
            Slot* queued = slot.get();
            const bool copied = slot->source != nullptr || slot->record.jpegData == nullptr;
            window.push_back(std::move(slot));
            if (copied) {
                pool.Submit(queued);
            } else {
                // No memory for a copy: finish this frame here and now, after
                // the ones before it, from the reader's own bytes.
                while (window.size() > 1)
                    finishOldest();
                unsigned char* half = nullptr;
                queued->outcome = HalveJpeg(&queued->record, loop.width, loop.height, &half);
                queued->half.reset(half);
                queued->done = true;
                SaveSlot(loop, *queued);
                window.pop_front();
            }
        }
        while (!window.empty() &&
               (window.size() >= windowSize || pool.IsDone(window.front().get())))
            finishOldest();
    }
    while (!window.empty())
        finishOldest();
}

}  // namespace

FrameLoopResult RunFrameLoop(IRlomfFile* reader, WlomfFile* writer, const FrameRange& range,
                             int32_t jobWidth, int32_t jobHeight, const std::atomic<bool>& cancel,
                             const FrameProgress& progress, int threads) {
    const int64_t first = range.firstFrame, last = range.lastFrame;
    Loop loop{reader,   writer,    first,  last,     last - first + 1,
              jobWidth, jobHeight, cancel, progress, {}};
    if (threads <= 0)
        threads = DefaultFrameThreads();
    // Frames of a job that keeps its size cost only their I/O: no pool.
    if (threads == 1 || !IsHalvedWidth(jobWidth) || last <= first)
        RunSequential(loop);
    else
        RunPipelined(loop, static_cast<size_t>(threads));
    return loop.result;
}
