#include "engine/HalvingPool.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/JpegHalving.h"
#include "support/TestJpeg.h"

namespace {

using testjpeg::Bytes;

constexpr int32_t kWidth = 2200, kHeight = 600;

TrackImageJPG_ RecordFor(const Bytes& jpeg, int32_t tag) {
    TrackImageJPG_ record{};
    record.jpegData = jpeg.empty() ? nullptr : jpeg.data();
    record.jpegSize = static_cast<uint32_t>(jpeg.size());
    record.intA = tag;
    return record;
}

// What one frame came back with.
struct Finished {
    int64_t before = 0, counter = 0;
    bool empty = false;
    int32_t tag = 0;
    HalveOutcome outcome = HalveOutcome::Failed;
    Bytes jpeg;  // the bytes the record points at
};

Finished Take(const HalvingFrame& frame) {
    Finished f{frame.before, frame.counter, frame.empty, frame.record.intA, frame.outcome, {}};
    if (!frame.empty && frame.record.jpegData != nullptr) {
        const unsigned char* data = frame.half != nullptr ? frame.half : frame.record.jpegData;
        f.jpeg.assign(data, data + frame.record.jpegSize);
    }
    return f;
}

// Frames of several costs (so that the threads finish them out of order),
// frames that cannot be halved, and places without a frame.
struct Input {
    Bytes jpeg;
    bool empty;
};

std::vector<Input> MixedInput() {
    const Bytes wide = testjpeg::Make(kWidth, kHeight, TJSAMP_420);
    const Bytes small = testjpeg::Make(300, 40, TJSAMP_GRAY);
    const Bytes progressive = testjpeg::Make(2049, 333, TJSAMP_444, 90, TJFLAG_PROGRESSIVE);
    const Bytes cut(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(wide.size() / 3));
    const Bytes junk(3000, 0x42);
    std::vector<Input> input;
    for (int i = 0; i < 4; ++i) {
        for (const Bytes* jpeg : {&wide, &small, &progressive, &cut, &junk})
            input.push_back({*jpeg, false});
        input.push_back({{}, true});
        input.push_back({{}, false});  // a frame without image bytes
    }
    return input;
}

// A reader that holds each frame's JPEG in a block of its own, as ZovaReader
// does, and hands the block over when asked.
class TradingReader final : public IRlomfFile {
  public:
    TrackImageJPG_ Read(const Bytes& jpeg, int32_t tag) {
        block_.assign(jpeg.begin(), jpeg.end());
        taken_ = false;
        TrackImageJPG_ record = RecordFor(jpeg, tag);
        record.jpegData = jpeg.empty() ? nullptr : block_.data();
        return record;
    }
    // What the next read would do to the memory the reader holds now.
    void Overwrite() { std::fill(block_.begin(), block_.end(), 0); }
    int TakeFrameBytes(std::vector<unsigned char>& buffer) override {
        if (taken_)
            return 0;
        block_.swap(buffer);
        taken_ = true;
        return 1;
    }
    int OpenFile(const char*, const char*, int) override { return 1; }
    const SourceFileHead* GetHead() override { return nullptr; }
    int GetFrameRange(FrameRange*) override { return 1; }
    int ReadFrame(SourceFrame*, int) override { return 0; }
    int CloseFile() override { return 1; }
    void Release() override {}

  private:
    std::vector<unsigned char> block_;
    bool taken_ = true;
};

// Every frame comes back once, in the order it went in, with the bytes one
// thread halving them one after another gives, however many threads halve
// them. The reader's bytes may change as soon as a frame is added, whether
// the pool copied them or took the reader's block over.
TEST(HalvingPoolTest, FramesComeBackOnceInOrderWithTheBytesOfOneThread) {
    const std::vector<Input> input = MixedInput();
    std::vector<Finished> expected;
    JpegHalver halver;
    for (size_t i = 0; i < input.size(); ++i) {
        Finished f;
        f.before = static_cast<int64_t>(i);
        f.counter = static_cast<int64_t>(i) + 1;
        f.empty = input[i].empty;
        f.tag = input[i].empty ? 0 : static_cast<int32_t>(i);
        if (!f.empty) {
            TrackImageJPG_ record = RecordFor(input[i].jpeg, f.tag);
            const unsigned char* half = nullptr;
            f.outcome = halver.Halve(&record, kWidth, kHeight, &half);
            const unsigned char* data = half != nullptr ? half : record.jpegData;
            if (data != nullptr)
                f.jpeg.assign(data, data + record.jpegSize);
        }
        expected.push_back(std::move(f));
    }
    ASSERT_EQ(expected[0].outcome, HalveOutcome::Halved);
    ASSERT_EQ(expected[3].outcome, HalveOutcome::HalvedDamaged);
    ASSERT_EQ(expected[4].outcome, HalveOutcome::Failed);

    for (const auto& [threads, trading] : {std::pair{1, false},
                                           {2, false},
                                           {3, false},
                                           {5, false},
                                           {1, true},
                                           {2, true},
                                           {3, true}}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + (trading ? ", trading" : ""));
        std::vector<Finished> got;
        TradingReader tradingReader;
        {
            HalvingPool pool(threads, kWidth, kHeight,
                             [&got](HalvingFrame& frame) { got.push_back(Take(frame)); });
            ASSERT_EQ(pool.Threads(), static_cast<size_t>(threads));
            for (size_t i = 0; i < input.size(); ++i) {
                const auto before = static_cast<int64_t>(i);
                if (input[i].empty) {
                    pool.AddEmpty(before, before + 1);
                } else if (trading) {
                    pool.Add(tradingReader.Read(input[i].jpeg, static_cast<int32_t>(i)), before,
                             before + 1, &tradingReader);
                    tradingReader.Overwrite();
                } else {
                    Bytes reader = input[i].jpeg;  // the reader's buffer, reused at once
                    pool.Add(RecordFor(reader, static_cast<int32_t>(i)), before, before + 1);
                    std::fill(reader.begin(), reader.end(), 0);
                }
                pool.FinishReady();
                EXPECT_LE(pool.Waiting(), 2 * pool.Threads());
            }
            pool.FinishAll();
            EXPECT_EQ(pool.Waiting(), 0u);
            EXPECT_EQ(pool.BytesInFlight(), pool.KeptBytes());
        }
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(got[i].before, expected[i].before);
            EXPECT_EQ(got[i].counter, expected[i].counter);
            EXPECT_EQ(got[i].empty, expected[i].empty);
            if (expected[i].empty)
                continue;
            EXPECT_EQ(got[i].tag, expected[i].tag);
            EXPECT_EQ(got[i].outcome, expected[i].outcome);
            EXPECT_TRUE(got[i].jpeg == expected[i].jpeg);
        }
    }
}

