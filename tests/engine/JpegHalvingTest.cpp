#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

#include "engine/JpegHalving.h"
#include "support/TestJpeg.h"

namespace {

using testjpeg::Bytes;

TrackImageJPG_ RecordFor(const Bytes& jpeg) {
    TrackImageJPG_ image;
    std::memset(&image, 0, sizeof image);
    image.jpegData = jpeg.data();
    image.jpegSize = static_cast<uint32_t>(jpeg.size());
    image.intA = 7;
    return image;
}

struct Halving {
    HalveOutcome outcome;
    TrackImageJPG_ image;
    TjBuffer half;
};

Halving Halve(const Bytes& jpeg, int32_t width, int32_t height) {
    Halving h{HalveOutcome::Failed, RecordFor(jpeg), nullptr};
    unsigned char* half = nullptr;
    h.outcome = HalveJpeg(&h.image, width, height, &half);
    h.half.reset(half);
    return h;
}

std::string Describe(int w, int h, int subsamp) {
    return std::to_string(w) + "x" + std::to_string(h) + " subsamp " + std::to_string(subsamp);
}

// The half-size image is one gray component of (w+1)/2 x (h+1)/2 pixels and
// shows the same picture as the source decoded at half scale to gray.
TEST(JpegHalvingTest, HalfSizeGrayOfTheSamePicture) {
    struct Case {
        int width, height, subsamp, halfWidth, halfHeight;
    };
    const Case cases[] = {
        {2049, 1537, TJSAMP_420, 1025, 769},  {4096, 1536, TJSAMP_444, 2048, 768},
        {2050, 1001, TJSAMP_GRAY, 1025, 501}, {3001, 17, TJSAMP_420, 1501, 9},
        {2049, 1, TJSAMP_444, 1025, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.width, c.height, c.subsamp));
        const Bytes source = testjpeg::Make(c.width, c.height, c.subsamp);
        Halving h = Halve(source, c.width, c.height);
        ASSERT_EQ(h.outcome, HalveOutcome::Halved);
        ASSERT_NE(h.half, nullptr);
        EXPECT_EQ(h.image.jpegData, source.data());  // left for the caller
        EXPECT_EQ(h.image.intA, 7);

        const testjpeg::Info info = testjpeg::Header(h.half.get(), h.image.jpegSize);
        EXPECT_EQ(info.width, c.halfWidth);
        EXPECT_EQ(info.height, c.halfHeight);
        EXPECT_EQ(info.subsamp, TJSAMP_GRAY);
        EXPECT_EQ(info.colorspace, TJCS_GRAY);

        const Bytes expected =
            testjpeg::DecodeGray(source.data(), source.size(), c.halfWidth, c.halfHeight);
        const Bytes got =
            testjpeg::DecodeGray(h.half.get(), h.image.jpegSize, c.halfWidth, c.halfHeight);
        EXPECT_GT(testjpeg::Psnr(expected, got), 30.0);
    }
}

// libjpeg-turbo's own command-line tools, asked for the same thing, give the
// same bytes: an independent check of every argument of the two calls.
TEST(JpegHalvingTest, SameBytesAsDjpegCjpeg) {
    if (std::system("command -v djpeg >/dev/null 2>&1 && command -v cjpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "djpeg/cjpeg not installed (libjpeg-turbo-progs)";
    const auto dir =
        std::filesystem::temp_directory_path() / ("halving-ref-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        int width, height, subsamp;
    };
    const Case cases[] = {
        {2049, 1537, TJSAMP_420}, {2111, 803, TJSAMP_444}, {2500, 999, TJSAMP_GRAY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.width, c.height, c.subsamp));
        const Bytes source = testjpeg::Make(c.width, c.height, c.subsamp);
        const auto in = dir / "in.jpg", out = dir / "out.jpg";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(source.data()),
                   static_cast<std::streamsize>(source.size()));
        const std::string cmd = "djpeg -scale 1/2 -grayscale '" + in.string() +
                                "' | cjpeg -grayscale -quality 60 -dct fast > '" + out.string() +
                                "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream ref(out, std::ios::binary);
        const Bytes expected{std::istreambuf_iterator<char>(ref), std::istreambuf_iterator<char>()};

        Halving h = Halve(source, c.width, c.height);
        ASSERT_EQ(h.outcome, HalveOutcome::Halved);
        EXPECT_EQ(Bytes(h.half.get(), h.half.get() + h.image.jpegSize), expected);
    }
    std::filesystem::remove_all(dir);
}

