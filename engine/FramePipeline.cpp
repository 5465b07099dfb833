#include "engine/FramePipeline.h"

#include <malloc.h>
#include <turbojpeg.h>

#include <algorithm>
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
    int32_t shown = -1;  // the last progress value posted

    // The frame numbers up to `counter` have been handled, those up to
    // `before` already reported: reports the value of the last 10th, 20th,
    // ... number among the new ones, unless it is already shown.
    void Progress(int64_t before, int64_t counter) {
        const int64_t tenth = counter - counter % kProgressEvery;
        if (tenth <= before || !progress)
            return;
        const int32_t value = ProgressPermille(tenth, total);
        if (value >= STATUS_SOURCE_READ_FAILED || value == shown)
            return;
        shown = value;
        try {
            progress(value);
        } catch (...) {
            // A report that could not be posted is not worth ending the file.
        }
    }

    // The first number from `n` on that the reader has an entry for; last + 1
    // when it has none up to the range's end. Every number before it holds
    // no frame. A reader that cannot tell names `n` itself.
    int64_t NextEntry(int64_t n) const {
        int next = static_cast<int32_t>(n);
        int found = 1;
        try {
            found = reader->NextFrameNumber(static_cast<int32_t>(n), &next);
        } catch (...) {
            return n;
        }
        if (found == 0 || next > last)
            return last + 1;
        return std::max<int64_t>(next, n);
    }
};

void RunSequential(Loop& loop) {
    SourceFrame frame;
    int64_t counter = 0;
    for (int64_t n = loop.first; n <= loop.last;) {
        if (loop.cancel.load()) {
            loop.result.cancelled = true;
            return;
        }
        const int64_t next = loop.NextEntry(n);
        if (next > n) {
            // A run of numbers without a frame, crossed in one step.
            loop.result.counters.skipped += static_cast<uint64_t>(next - n);
            loop.Progress(counter, counter + (next - n));
            counter += next - n;
            n = next;
            continue;
        }
        ++counter;
        if (TransferFrame(loop.reader, loop.writer, static_cast<int32_t>(n), loop.width,
                          loop.height, frame, loop.result.counters) == FrameResult::WriteFailed) {
            loop.result.writeFailed = true;
            return;
        }
        loop.Progress(counter - 1, counter);
        ++n;
    }
}

struct TjBufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// One frame number, or a run of numbers without frames, in the window between
// the reader and the writer.
struct Slot {
    int64_t before = 0;   // frame numbers handled before this slot
    int64_t counter = 0;  // ... and with it
    bool skipped = false;
    int64_t bytes = 0;  // what it holds against kHalvingBytesInFlight
    TrackImageJPG_ record{};
    std::unique_ptr<unsigned char[]> source;  // the frame's JPEG, copied from the reader
    // Written by the pool thread that halves the slot, read by the loop once
    // `done` is set; `done` is guarded by the pool's mutex.
    std::unique_ptr<unsigned char, TjBufferFree> half;
    HalveOutcome outcome = HalveOutcome::Failed;
    bool done = false;
};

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
            // HalveJpeg throws nothing: a frame that cannot be halved is kept
            // at full size.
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
        loop.Progress(slot.before, slot.counter);
}

// What a frame holds while it is in flight: its copied JPEG, and what its
// halving will hold unless HalveJpeg refuses it.
int64_t BytesInFlight(const SourceFrame& frame) {
    if (frame.jpegData == nullptr)
        return 0;
    const int64_t decode = EstimateHalvingBytes(frame.jpegData, frame.jpegSize);
    return int64_t{frame.jpegSize} + (decode > 0 && decode <= kMaxDecodeBytes ? decode : 0);
}

// Reads ahead of the writer by up to two frames per pool thread, and by no
// more bytes than kHalvingBytesInFlight; the pool halves them while the loop
// saves the oldest in order.
class Pipeline {
  public:
    Pipeline(Loop& loop, size_t threads)
        : loop_(loop), pool_(static_cast<int>(threads), loop.width, loop.height) {}

    void Run() {
        if (pool_.Threads() == 0) {
            RunSequential(loop_);
            return;
        }
        const size_t windowSize = 2 * pool_.Threads();
        SourceFrame frame;
        int64_t counter = 0;
        for (int64_t n = loop_.first; n <= loop_.last && !loop_.result.writeFailed;) {
            if (loop_.cancel.load()) {
                loop_.result.cancelled = true;
                break;
            }
            auto slot = std::make_unique<Slot>();
            slot->before = counter;
            const int64_t next = loop_.NextEntry(n);
            if (next > n) {
                // A run of numbers without a frame, crossed in one step.
                loop_.result.counters.skipped += static_cast<uint64_t>(next - n);
                counter += next - n;
                n = next;
            } else {
                ++counter;
                const auto number = static_cast<int32_t>(n++);
                if (ReadSourceFrame(loop_.reader, number, frame, loop_.result.counters) == 1) {
                    slot->counter = counter;
                    Start(std::move(slot), frame);
                }
            }
            if (slot) {
                // Nothing to save: it only keeps its place in the progress.
                slot->counter = counter;
                slot->skipped = true;
                slot->done = true;
                window_.push_back(std::move(slot));
            }
            while (!window_.empty() &&
                   (window_.size() >= windowSize || pool_.IsDone(window_.front().get())))
                FinishOldest();
        }
        while (!window_.empty())
            FinishOldest();
    }

  private:
    // Hands a frame that was read to the pool.
    void Start(std::unique_ptr<Slot> slot, const SourceFrame& frame) {
        // The frames before it are saved until its bytes fit beside theirs;
        // a frame alone always goes ahead.
        slot->bytes = BytesInFlight(frame);
        while (!window_.empty() && inFlight_ + slot->bytes > kHalvingBytesInFlight)
            FinishOldest();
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
        window_.push_back(std::move(slot));
        inFlight_ += queued->bytes;
        if (copied) {
            pool_.Submit(queued);
            return;
        }
        // No memory for a copy: finish this frame here and now, after the
        // ones before it, from the reader's own bytes.
        while (window_.size() > 1)
            FinishOldest();
        unsigned char* half = nullptr;
        queued->outcome = HalveJpeg(&queued->record, loop_.width, loop_.height, &half);
        queued->half.reset(half);
        queued->done = true;
        FinishOldest();
    }

    void FinishOldest() {
        Slot& slot = *window_.front();
        if (!slot.skipped)
            pool_.WaitFor(&slot);
        SaveSlot(loop_, slot);
        inFlight_ -= slot.bytes;
        window_.pop_front();
    }

    Loop& loop_;
    // Declared before the pool, so that the pool's threads have stopped
    // before any slot goes away, however the loop is left.
    std::deque<std::unique_ptr<Slot>> window_;
    HalvingPool pool_;
    int64_t inFlight_ = 0;  // the bytes of the slots in the window
};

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
    try {
        if (threads == 1 || !IsHalvedWidth(jobWidth) || last <= first) {
            RunSequential(loop);
        } else {
            KeepLargeBuffersMapped();
            Pipeline pipeline(loop, static_cast<size_t>(threads));
            pipeline.Run();
        }
    } catch (...) {
        // No memory for the loop's own records: the frames read after the
        // last one saved are lost, so the pair cannot be completed.
        loop.result.writeFailed = true;
    }
    return loop.result;
}
