// The frame loop of one file: every frame number of the range from the reader
// to the writer, with the halving of wide jobs spread over a few threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "components/OutputWriter.h"
#include "components/Records.h"
#include "components/SourceReader.h"
#include "engine/FrameTransfer.h"
#include "engine/HalvingPool.h"
#include "engine/JpegHalving.h"

struct FrameLoopResult {
    FrameCounters counters;
    FullSizeExamples fullSizeExamples;  // the first frame kept at full size for each reason
    // SaveImage failed, or the loop ran out of memory: nothing was saved
    // after it, and the pair cannot be completed.
    bool writeFailed = false;
    bool cancelled = false;  // the cancel flag ended the loop before the range's end
};

// Receives a progress value in permille, on the calling thread.
using FrameProgress = std::function<void(int32_t permille)>;

// Threads that halve frames when the caller asks for the default: one per core.
int DefaultFrameThreads();

// The progress value after `counter` of `total` frame numbers: counter/total in
// single precision, times 1000 in double, rounded to single, truncated.
int32_t ProgressPermille(int64_t counter, int64_t total);

// Runs the frames firstFrame..lastFrame (inclusive; none when lastFrame is
// below firstFrame) through TransferFrame's steps. A run of numbers that the
// reader has no entries for (NextFrameNumber) is crossed in one step: each
// number counts as skipped, and no ReadFrame is made for them. Every reader and writer
// call is made on the calling thread, in frame order; with `threads` above 1
// (0: DefaultFrameThreads) the halving of a wide job runs on that many pool
// threads, a bounded window of frames ahead of the writer, and the output is
// the same bytes as with 1.
//
// Before each read the loop checks `cancel`: once it is set no further frame
// is read, and the frames already read are finished and saved. After the
// 10th, 20th, ... frame number has been handled (saved or skipped),
// `progress` receives ProgressPermille when that value differs from the last
// one it received (so at most a thousand per file), except a value of 1000,
// which would read as a status code: the caller's final status follows it at
// once. Of a run crossed in one step, only the last such value is reported.
//
// No exception leaves the loop or its threads: a frame that throws while it
// is read counts as unreadable, one whose halving fails is kept at full size,
// and a save that throws, or no memory for the loop itself, is writeFailed.
FrameLoopResult RunFrameLoop(IRlomfFile* reader, WlomfFile* writer, const FrameRange& range,
                             int32_t jobWidth, int32_t jobHeight, const std::atomic<bool>& cancel,
                             const FrameProgress& progress, int threads);