// A frame smaller than the job's size, and a job without a height, are halved
// by the frame's own size: every byte of the raster is decoded, none guessed.
TEST(JpegHalvingTest, FrameOfAnotherSizeIsHalvedByItsOwnSize) {
    struct Case {
        int frameWidth, frameHeight, jobWidth, jobHeight;
    };
    const Case cases[] = {
        {1000, 700, 4096, 3000},   // smaller frame in a wide job
        {2599, 1199, 2600, 1200},  // a pixel smaller
        {2100, 900, 2100, 0},      // job height unknown
        {2100, 900, 2100, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.frameWidth, c.frameHeight, c.jobHeight));
        const Bytes source = testjpeg::Make(c.frameWidth, c.frameHeight, TJSAMP_420);
        Halving h = Halve(source, c.jobWidth, c.jobHeight);
        ASSERT_EQ(h.outcome, HalveOutcome::Halved);
        const int hw = (c.frameWidth + 1) / 2, hh = (c.frameHeight + 1) / 2;
        const testjpeg::Info info = testjpeg::Header(h.half.get(), h.image.jpegSize);
        EXPECT_EQ(info.width, hw);
        EXPECT_EQ(info.height, hh);
        const Bytes expected = testjpeg::DecodeGray(source.data(), source.size(), hw, hh);
        const Bytes got = testjpeg::DecodeGray(h.half.get(), h.image.jpegSize, hw, hh);
        EXPECT_GT(testjpeg::Psnr(expected, got), 30.0);
    }
}

// Offset of the first marker `code` (0xFFxx) at a segment boundary, or 0.
size_t FindMarker(const Bytes& jpeg, unsigned char code) {
    size_t pos = 2;  // after SOI
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        if (jpeg[pos + 1] == code)
            return pos;
        pos += 2 + (size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
    }
    return 0;
}