// What the pool holds, its kept buffers included, stays within the budget; a
// frame beyond the budget on its own still goes ahead and is halved; a copy
// buffer that a frame needed beyond a quarter of the budget is not kept for
// the frames after it; and what is kept is counted.
TEST(HalvingPoolTest, WhatItHoldsStaysWithinTheBudget) {
    const Bytes medium = testjpeg::Make(kWidth, kHeight, TJSAMP_420);
    const Bytes large = testjpeg::Make(kWidth, kHeight, TJSAMP_444, 100, TJFLAG_PROGRESSIVE);
    const auto sizeOf = [](const Bytes& jpeg) { return static_cast<uint32_t>(jpeg.size()); };
    const int64_t mediumBytes = HalvingBytesInFlight(medium.data(), sizeOf(medium), true);
    const int64_t largeBytes = HalvingBytesInFlight(large.data(), sizeOf(large), true);
    // What it decodes into and the encoded image at most (the raster is kept).
    const HalvingEstimate estimate = EstimateHalving(medium.data(), medium.size());
    EXPECT_EQ(mediumBytes, estimate.decoding + estimate.raster);
    EXPECT_EQ(HalvingBytesInFlight(medium.data(), sizeOf(medium), false),
              estimate.decoding + 2 * estimate.raster);
    EXPECT_EQ(HalvingBytesInFlight(nullptr, 0, true), 0);
    const int64_t budget = 6 * mediumBytes;
    ASSERT_GT(largeBytes, budget);
    ASSERT_GT(static_cast<int64_t>(large.size()), budget / 4);
    ASSERT_LT(static_cast<int64_t>(medium.size()), budget / 4);

    std::vector<HalveOutcome> outcomes;
    size_t mediumCopyBuffer = 0;  // the largest copy buffer a medium frame was given
    HalvingPool pool(
        2, kWidth, kHeight,
        [&](HalvingFrame& frame) {
            outcomes.push_back(frame.outcome);
            if (frame.record.intA == 1)
                mediumCopyBuffer = std::max(mediumCopyBuffer, frame.slot->source.Capacity());
        },
        budget);
    EXPECT_GT(pool.KeptBytes(), 0);  // the threads' rasters
    std::vector<const Bytes*> order(8, &medium);
    for (const Bytes* jpeg : {&large, &medium, &large, &large})
        order.push_back(jpeg);
    order.insert(order.end(), 8, &medium);
    size_t mostWaiting = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        pool.Add(RecordFor(*order[i], order[i] == &medium ? 1 : 2), 0, 0);
        EXPECT_TRUE(pool.BytesInFlight() <= budget || pool.Waiting() == 1) << "frame " << i;
        EXPECT_EQ(outcomes.size() + pool.Waiting(), i + 1);
        mostWaiting = std::max(mostWaiting, pool.Waiting());
    }
    EXPECT_GE(mostWaiting, 3u) << "the budget, not a stricter bound";
    pool.FinishAll();
    ASSERT_EQ(outcomes.size(), order.size());
    for (HalveOutcome outcome : outcomes)
        EXPECT_EQ(outcome, HalveOutcome::Halved);
    EXPECT_LE(mediumCopyBuffer, static_cast<size_t>(budget / 4));
    EXPECT_EQ(pool.BytesInFlight(), pool.KeptBytes());
    EXPECT_LE(pool.KeptBytes(), budget);
}

// A pool that goes away with frames queued and being halved stops its
// threads without passing those frames on.
TEST(HalvingPoolTest, StopsCleanlyWithFramesInFlight) {
    const Bytes wide = testjpeg::Make(kWidth, kHeight, TJSAMP_420);
    for (bool finishSome : {false, true}) {
        SCOPED_TRACE(finishSome);
        size_t finished = 0, finishedBefore = 0;
        {
            HalvingPool pool(2, kWidth, kHeight, [&finished](HalvingFrame&) { ++finished; });
            for (int i = 0; i < 12; ++i) {
                Bytes reader = wide;
                pool.Add(RecordFor(reader, i), i, i + 1);
            }
            EXPECT_EQ(finished, 0u);  // all within the budget
            if (finishSome) {
                pool.FinishReady();  // down to fewer than two frames per thread
                EXPECT_GE(finished, 9u);
            }
            EXPECT_EQ(pool.Waiting() + finished, 12u);
            finishedBefore = finished;
        }
        EXPECT_EQ(finished, finishedBefore);
    }
}

}  // namespace
