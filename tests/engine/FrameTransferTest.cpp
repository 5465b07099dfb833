/*
 * Tests how one source frame becomes a saved record: BuildImageRecord's field-by-field
 * translation, and TransferFrame's choice to save, skip or count a frame, to keep the reader's
 * JPEG or store a half-size one, and to report a failed write. FrameRun drives TransferFrame over
 * a scripted reader into a recording writer, reusing one SourceFrame and one FrameCounters, so
 * counts add up across its calls. The last test repeats frames many times and checks that neither
 * the heap nor the mapped memory grows.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "engine/FrameTransfer.h"
#include "support/FrameScriptReader.h"
#include "support/RecordingWriter.h"
#include "support/TestJpeg.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using testjpeg::Bytes;

// memset zeroes every byte, padding included, so the whole-record memcmp below compares only field
// values and never stray padding.
TrackImageJPG_ Cleared() {
    TrackImageJPG_ image;
    std::memset(&image, 0, sizeof image);
    return image;
}

// Every byte of the record, for each translation that is not a plain copy.
TEST(BuildImageRecordTest, FieldTranslations) {
    // The record must carry this very address and size: expected sets jpegData to the same
    // pointer, so a copy of the bytes would fail the comparison.
    static const unsigned char jpeg[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        std::function<void(SourceFrame&)> source;
        std::function<void(TrackImageJPG_&)> expected;  // on top of the common values
    };
    // Each case first changes the source frame, then lists what differs from the common expected
    // record. The integer cases keep the low bits: 70000 − 65536 = 4464 for the 16-bit shortB, and
    // 2^32 + 5 leaves 5 in the 32-bit intD.
    const Case cases[] = {
        {"plain values", [](SourceFrame&) {}, [](TrackImageJPG_&) {}},
        {"textA of 29 characters",
         [](SourceFrame& f) { std::memcpy(f.texts.textA, "abcdefghijklmnopqrstuvwxyz012", 30); },
         [](TrackImageJPG_& r) { std::memcpy(r.textA, "abcdefghijklmnopqrstuvwxyz012", 30); }},
        {"textA of 30 characters without a zero is cut to 29",
         [](SourceFrame& f) { std::memset(f.texts.textA, 'x', 30); },
         [](TrackImageJPG_& r) { std::memset(r.textA, 'x', 29); }},
        {"empty textA", [](SourceFrame& f) { f.texts.textA[5] = 'z'; }, [](TrackImageJPG_&) {}},
        {"bytes after the zero of textA stay 0",
         [](SourceFrame& f) { std::memcpy(f.texts.textA, "ab\0junk", 7); },
         [](TrackImageJPG_& r) { std::memcpy(r.textA, "ab", 2); }},
        {"textB of 3 characters", [](SourceFrame& f) { std::memcpy(f.texts.textB, "abc", 3); },
         [](TrackImageJPG_& r) { std::memcpy(r.textB, "abc", 3); }},
        {"textB of 25 characters: the first 20, no terminator",
         [](SourceFrame& f) { std::memcpy(f.texts.textB, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25); },
         [](TrackImageJPG_& r) { std::memcpy(r.textB, "ABCDEFGHIJKLMNOPQRST", 20); }},
        {"textB copied raw past a zero",
         [](SourceFrame& f) {
             // Twenty bytes with zeros inside: a string copy would stop after "a", so matching the
             // final 'z' shows textB is copied as raw bytes.
             std::memcpy(f.texts.textB, "a\0b\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0z", 20);
         },
         [](TrackImageJPG_& r) {
             std::memcpy(r.textB, "a\0b\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0z", 20);
         }},
        {"intB 70000 gives 4464", [](SourceFrame& f) { f.ints.intB = 70000; },
         [](TrackImageJPG_& r) { r.shortB = 4464; }},
        {"intB -1 gives 0xFFFF", [](SourceFrame& f) { f.ints.intB = -1; },
         [](TrackImageJPG_& r) { r.shortB = 0xFFFF; }},
        {"intC -2 gives 0xFFFE", [](SourceFrame& f) { f.ints.intC = -2; },
         [](TrackImageJPG_& r) { r.shortC = 0xFFFE; }},
        {"longD 2^32 + 5 gives 5", [](SourceFrame& f) { f.ints.longD = (int64_t{1} << 32) + 5; },
         [](TrackImageJPG_& r) { r.intD = 5; }},
        {"longD -1 gives 0xFFFFFFFF", [](SourceFrame& f) { f.ints.longD = -1; },
         [](TrackImageJPG_& r) { r.intD = 0xFFFFFFFF; }},
        {"charC is the first byte of textC",
         [](SourceFrame& f) { std::memcpy(f.texts.textC, "QRS", 3); },
         [](TrackImageJPG_& r) { r.charC = 'Q'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceFrame frame;
        frame.Reset();
        // unsetA1 is filled with 0xEE and realP is set, yet expected holds neither, so the record
        // must take nothing from them.
        std::memset(frame.unsetA1, 0xEE, sizeof frame.unsetA1);
        frame.ints.intA = -123456;
        frame.texts.byteA = 0xA1;
        frame.texts.byteB = 0xB2;
        frame.texts.byteC = 0xC3;
        frame.reals.realP = 1.5;
        frame.jpegData = jpeg;
        frame.jpegSize = sizeof jpeg;
        c.source(frame);

        // expected starts at all zeros: any field the translation does not set must stay zero in
        // the built record.
        TrackImageJPG_ expected = Cleared();
        expected.jpegData = jpeg;
        expected.jpegSize = sizeof jpeg;
        expected.intA = -123456;
        expected.byteA = 0xA1;
        expected.byteB = 0xB2;
        expected.byteC = 0xC3;
        c.expected(expected);

        TrackImageJPG_ image = Cleared();
        BuildImageRecord(&frame, &image);
        EXPECT_EQ(std::memcmp(&image, &expected, sizeof image), 0);
        // The padding field unused46 must also be zero, on top of the full comparison above.
        EXPECT_EQ(image.unused46[0] | image.unused46[1], 0);
    }
}

// Holds one reader, one writer, the counters and each frame's result, so a test can check all of
// them after a run.
struct FrameRun {
    fake::FrameScriptReader reader;
    fake::RecordingWriter writer;
    FrameCounters counters;
    std::vector<FrameResult> results;

    // Frame numbers start at reader.first, one call per scripted frame. The single SourceFrame is
    // shared, so only the reset before each read keeps one frame's values out of the next.
    void All(int32_t width, int32_t height) {
        SourceFrame frame;
        for (size_t i = 0; i < reader.frames.size(); ++i) {
            results.push_back(TransferFrame(&reader, &writer,
                                            reader.first + static_cast<int32_t>(i), width, height,
                                            frame, counters));
        }
    }
};

// Only ReadFrame result 1 saves; every frame record is reset before its read,
// so nothing of one frame reaches the next.
TEST(TransferFrameTest, OnlyResultOneSaves) {
    const Bytes jpeg = testjpeg::Make(64, 48, TJSAMP_420);
    FrameRun run;
    run.reader.first = 100;
    // Only result 1 saves, so 3 are saved. Result 0 is the one skip; 2, -1 and 3 make 3
    // unreadable.
    for (int result : {1, 0, 2, 1, -1, 3, 1}) {
        // The hook writes textA only while intA is still 0, then sets 9. After the reset, each
        // read sees 0 again.
        run.reader.frames.push_back({result, jpeg, [](SourceFrame& f) {
                                         if (f.ints.intA == 0)
                                             std::memcpy(f.texts.textA, "first", 6);
                                         f.ints.intA = 9;
                                     }});
    }
    run.All(640, 480);
    using R = FrameResult;
    EXPECT_EQ(run.results, (std::vector<R>{R::Saved, R::Skipped, R::Skipped, R::Saved, R::Skipped,
                                           R::Skipped, R::Saved}));
    EXPECT_EQ(run.reader.reads, (std::vector<int32_t>{100, 101, 102, 103, 104, 105, 106}));
    EXPECT_TRUE(run.reader.framesWereReset);
    EXPECT_EQ(run.counters.saved, 3u);
    // No frame of that number (0) apart from one that could not be read.
    EXPECT_EQ(run.counters.skipped, 1u);
    EXPECT_EQ(run.counters.unreadable, 3u);
    ASSERT_EQ(run.writer.saved.size(), 3u);
    for (const fake::SavedImage& s : run.writer.saved) {
        EXPECT_STREQ(s.record.textA, "first");
        EXPECT_EQ(s.jpeg, jpeg);
    }
}

// Width 2048 stores the reader's bytes as they are; above it the image is
// the half-size gray JPEG, and nothing else of the record changes.
TEST(TransferFrameTest, PassThroughAndHalvedRecords) {
    struct Case {
        int width, height, halfWidth, halfHeight;
    };
    // Odd sizes round up when halved: 2049 x 1537 gives 1025 x 769; 4096 x 1536 gives 2048 x 768.
    const Case cases[] = {{2049, 1537, 1025, 769}, {4096, 1536, 2048, 768}};
    const auto values = [](SourceFrame& f) {
        f.ints.intA = 5;
        f.ints.intB = 70000;
        f.ints.intC = -1;
        f.ints.longD = (int64_t{1} << 32) + 5;
        std::memcpy(f.texts.textA, "frame text", 11);
        std::memcpy(f.texts.textB, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25);
        f.texts.byteA = 1;
        f.texts.textC[0] = 'c';
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width));
        const Bytes jpeg = testjpeg::Make(c.width, c.height, TJSAMP_420);

        FrameRun kept;
        kept.reader.frames.push_back({1, jpeg, values});
        // Job width 2048 means pass-through: the record keeps the reader's own buffer address, and
        // the saved bytes equal the input.
        kept.All(2048, c.height);
        ASSERT_EQ(kept.writer.saved.size(), 1u);
        const TrackImageJPG_& same = kept.writer.saved[0].record;
        EXPECT_EQ(same.jpegData, kept.reader.frames[0].jpeg.data());
        EXPECT_EQ(same.jpegSize, jpeg.size());
        EXPECT_EQ(kept.writer.saved[0].jpeg, jpeg);

        FrameRun halved;
        halved.reader.frames.push_back({1, jpeg, values});
        // A job width above 2048 makes TransferFrame halve the image, giving a gray JPEG in a
        // buffer of its own.
        halved.All(c.width, c.height);
        ASSERT_EQ(halved.writer.saved.size(), 1u);
        const fake::SavedImage& half = halved.writer.saved[0];
        const testjpeg::Info info = testjpeg::Header(half.jpeg.data(), half.jpeg.size());
        EXPECT_EQ(info.width, c.halfWidth);
        EXPECT_EQ(info.height, c.halfHeight);
        EXPECT_EQ(info.subsamp, TJSAMP_GRAY);
        EXPECT_NE(half.record.jpegData, halved.reader.frames[0].jpeg.data());
        EXPECT_EQ(half.record.jpegSize, half.jpeg.size());
        // Bytes 0x08 to 0x4b: every field but jpegData and jpegSize.
        const auto* a = reinterpret_cast<const unsigned char*>(&same);
        const auto* b = reinterpret_cast<const unsigned char*>(&half.record);
        // Starts at byte 8 to skip jpegData, and stops at jpegSize, so every other field must
        // match the pass-through record.
        EXPECT_EQ(std::memcmp(a + 8, b + 8, offsetof(TrackImageJPG_, jpegSize) - 8), 0);
        EXPECT_EQ(halved.counters.fullSize + halved.counters.damaged, 0u);
    }
}

// A frame that cannot be halved is stored with its source JPEG and counted;
// one that decodes with a warning is halved and counted as damaged.
TEST(TransferFrameTest, FallbacksAreSavedAndCounted) {
    // good halves to 1050 wide. junk cannot be decoded, so it is stored as read, with the reader's
    // pointer, and counted full size. cut decodes with a warning, so it is halved but counted as
    // damaged.
    const Bytes good = testjpeg::Make(2100, 600, TJSAMP_444);
    const Bytes junk(4000, 0x33);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    FrameRun run;
    run.reader.frames = {{1, junk, {}}, {1, cut, {}}, {1, good, {}}};
    run.All(2100, 600);
    ASSERT_EQ(run.writer.saved.size(), 3u);
    EXPECT_EQ(run.writer.saved[0].jpeg, junk);
    EXPECT_EQ(run.writer.saved[0].record.jpegData, run.reader.frames[0].jpeg.data());
    for (size_t i : {size_t{1}, size_t{2}}) {
        const Bytes& saved = run.writer.saved[i].jpeg;
        EXPECT_EQ(testjpeg::Header(saved.data(), saved.size()).width, 1050);
    }
    EXPECT_EQ(run.counters.saved, 3u);
    EXPECT_EQ(run.counters.fullSize, 1u);
    EXPECT_EQ(run.counters.damaged, 1u);
}

TEST(TransferFrameTest, WriteFailureStopsTheCount) {
    const Bytes jpeg = testjpeg::Make(2100, 64, TJSAMP_420);
    for (int width : {640, 2100}) {
        FrameRun run;
        // failAt 1 makes the second save fail. Under both job widths that frame reports
        // WriteFailed and saved stays at 1.
        run.writer.failAt = 1;
        run.reader.frames = {{1, jpeg, {}}, {1, jpeg, {}}};
        run.All(width, 64);
        EXPECT_EQ(run.results,
                  (std::vector<FrameResult>{FrameResult::Saved, FrameResult::WriteFailed}));
        EXPECT_EQ(run.counters.saved, 1u);
    }
}

// Under AddressSanitizer the sanitizer's own allocator serves malloc, so its byte count is used.
// Otherwise glibc's mallinfo2 gives in-use arena bytes (uordblks) plus mmapped block bytes
// (hblkhd).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Mapped bytes of the whole process: the first field of /proc/self/statm.
size_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    // The first statm field is the total program size in pages; multiplying by the page size gives
    // bytes.
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Every half-size buffer and raster made for one frame is released with it,
// and those that a halver keeps are reused: memory does not grow with the
// frames either way.
TEST(TransferFrameTest, MemoryDoesNotGrowWithFrames) {
    const Bytes jpeg = testjpeg::Make(2400, 200, TJSAMP_420);
    const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    const Bytes smaller = testjpeg::Make(1999, 150, TJSAMP_GRAY);
    const Bytes junk(3000, 0x11);
    fake::FrameScriptReader reader;
    reader.frames = {{1, jpeg, {}}, {1, cut, {}}, {1, junk, {}}, {0, {}, {}}, {1, smaller, {}}};
    // Reports success by returning jpegSize and stores nothing, so any growth measured comes from
    // TransferFrame rather than the writer.
    struct NullWriter final : WlomfFile {
        int SetFileHead(const UniversalTrackInfo_Ex*) override { return 1; }
        int64_t SaveImage(const TrackImageJPG_* image) override { return image->jpegSize; }
        const UniversalTrackInfo_Ex* GetFileHead() override { return nullptr; }
        void Discard() override {}
        int Final() override { return 1; }
    } writer;
    SourceFrame frame;
    FrameCounters counters;
    JpegHalver halver(size_t{40} << 20);
    // The first pass passes no halver, so each frame halves on its own; the second reuses one
    // halver with a 40 MiB figure, whose buffers must be reused, not grown.
    for (JpegHalver* kept : {static_cast<JpegHalver*>(nullptr), &halver}) {
        SCOPED_TRACE(kept != nullptr ? "kept halver" : "one halving per frame");
        auto frames = [&](int count) {
            for (int i = 0; i < count; ++i)
                TransferFrame(&reader, &writer, i % 5, 2400, 200, frame, counters, kept);
        };
        // Counters start again each pass: 20 + 400 calls is 84 of each kind, and the result-0 kind
        // never saves, giving 4 × 84 = 336.
        counters = {};
        // The first 20 frames are a warm-up, so one-time allocations and a kept halver's buffers
        // are already in the baseline before measuring.
        frames(20);
        const size_t heap = HeapInUse(), mapped = MappedBytes();
        frames(400);
        // After 400 more frames, the heap may grow by at most 64 KiB and the mapped memory by at
        // most 1 MiB.
        EXPECT_LT(HeapInUse(), heap + 64 * 1024) << heap << " -> " << HeapInUse();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(MappedBytes(), mapped + 1024 * 1024) << mapped << " -> " << MappedBytes();
#else
        (void)mapped;  // the sanitizers map memory of their own as they go
#endif
        EXPECT_EQ(counters.saved, 336u);
    }
}

}  // namespace
