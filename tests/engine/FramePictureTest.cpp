// Drawing a frame to fit a box: the fitted size, area averaging, the scaled
// decode against a full decode, and the halving's limits on what is decoded.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/FramePicture.h"
#include "support/TestJpeg.h"

namespace {

TEST(FramePictureTest, FitKeepsTheAspectAndNeverEnlarges) {
    struct Case {
        int width, height, boxWidth, boxHeight;
        PictureSize fitted;
    };
    const Case cases[] = {
        {4096, 3000, 128, 128, {128, 94}},    // 93.75 rounds up
        {3000, 4096, 128, 128, {94, 128}},    // upright
        {1920, 1080, 256, 256, {256, 144}},   // exact
        {100, 40, 128, 128, {100, 40}},       // smaller: kept
        {128, 128, 128, 128, {128, 128}},     // the box itself
        {10000, 3, 128, 128, {128, 1}},       // never below a pixel
        {4096, 3000, 1000, 500, {683, 500}},  // a window, the height decides
    };
    for (const Case& c : cases) {
        const PictureSize got = FitInBox(c.width, c.height, c.boxWidth, c.boxHeight);
        EXPECT_EQ(got.width, c.fitted.width) << c.width << "x" << c.height;
        EXPECT_EQ(got.height, c.fitted.height) << c.width << "x" << c.height;
    }
}

RgbPicture Gray(int width, int height, const std::vector<int>& values) {
    RgbPicture p;
    p.width = width;
    p.height = height;
    for (const int v : values)
        p.pixels.insert(p.pixels.end(), 3, static_cast<unsigned char>(v));
    return p;
}

std::vector<int> Red(const RgbPicture& p) {
    std::vector<int> values;
    for (size_t i = 0; i < p.pixels.size(); i += 3)
        values.push_back(p.pixels[i]);
    return values;
}

// Each output pixel is the mean of the area it covers, parts of pixels
// weighted by the part covered.
TEST(FramePictureTest, AreaAveragingWeighsWhatEachPixelCovers) {
    // 2 x 2 blocks of a 4 x 2 picture.
    EXPECT_EQ(Red(AreaDownscale(Gray(4, 2, {0, 100, 200, 40, 100, 0, 40, 200}), 2, 1)),
              (std::vector<int>{50, 120}));
    // Three across into two: a third of the middle pixel on each side.
    EXPECT_EQ(Red(AreaDownscale(Gray(3, 1, {0, 90, 255}), 2, 1)),
              (std::vector<int>{30, 200}));  // (2*0 + 90)/3, (90 + 2*255)/3
    // Every ratio keeps a flat picture flat (no weight lost or counted twice).
    for (const int w : {1, 2, 5, 7, 13}) {
        const RgbPicture flat = Gray(13, 11, std::vector<int>(13 * 11, 173));
        const RgbPicture small = AreaDownscale(flat, w, std::max(1, w - 1));
        for (const int v : Red(small))
            ASSERT_EQ(v, 173) << w;
    }
}

// Decoded at a reduced scale and averaged down, a frame looks as a full
// decode averaged down does; the size is the fitted one.
TEST(FramePictureTest, ScaledDecodeMatchesAFullDecode) {
    const testjpeg::Bytes jpeg = testjpeg::Make(2100, 1500, TJSAMP_420, 92);
    PictureDecoder decoder;
    RgbPicture full, small;
    std::string error;
    ASSERT_TRUE(decoder.Draw(jpeg.data(), jpeg.size(), 4000, 4000, full, error)) << error;
    ASSERT_EQ(full.width, 2100);
    PictureSize own;
    ASSERT_TRUE(decoder.Draw(jpeg.data(), jpeg.size(), 300, 300, small, error, &own)) << error;
    EXPECT_EQ(own.width, 2100);
    EXPECT_EQ(own.height, 1500);
    EXPECT_EQ(small.width, 300);
    EXPECT_EQ(small.height, 214);
    const RgbPicture reference = AreaDownscale(full, 300, 214);
    EXPECT_GT(testjpeg::Psnr(small.pixels, reference.pixels), 30.0);
}

// What the halving refuses to decode is refused here too, from the headers: a
// 64 KiB progressive JPEG that claims 16384 x 16384 (whose decoding would
// hold 1.5 GiB of coefficients), sizes beyond the caps, and bytes that are no
// JPEG.
TEST(FramePictureTest, RefusesBombsAndJunkFromTheirHeaders) {
    const testjpeg::Bytes tiny = testjpeg::Make(64, 64, TJSAMP_420);
    const testjpeg::Bytes progressive =
        testjpeg::Make(640, 480, TJSAMP_444, 100, TJFLAG_PROGRESSIVE);
    const struct {
        const char* name;
        testjpeg::Bytes jpeg;
    } cases[] = {
        {"progressive, 16384 x 16384 claimed", testjpeg::Resized(progressive, 16384, 16384)},
        {"beyond the pixels per byte", testjpeg::Resized(tiny, 12000, 12000)},
        {"zero width", testjpeg::Resized(tiny, 0, 64)},
        {"not a JPEG", testjpeg::Bytes(5000, 'x')},
        {"cut short", testjpeg::Bytes(tiny.begin(), tiny.begin() + 20)},
    };
    ASSERT_GE(cases[0].jpeg.size(), size_t{64} << 10);
    PictureDecoder decoder;
    for (const auto& c : cases) {
        RgbPicture out;
        std::string error;
        EXPECT_FALSE(decoder.Draw(c.jpeg.data(), c.jpeg.size(), 128, 128, out, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // A frame cut in its scan still draws, as far as it goes, with the
    // decoder that refused all the above.
    const testjpeg::Bytes whole = testjpeg::Make(640, 480, TJSAMP_420);
    const testjpeg::Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    RgbPicture out;
    std::string error;
    EXPECT_TRUE(decoder.Draw(cut.data(), cut.size(), 64, 64, out, error)) << error;
    EXPECT_EQ(out.width, 64);
}

}  // namespace
