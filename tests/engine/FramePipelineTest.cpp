#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/FramePipeline.h"
#include "engine/JpegHalving.h"
#include "support/FrameScriptReader.h"
#include "support/RecordingWriter.h"
#include "support/TestJpeg.h"

namespace {

using testjpeg::Bytes;

// What reached the writer, without the pointer: every record byte from 0x08
// and the JPEG bytes.
struct Output {
    std::vector<Bytes> images;
    std::vector<int32_t> progress;
    FrameLoopResult result;
    std::vector<int32_t> reads;
    bool oneThread = false;
    bool framesWereReset = false;
    int64_t nextFrameCalls = 0;
};

struct Source {
    std::vector<fake::ScriptedFrame> frames;
    int32_t first = 0;
    std::optional<FrameRange> range;  // instead of the frames' own
    bool answersNextFrame = false;
};

// Lets a test act inside each ReadFrame, after the frame has been read.
using ReadHook =
    std::function<void(int32_t, const fake::FrameScriptReader&, const fake::RecordingWriter&)>;

Output Convert(const Source& source, int32_t width, int32_t height, int threads,
               int64_t failAt = -1, int32_t cancelAfter = INT32_MIN, ReadHook hook = {},
               int64_t throwAt = -1) {
    fake::FrameScriptReader reader;
    reader.frames = source.frames;
    reader.first = source.first;
    reader.range = source.range;
    reader.answersNextFrame = source.answersNextFrame;
    reader.sharedBuffer = true;
    fake::RecordingWriter writer;
    writer.failAt = failAt;
    writer.throwAt = throwAt;
    std::atomic<bool> cancel{false};
    reader.afterRead = [&](int32_t n) {
        if (n == cancelAfter)
            cancel = true;
        if (hook)
            hook(n, reader, writer);
    };
    FrameRange range{};
    reader.GetFrameRange(&range);

    Output out;
    out.result = RunFrameLoop(
        &reader, &writer, range, width, height, cancel,
        [&](int32_t permille) { out.progress.push_back(permille); }, threads);
    for (const fake::SavedImage& s : writer.saved) {
        const auto* record = reinterpret_cast<const unsigned char*>(&s.record);
        Bytes image(record + 8, record + sizeof s.record);
        image.insert(image.end(), s.jpeg.begin(), s.jpeg.end());
        out.images.push_back(std::move(image));
    }
    out.reads = reader.reads;
    const std::thread::id self = std::this_thread::get_id();
    out.oneThread = (reader.reads.empty() || reader.thread == self) &&
                    (writer.calls == 0 || writer.thread == self);
    out.framesWereReset = reader.framesWereReset;
    out.nextFrameCalls = reader.nextFrameCalls;
    return out;
}

// Frames of several kinds: colour, gray, larger than the job's size (kept at
// full size), cut short (decodes with a warning), no JPEG at all (kept at full
// size), numbers without a frame, and frames that cannot be read.
Source MixedSource(int count, int32_t first) {
    const Bytes colour = testjpeg::Make(2100, 120, TJSAMP_420);
    const Bytes full = testjpeg::Make(2100, 120, TJSAMP_444, 95);
    const Bytes gray = testjpeg::Make(2100, 120, TJSAMP_GRAY);
    const Bytes other = testjpeg::Make(2301, 77, TJSAMP_420);
    const Bytes cut(colour.begin(),
                    colour.begin() + static_cast<std::ptrdiff_t>(colour.size() / 2));
    const Bytes junk(2000, 0x5C);
    const std::vector<const Bytes*> kinds = {&colour, &full, &gray, &other, &cut, &junk};
    Source source;
    source.first = first;
    for (int i = 0; i < count; ++i) {
        const int result = i % 7 == 3 ? 0 : i % 11 == 5 ? 2 : 1;
        source.frames.push_back(
            {result, *kinds[static_cast<size_t>(i) % kinds.size()], [i](SourceFrame& f) {
                 f.ints.intA = i;
                 f.ints.longD = int64_t{i} << 20;
             }});
    }
    return source;
}

TEST(FramePipelineTest, SameOutputWithAnyThreadCount) {
    const Source source = MixedSource(47, 100);
    for (int32_t width : {2100, 640}) {
        SCOPED_TRACE(width);
        const Output sequential = Convert(source, width, 120, 1);
        ASSERT_EQ(sequential.images.size(), 37u);
        EXPECT_EQ(sequential.progress, (std::vector<int32_t>{212, 425, 638, 851}));
        // Numbers without a frame and frames that could not be read, apart.
        EXPECT_EQ(sequential.result.counters.skipped, 7u);
        EXPECT_EQ(sequential.result.counters.unreadable, 3u);
        if (width > 2048) {
            // The junk frames, and those wider than the source says.
            EXPECT_EQ(sequential.result.counters.fullSize, 10u);
            EXPECT_GT(sequential.result.counters.damaged, 0u);
        }
        for (int threads : {2, 3, 5, 0}) {
            SCOPED_TRACE(threads);
            const Output piped = Convert(source, width, 120, threads);
            EXPECT_TRUE(piped.images == sequential.images);
            EXPECT_EQ(piped.progress, sequential.progress);
            EXPECT_EQ(piped.reads, sequential.reads);
            EXPECT_EQ(piped.result.counters.saved, sequential.result.counters.saved);
            EXPECT_EQ(piped.result.counters.skipped, sequential.result.counters.skipped);
            EXPECT_EQ(piped.result.counters.unreadable, sequential.result.counters.unreadable);
            EXPECT_EQ(piped.result.counters.fullSize, sequential.result.counters.fullSize);
            EXPECT_EQ(piped.result.counters.damaged, sequential.result.counters.damaged);
            EXPECT_TRUE(piped.oneThread);
            EXPECT_TRUE(piped.framesWereReset);
            EXPECT_FALSE(piped.result.cancelled || piped.result.writeFailed);
        }
    }
}

// After the 10th, 20th, ... frame has been handled; 1000 is never posted.
TEST(FramePipelineTest, ProgressEveryTenthFrame) {
    const Bytes jpeg = testjpeg::Make(2100, 16, TJSAMP_420);
    struct Case {
        int32_t first, count;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {0, 9, {}},
        {0, 10, {}},
        {0, 25, {400, 800}},
        {0, 30, {333, 666}},
        {0, 100, {100, 200, 300, 400, 500, 600, 700, 800, 900}},
        {100, 25, {400, 800}},
        {-5, 0, {}},
    };
    for (const Case& c : cases) {
        Source source;
        source.first = c.first;
        for (int32_t i = 0; i < c.count; ++i)
            source.frames.push_back({1, jpeg, {}});
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(c.count) + " frames, threads " + std::to_string(threads));
            const Output out = Convert(source, 2100, 16, threads);
            EXPECT_EQ(out.progress, c.expected);
            EXPECT_EQ(out.images.size(), static_cast<size_t>(c.count));
        }
    }
}

