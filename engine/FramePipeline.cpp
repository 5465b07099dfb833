#include "engine/FramePipeline.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "engine/ConvertJob.h"
#include "engine/HalvingPool.h"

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
        if (IsStatusCode(value) || value == shown)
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
    // One pair of TurboJPEG handles and one set of buffers for every frame of
    // a halved job; a buffer larger than a quarter of the pool's budget is
    // given back after its frame.
    std::optional<JpegHalver> halver;
    if (IsHalvedWidth(loop.width))
        halver.emplace(static_cast<size_t>(kHalvingBytesInFlight / 4));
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
                          loop.height, frame, loop.result.counters, halver ? &*halver : nullptr,
                          &loop.result.fullSizeExamples) == FrameResult::WriteFailed) {
            loop.result.writeFailed = true;
            return;
        }
        loop.Progress(counter - 1, counter);
        ++n;
    }
}

// Saves a frame that came back from the pool, in frame order: with its
// half-size JPEG when it has one, otherwise with its source JPEG (a frame
// kept at full size); nothing after a failed save.
void SavePooledFrame(Loop& loop, HalvingFrame& frame) {
    if (!frame.empty && !loop.result.writeFailed) {
        if (frame.half != nullptr)
            frame.record.jpegData = frame.half;
        // Its number: the place counts every number of the range up to it.
        const FrameHalving halving{static_cast<int32_t>(loop.first + frame.counter - 1),
                                   frame.outcome, &frame.failure};
        if (SaveImageRecord(loop.writer, frame.record, &halving, loop.result.counters,
                            &loop.result.fullSizeExamples) == FrameResult::WriteFailed)
            loop.result.writeFailed = true;
    }
    if (!loop.result.writeFailed)
        loop.Progress(frame.before, frame.counter);
}

// Reads ahead of the writer by up to two frames per pool thread, and by no
// more bytes than kHalvingBytesInFlight; the pool halves them while the loop
// saves the oldest in order.
void RunPipelined(Loop& loop, int threads) {
    HalvingPool pool(threads, loop.width, loop.height,
                     [&loop](HalvingFrame& frame) { SavePooledFrame(loop, frame); });
    if (pool.Threads() == 0) {
        RunSequential(loop);
        return;
    }
    SourceFrame frame;
    int64_t counter = 0;
    for (int64_t n = loop.first; n <= loop.last && !loop.result.writeFailed;) {
        if (loop.cancel.load()) {
            loop.result.cancelled = true;
            break;
        }
        const int64_t before = counter;
        const int64_t next = loop.NextEntry(n);
        if (next > n) {
            // A run of numbers without a frame, crossed in one step; its
            // place only keeps its turn in the progress.
            loop.result.counters.skipped += static_cast<uint64_t>(next - n);
            counter += next - n;
            n = next;
            pool.AddEmpty(before, counter);
        } else {
            ++counter;
            const auto number = static_cast<int32_t>(n++);
            if (ReadSourceFrame(loop.reader, number, frame, loop.result.counters) == 1) {
                TrackImageJPG_ record{};
                BuildImageRecord(&frame, &record);
                pool.Add(record, before, counter, loop.reader);
            } else {
                pool.AddEmpty(before, counter);
            }
        }
        pool.FinishReady();
    }
    pool.FinishAll();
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
    try {
        if (threads == 1 || !IsHalvedWidth(jobWidth) || last <= first) {
            RunSequential(loop);
        } else {
            RunPipelined(loop, threads);
        }
    } catch (...) {
        // No memory for the loop's own records: the frames read after the
        // last one saved are lost, so the pair cannot be completed.
        loop.result.writeFailed = true;
    }
    return loop.result;
}