// End of the entropy-coded data of the scan whose SOS marker is at `sos`.
size_t ScanEnd(const Bytes& jpeg, size_t sos) {
    size_t pos = sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
    while (pos + 1 < jpeg.size()) {
        const unsigned char next = jpeg[pos + 1];
        if (jpeg[pos] == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
            return pos;
        ++pos;
    }
    return jpeg.size();
}

Bytes Cut(const Bytes& jpeg, size_t size) {
    return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes Flipped(Bytes jpeg, size_t from, size_t step) {
    for (size_t i = from; i < jpeg.size() - 2; i += step)
        jpeg[i] ^= 0x5A;
    return jpeg;
}

// Damaged and hostile frames end in one of the outcomes the caller handles:
// Failed leaves the record untouched and no buffer; a halving from data that
// decoded with a warning is marked damaged and is still a whole, valid JPEG.
TEST(JpegHalvingTest, DamagedFramesEndCleanly) {
    using O = HalveOutcome;
    const Bytes good = testjpeg::Make(2100, 1200, TJSAMP_420);
    const Bytes tiny = testjpeg::Make(64, 64, TJSAMP_420);
    const size_t sos = FindMarker(good, 0xDA);
    ASSERT_GT(sos, 0u);
    std::string notJpeg(5000, '\0');
    for (size_t i = 0; i < notJpeg.size(); ++i)
        notJpeg[i] = "not a JPEG at all "[i % 18];
    Bytes soiThenJunk = {0xFF, 0xD8};
    soiThenJunk.insert(soiThenJunk.end(), notJpeg.begin(), notJpeg.end());

    struct Case {
        const char* name;
        Bytes jpeg;
        std::set<O> allowed;
    };
    const Case cases[] = {
        {"two bytes", Cut(good, 2), {O::Failed}},
        {"header cut short", Cut(good, 20), {O::Failed}},
        {"header cut before the scan", Cut(good, sos), {O::Failed}},
        {"cut just after the scan header", Cut(good, sos + 20), {O::HalvedDamaged}},
        {"cut at half", Cut(good, good.size() / 2), {O::HalvedDamaged}},
        {"cut before the end marker", Cut(good, good.size() - 2), {O::HalvedDamaged}},
        {"flipped bytes in the scan", Flipped(good, sos + 400, 997), {O::Halved, O::HalvedDamaged}},
        {"flipped bytes in the header", Flipped(Cut(good, sos), 10, 7), {O::Failed}},
        {"flipped header, whole scan",
         Flipped(good, 30, 50),
         {O::Failed, O::Halved, O::HalvedDamaged}},
        {"size bomb above the pixel cap", testjpeg::Resized(tiny, 60000, 60000), {O::Failed}},
        {"size bomb for its byte count", testjpeg::Resized(tiny, 12000, 12000), {O::Failed}},
        {"zero width", testjpeg::Resized(tiny, 0, 64), {O::Failed}},
        {"not a JPEG", Bytes(notJpeg.begin(), notJpeg.end()), {O::Failed}},
        {"SOI then junk", soiThenJunk, {O::Failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Halving h = Halve(c.jpeg, 2100, 1200);
        EXPECT_TRUE(c.allowed.count(h.outcome)) << static_cast<int>(h.outcome);
        if (h.outcome == O::Failed) {
            const TrackImageJPG_ before = RecordFor(c.jpeg);
            EXPECT_EQ(std::memcmp(&before, &h.image, sizeof before), 0);
            EXPECT_EQ(h.half, nullptr);
        } else {
            ASSERT_NE(h.half, nullptr);
            const testjpeg::Info info = testjpeg::Header(h.half.get(), h.image.jpegSize);
            EXPECT_EQ(info.subsamp, TJSAMP_GRAY);
            EXPECT_NO_THROW(
                testjpeg::DecodeGray(h.half.get(), h.image.jpegSize, info.width, info.height));
        }
    }

    // No image bytes at all.
    TrackImageJPG_ empty = RecordFor(good);
    empty.jpegSize = 0;
    unsigned char* half = nullptr;
    EXPECT_EQ(HalveJpeg(&empty, 2100, 1200, &half), O::Failed);
    empty.jpegData = nullptr;
    empty.jpegSize = 100;
    EXPECT_EQ(HalveJpeg(&empty, 2100, 1200, &half), O::Failed);
    EXPECT_EQ(half, nullptr);
}

// A progressive JPEG with an endless run of scans is refused instead of
// decoded scan by scan.
TEST(JpegHalvingTest, ProgressiveWithThousandsOfScansIsRefused) {
    const Bytes progressive = testjpeg::Make(64, 64, TJSAMP_GRAY, 90, TJFLAG_PROGRESSIVE);
    const size_t sos = FindMarker(progressive, 0xDA);
    ASSERT_GT(sos, 0u);
    const Bytes scan(progressive.begin() + static_cast<std::ptrdiff_t>(sos),
                     progressive.begin() + static_cast<std::ptrdiff_t>(ScanEnd(progressive, sos)));
    auto withExtraScans = [&](int count) {
        Bytes jpeg(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(sos));
        for (int i = 0; i < count; ++i)
            jpeg.insert(jpeg.end(), scan.begin(), scan.end());
        jpeg.insert(jpeg.end(), progressive.begin() + static_cast<std::ptrdiff_t>(sos),
                    progressive.end());
        return jpeg;
    };
    EXPECT_NE(Halve(withExtraScans(5), 64, 64).outcome, HalveOutcome::Failed);
    EXPECT_EQ(Halve(withExtraScans(2000), 64, 64).outcome, HalveOutcome::Failed);
}

TEST(JpegHalvingTest, CompressGrayJpegFailureLeavesNothing) {
    const unsigned char raster[16] = {};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_FALSE(CompressGrayJpeg(raster, 0, 4, 60, &jpeg, &size));
    EXPECT_EQ(jpeg, nullptr);
    EXPECT_EQ(size, 0u);

    ASSERT_TRUE(CompressGrayJpeg(raster, 4, 4, 60, &jpeg, &size));
    const TjBuffer owned(jpeg);
    const testjpeg::Info info = testjpeg::Header(jpeg, size);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.subsamp, TJSAMP_GRAY);
}

// Handles and buffers kept from frame to frame give the bytes of fresh ones,
// also after a frame that failed or decoded with a warning, and for a frame
// decoded into a raster that a larger frame filled before: the decoder writes
// every byte of the box, so nothing of an earlier frame shows through.
TEST(JpegHalvingTest, KeptHandlesAndBuffersGiveTheSameBytes) {
    const Bytes a = testjpeg::Make(2200, 600, TJSAMP_420);
    const Bytes b = testjpeg::Make(2049, 333, TJSAMP_GRAY);
    const Bytes cut = Cut(a, a.size() / 3);
    const Bytes cutSmall = Cut(testjpeg::Make(2100, 500, TJSAMP_444, 90, 0, 7), 20000);
    const Bytes junk(3000, 0x42);
    // Frames whose header the decoder gives up on part way: they must not
    // spoil the kept handle for the frames after them.
    const Bytes noWidth = testjpeg::Resized(a, 0, 600);
    const Bytes headerCut = Cut(a, 200);
    JpegHalver halver(size_t{64} << 20);
    HalvingBuffer half;
    for (bool ownBuffer : {true, false}) {
        SCOPED_TRACE(ownBuffer ? "the halver's own buffer" : "the caller's buffer");
        for (const Bytes* jpeg :
             {&a, &junk, &b, &cut, &a, &noWidth, &b, &headerCut, &a, &cutSmall, &b, &a}) {
            const Halving fresh = Halve(*jpeg, 2200, 600);
            TrackImageJPG_ image = RecordFor(*jpeg);
            const unsigned char* out = nullptr;
            HalveOutcome outcome = HalveOutcome::Failed;
            if (ownBuffer) {
                outcome = halver.Halve(&image, 2200, 600, &out);
            } else {
                outcome = halver.Halve(&image, 2200, 600, half);
                out = outcome == HalveOutcome::Failed ? nullptr : half.Data();
            }
            EXPECT_EQ(outcome, fresh.outcome);
            ASSERT_EQ(image.jpegSize, fresh.image.jpegSize);
            ASSERT_EQ(out == nullptr, fresh.half == nullptr);
            if (fresh.half) {
                EXPECT_EQ(std::memcmp(out, fresh.half.get(), image.jpegSize), 0);
            }
        }
    }
}

// A kept buffer grows in whole pages and keeps what was written in it; only a
// buffer above the limit is given back.
TEST(JpegHalvingTest, HalvingBufferGrowsKeepingItsBytes) {
    HalvingBuffer buffer;
    EXPECT_EQ(buffer.Data(), nullptr);
    ASSERT_TRUE(buffer.Reserve(5000));
    EXPECT_EQ(buffer.Capacity(), PageRounded(5000));
    EXPECT_EQ(buffer.Capacity() % 4096, 0u);
    for (size_t i = 0; i < 5000; ++i)
        buffer.Data()[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(buffer.Reserve(3 << 20));
    ASSERT_TRUE(buffer.Reserve(100));  // never shrinks
    EXPECT_EQ(buffer.Capacity(), size_t{3} << 20);
    for (size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(buffer.Data()[i], static_cast<unsigned char>(i * 7)) << i;
    EXPECT_EQ(buffer.Data()[(3 << 20) - 1], 0);
    buffer.ReleaseAbove(3 << 20);
    EXPECT_EQ(buffer.Capacity(), size_t{3} << 20);
    buffer.ReleaseAbove(1 << 20);
    EXPECT_EQ(buffer.Capacity(), 0u);
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_FALSE(buffer.Reserve(SIZE_MAX - 10));
}

// What a decoding holds follows its scans and sampling: a progressive image
// keeps all its coefficients (74 MB at 4096 x 3000 4:4:4, half that at
// 4:2:0), a baseline one a raster and a few rows.
TEST(JpegHalvingTest, DecodeEstimateFollowsScansAndSampling) {
    struct Case {
        int subsamp, flags;
        double lowMB, highMB;
    };
    const Case cases[] = {
        {TJSAMP_444, TJFLAG_PROGRESSIVE, 73.7, 82.0},
        {TJSAMP_420, TJFLAG_PROGRESSIVE, 36.9, 45.0},
        {TJSAMP_GRAY, TJFLAG_PROGRESSIVE, 24.5, 32.0},
        {TJSAMP_444, 0, 6.1, 9.0},
        {TJSAMP_420, 0, 6.1, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(4096, 3000, c.subsamp) + (c.flags != 0 ? " progressive" : ""));
        const Bytes jpeg =
            testjpeg::Resized(testjpeg::Make(64, 48, c.subsamp, 90, c.flags), 4096, 3000);
        const double mb = static_cast<double>(EstimateHalvingBytes(jpeg.data(), jpeg.size())) / 1e6;
        EXPECT_GE(mb, c.lowMB);
        EXPECT_LE(mb, c.highMB);
    }
    const Bytes good = testjpeg::Make(64, 48, TJSAMP_420);
    EXPECT_EQ(EstimateHalvingBytes(good.data(), FindMarker(good, 0xDA)), -1);  // no scan
    EXPECT_EQ(EstimateHalvingBytes(good.data(), 2), -1);
}

// Refused before decoding, and so kept at full size: frames larger than their
// source says, and frames whose decoding would hold more than the budget. A
// real progressive 4096 x 3000 frame is still halved.
TEST(JpegHalvingTest, FramesTooLargeOrTooCostlyAreRefused) {
    struct Case {
        const char* name;
        Bytes jpeg;
        int jobWidth, jobHeight;
        HalveOutcome outcome;
    };
    const Bytes bomb = testjpeg::Resized(
        testjpeg::Make(640, 480, TJSAMP_444, 100, TJFLAG_PROGRESSIVE), 16384, 16384);
    ASSERT_GE(bomb.size(), size_t{65536});  // within the pixels-per-byte cap
    const Case cases[] = {
        {"a column wider", testjpeg::Make(2601, 1200, TJSAMP_420), 2600, 1200,
         HalveOutcome::Failed},
        {"a row higher", testjpeg::Make(2600, 1201, TJSAMP_420), 2600, 1200, HalveOutcome::Failed},
        {"progressive, 16384 x 16384 claimed", bomb, 16384, 16384, HalveOutcome::Failed},
        {"progressive 4096 x 3000 4:4:4",
         testjpeg::Make(4096, 3000, TJSAMP_444, 90, TJFLAG_PROGRESSIVE), 4096, 3000,
         HalveOutcome::Halved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Halving h = Halve(c.jpeg, c.jobWidth, c.jobHeight);
        EXPECT_EQ(h.outcome, c.outcome);
        if (c.outcome == HalveOutcome::Failed) {
            EXPECT_EQ(h.half, nullptr);
            EXPECT_EQ(h.image.jpegSize, c.jpeg.size());
        }
    }
}

// Every frame kept at full size says why, the same through HalveJpeg, a
// kept JpegHalver and the header checks alone (for the reasons those can
// tell), with TurboJPEG's own words where the decoder spoke. A frame cut in
// its scans is no failure: it is halved and marked damaged.
TEST(JpegHalvingTest, AFrameKeptAtFullSizeSaysWhy) {
    using R = FullSizeReason;
    const Bytes good = testjpeg::Make(2100, 1200, TJSAMP_420);
    const Bytes tiny = testjpeg::Make(64, 64, TJSAMP_420);
    const size_t sos = FindMarker(good, 0xDA);
    ASSERT_GT(sos, 0u);
    // A component whose quantisation table no segment defines: the headers
    // read, the decoder gives up once it starts.
    Bytes undefinedTable = good;
    const size_t sof = FindMarker(good, 0xC0);
    ASSERT_GT(sof, 0u);
    undefinedTable[sof + 10 + 2] = 3;  // the first component's table
    const Bytes bomb = testjpeg::Resized(
        testjpeg::Make(640, 480, TJSAMP_444, 100, TJFLAG_PROGRESSIVE), 16384, 16384);

    struct Case {
        const char* name;
        Bytes jpeg;
        int jobWidth, jobHeight;
        std::optional<R> reason;  // none: halved (damaged)
        const char* detail;       // a part of the particulars
        bool beforeDecoding;      // the header checks alone tell it
    };
    const Case cases[] = {
        {"junk", Bytes(3000, 0x42), 2100, 1200, R::NotJpeg, "Not a JPEG file", true},
        {"no bytes", Bytes{}, 2100, 1200, R::NotJpeg, "no image bytes", true},
        {"header cut short", Cut(good, 20), 2100, 1200, R::NotJpeg, "", true},
        {"cut before its scan", Cut(good, sos), 2100, 1200, R::NotJpeg, "", true},
        {"a column wider than its source", testjpeg::Make(2101, 1200, TJSAMP_420), 2100, 1200,
         R::LargerThanSource, "2101 x 1200 pixels, the source's images 2100 x 1200", true},
        {"a row higher than its source", testjpeg::Make(2100, 1201, TJSAMP_420), 2100, 1200,
         R::LargerThanSource, "2100 x 1201", true},
        {"more pixels than any frame", testjpeg::Resized(tiny, 60000, 60000), 60000, 60000,
         R::OverBudget, "more than 16384 x 16384", true},
        {"more pixels than its bytes hold", testjpeg::Resized(tiny, 12000, 12000), 12000, 12000,
         R::OverBudget, "more than they can hold", true},
        {"progressive, over the decode budget", bomb, 16384, 16384, R::OverBudget,
         "more than 96 MiB", true},
        {"an undefined table", undefinedTable, 2100, 1200, R::DecoderError,
         "Quantization table 0x03 was not defined", false},
        {"cut in its scans", Cut(good, good.size() / 2), 2100, 1200, std::nullopt, "", false},
    };
    JpegHalver halver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackImageJPG_ image = RecordFor(c.jpeg);
        if (c.jpeg.empty())
            image.jpegData = nullptr;
        unsigned char* half = nullptr;
        HalveFailure failure;
        failure.detail = "not written";
        const HalveOutcome outcome = HalveJpeg(&image, c.jobWidth, c.jobHeight, &half, &failure);
        const TjBuffer owned(half);
        if (!c.reason) {
            EXPECT_EQ(outcome, HalveOutcome::HalvedDamaged);
            EXPECT_EQ(failure.detail, "not written");
        } else {
            ASSERT_EQ(outcome, HalveOutcome::Failed);
            EXPECT_EQ(failure.reason, *c.reason) << FullSizeReasonKey(failure.reason);
            EXPECT_NE(failure.detail.find(c.detail), std::string::npos) << failure.detail;
            if (*c.reason == R::NotJpeg || *c.reason == R::DecoderError) {
                EXPECT_FALSE(failure.detail.empty());
            }
        }

        image = RecordFor(c.jpeg);
        const unsigned char* out = nullptr;
        HalveFailure kept;
        EXPECT_EQ(halver.Halve(&image, c.jobWidth, c.jobHeight, &out, &kept), outcome);
        if (c.reason) {
            EXPECT_EQ(kept.reason, failure.reason);
            EXPECT_EQ(kept.detail, failure.detail);
        }

        HalveFailure checked;
        const bool passes = halver.PassesHeaderChecks(
            c.jpeg.data(), static_cast<uint32_t>(c.jpeg.size()), c.jobWidth, c.jobHeight, checked);
        EXPECT_EQ(passes, !c.beforeDecoding);
        if (c.beforeDecoding) {
            EXPECT_EQ(checked.reason, failure.reason);
            EXPECT_EQ(checked.detail, failure.detail);
        }
    }
}

}  // namespace