// Cancel: no frame is read after the flag is seen; every frame read is saved.
TEST(FramePipelineTest, CancelFinishesTheFramesAlreadyRead) {
    const Source source = MixedSource(40, 100);
    const Output all = Convert(source, 2100, 120, 1);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const Output out = Convert(source, 2100, 120, threads, -1, 112);
        EXPECT_TRUE(out.result.cancelled);
        EXPECT_EQ(out.reads.size(), 13u);
        EXPECT_EQ(out.reads.back(), 112);
        // Frames 100..112 hold 10 images (103, 105 and 110 have none).
        ASSERT_EQ(out.images.size(), 10u);
        EXPECT_TRUE(std::equal(out.images.begin(), out.images.end(), all.images.begin()));
        EXPECT_EQ(out.progress, (std::vector<int32_t>{250}));
    }
}

// A failed save ends the loop: nothing is saved after it.
TEST(FramePipelineTest, WriteFailureStopsSaving) {
    const Source source = MixedSource(40, 0);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const Output out = Convert(source, 2100, 120, threads, 12);
        EXPECT_TRUE(out.result.writeFailed);
        EXPECT_EQ(out.images.size(), 12u);
        EXPECT_EQ(out.result.counters.saved, 12u);
        EXPECT_LT(out.reads.size(), 40u);
        EXPECT_EQ(out.progress, (std::vector<int32_t>{250}));
    }
}

TEST(FramePipelineTest, RangeEndingAtTheLargestFrameNumber) {
    Source source = MixedSource(3, INT32_MAX - 2);
    for (fake::ScriptedFrame& f : source.frames)
        f.result = 1;
    for (int threads : {1, 3}) {
        const Output out = Convert(source, 2100, 120, threads);
        EXPECT_EQ(out.reads, (std::vector<int32_t>{INT32_MAX - 2, INT32_MAX - 1, INT32_MAX}));
        EXPECT_EQ(out.images.size(), 3u);
    }
}

