#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/FakeComponents.h"
#include "engine/FramePipeline.h"
#include "engine/TestJpeg.h"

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
};

struct Source {
    std::vector<fake::ScriptedFrame> frames;
    int32_t first = 0;
};

Output Convert(const Source& source, int32_t width, int32_t height, int threads,
               int64_t failAt = -1, int32_t cancelAfter = INT32_MIN) {
    fake::ScriptedReader reader;
    reader.frames = source.frames;
    reader.first = source.first;
    reader.sharedBuffer = true;
    fake::RecordingWriter writer;
    writer.failAt = failAt;
    std::atomic<bool> cancel{false};
    reader.afterRead = [&](int32_t n) {
        if (n == cancelAfter)
            cancel = true;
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
    return out;
}

// Frames of several kinds: colour, gray, another size, cut short (decodes with
// a warning), no JPEG at all (kept at full size), and numbers without a frame.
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
        if (width > 2048) {
            EXPECT_EQ(sequential.result.counters.fullSize, 5u);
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

}  // namespace