TEST(FramePipelineTest, ProgressRule) {
    EXPECT_EQ(ProgressPermille(10, 30), 333);
    EXPECT_EQ(ProgressPermille(20, 30), 666);
    EXPECT_EQ(ProgressPermille(30, 30), 1000);
    EXPECT_EQ(ProgressPermille(10, 25), 400);
    EXPECT_EQ(ProgressPermille(70, 100), 700);
}

// A run of numbers without frames is crossed in one step: a one-frame source
// whose range is every frame number costs a handful of calls, and counts every
// other number as skipped.
TEST(FramePipelineTest, HugeEmptyRangeCostsAHandfulOfCalls) {
    Source source;
    source.first = 5;
    source.frames.push_back({1, testjpeg::Make(2100, 16, TJSAMP_420), {}});
    source.range = FrameRange{INT32_MIN, INT32_MAX, {}};
    source.answersNextFrame = true;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const Output out = Convert(source, 2100, 16, threads);
        EXPECT_EQ(out.reads, (std::vector<int32_t>{5}));
        EXPECT_LE(out.nextFrameCalls, 3);
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_EQ(out.result.counters.skipped, (uint64_t{1} << 32) - 1);
        EXPECT_FALSE(out.result.cancelled || out.result.writeFailed);
        // Frame 5 lies half way: the value there, and none repeated.
        EXPECT_EQ(out.progress, (std::vector<int32_t>{500}));
    }
}

// Crossing runs changes no output and no count: the same frames, read in the
// same order, as a reader that names every number.
TEST(FramePipelineTest, CrossingRunsKeepsFramesCountsAndProgressOrder) {
    Source source;
    source.first = -40;
    const Bytes jpeg = testjpeg::Make(2100, 16, TJSAMP_420);
    for (int i = 0; i < 400; ++i) {
        const int result = (i / 37) % 2 == 1 ? 0 : i % 13 == 4 ? 2 : 1;
        source.frames.push_back({result, jpeg, [i](SourceFrame& f) { f.ints.intA = i; }});
    }
    source.frames.push_back({0, {}, {}});  // the range ends in a run
    const Output each = Convert(source, 2100, 16, 1);
    source.answersNextFrame = true;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const Output crossed = Convert(source, 2100, 16, threads);
        EXPECT_TRUE(crossed.images == each.images);
        EXPECT_LT(crossed.reads.size(), each.reads.size());
        for (int32_t n : crossed.reads)
            EXPECT_NE(source.frames[static_cast<size_t>(n + 40)].result, 0) << n;
        EXPECT_EQ(crossed.result.counters.skipped, each.result.counters.skipped);
        EXPECT_EQ(crossed.result.counters.unreadable, each.result.counters.unreadable);
        EXPECT_EQ(crossed.result.counters.saved, each.result.counters.saved);
        // The values reported are the ones reported before, in order; a run
        // reports only its last.
        EXPECT_TRUE(std::includes(each.progress.begin(), each.progress.end(),
                                  crossed.progress.begin(), crossed.progress.end()));
        EXPECT_FALSE(crossed.progress.empty());
    }
}

// A long range posts each progress value once: at most a thousand posts.
TEST(FramePipelineTest, ProgressIsPostedOnlyWhenItChanges) {
    Source source;
    source.frames.push_back({0, {}, {}});
    source.range = FrameRange{0, 199999, {}};
    const Output out = Convert(source, 640, 16, 1);
    EXPECT_EQ(out.result.counters.skipped, 200000u);
    EXPECT_EQ(out.progress.size(), 1000u);  // 0 to 999
    for (size_t i = 1; i < out.progress.size(); ++i)
        EXPECT_GT(out.progress[i], out.progress[i - 1]);
}

// No exception leaves the loop: a read that throws loses that frame only, a
// save that throws ends the file as a failed write.
TEST(FramePipelineTest, ExceptionsFailTheFrameOrTheFile) {
    const Source source = MixedSource(40, 0);
    const Output all = Convert(source, 2100, 120, 1);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const Output readThrows =
            Convert(source, 2100, 120, threads, -1, INT32_MIN,
                    [](int32_t n, const fake::FrameScriptReader&, const fake::RecordingWriter&) {
                        if (n == 7)
                            throw std::bad_alloc();
                    });
        EXPECT_FALSE(readThrows.result.writeFailed);
        EXPECT_EQ(readThrows.result.counters.unreadable, all.result.counters.unreadable + 1);
        EXPECT_EQ(readThrows.images.size(), all.images.size() - 1);
        EXPECT_EQ(readThrows.reads, all.reads);

        const Output saveThrows = Convert(source, 2100, 120, threads, -1, INT32_MIN, {}, 5);
        EXPECT_TRUE(saveThrows.result.writeFailed);
        EXPECT_EQ(saveThrows.images.size(), 5u);
        EXPECT_EQ(saveThrows.result.counters.saved, 5u);
    }
}

// Offset of the first frame header (SOFn) marker of a JPEG.
size_t FrameHeaderAt(const Bytes& jpeg) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const unsigned char code = jpeg[pos + 1];
        if (code >= 0xC0 && code <= 0xC2)
            return pos;
        pos += 2 + (size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
    }
    return 0;
}

// A small progressive JPEG whose frame header claims 16384 x 16384: within
// the pixel caps, but its decoding would hold 1.6 GB of coefficients.
Bytes ProgressiveBomb() {
    Bytes jpeg = testjpeg::Make(640, 480, TJSAMP_444, 100, TJFLAG_PROGRESSIVE);
    const size_t sof = FrameHeaderAt(jpeg);
    jpeg[sof + 5] = 0x40;  // height 16384
    jpeg[sof + 6] = 0x00;
    jpeg[sof + 7] = 0x40;  // width 16384
    jpeg[sof + 8] = 0x00;
    return jpeg;
}

// Whether a frame is too costly to halve depends on the frame alone: the same
// bytes with any thread count, the bomb kept at full size, the rest halved.
TEST(FramePipelineTest, FrameTooCostlyToDecodeIsKeptAtFullSizeWithAnyThreadCount) {
    const Bytes bomb = ProgressiveBomb();
    ASSERT_GE(bomb.size(), size_t{65536});  // passes the pixels-per-byte cap
    ASSERT_GT(EstimateHalvingBytes(bomb.data(), bomb.size()), kMaxDecodeBytes);
    const Bytes small = testjpeg::Make(3000, 40, TJSAMP_420);
    Source source;
    for (int i = 0; i < 9; ++i)
        source.frames.push_back({1, i % 3 == 1 ? bomb : small, {}});
    const Output sequential = Convert(source, 16384, 16384, 1);
    ASSERT_EQ(sequential.images.size(), 9u);
    EXPECT_EQ(sequential.result.counters.fullSize, 3u);
    EXPECT_EQ(sequential.result.counters.damaged, 0u);
    const size_t record = sizeof(TrackImageJPG_) - 8;
    EXPECT_TRUE(Bytes(sequential.images[1].begin() + record, sequential.images[1].end()) == bomb);
    const Output piped = Convert(source, 16384, 16384, 3);
    EXPECT_TRUE(piped.images == sequential.images);
}

// The frames in flight on the pool hold no more than kHalvingBytesInFlight
// together: frames that each need 74 MB to decode go one at a time.
TEST(FramePipelineTest, BytesInFlightStayWithinTheBudget) {
    const Bytes big = testjpeg::Make(4096, 3000, TJSAMP_444, 90, TJFLAG_PROGRESSIVE);
    const int64_t perFrame =
        static_cast<int64_t>(big.size()) + EstimateHalvingBytes(big.data(), big.size());
    ASSERT_GT(2 * perFrame, kHalvingBytesInFlight);
    Source source;
    for (int i = 0; i < 4; ++i)
        source.frames.push_back({1, big, {}});
    int64_t mostInFlight = 0;
    const Output out = Convert(
        source, 4096, 3000, 3, -1, INT32_MIN,
        [&](int32_t, const fake::FrameScriptReader& reader, const fake::RecordingWriter& w) {
            // Frames read before this one and not saved yet.
            const auto waiting = static_cast<int64_t>(reader.reads.size() - 1 - w.saved.size());
            mostInFlight = std::max(mostInFlight, waiting);
        });
    EXPECT_EQ(out.images.size(), 4u);
    EXPECT_EQ(out.result.counters.fullSize, 0u);  // every one halved
    EXPECT_LE(mostInFlight, 1);
}

}  // namespace
