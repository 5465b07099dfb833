/*
 * Renders a moving scene into one raster that is reused for every picture, then compresses it with
 * TurboJPEG's tjCompress2. The encoder handle and the raster are made in the constructor and
 * shared by every Jpeg call, so one instance serves one caller at a time. Each picture depends
 * only on the size, colour, quality and index, which is why the same arguments give the same
 * bytes.
 */
#include "tools/samples/SyntheticJpeg.h"

#include <turbojpeg.h>

#include <cstddef>

namespace {

// A small integer hash: the grain, the same on every run.
uint32_t Grain(uint32_t x, uint32_t y, uint32_t frame) {
    // The three coordinates are mixed with multiplies and xor-shifts; Jpeg keeps only the low
    // three bits.
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ frame * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

unsigned char Clamp(int v) {
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

SyntheticPictures::SyntheticPictures(int width, int height, bool colour, int quality)
    : width_(width),
      height_(height),
      colour_(colour),
      quality_(quality),
      encoder_(tjInitCompress()),
      raster_(static_cast<size_t>(width) * static_cast<size_t>(height) * (colour ? 3u : 1u)) {}

SyntheticPictures::~SyntheticPictures() {
    if (encoder_ != nullptr)
        tjDestroy(encoder_);
}

std::vector<unsigned char> SyntheticPictures::Jpeg(int64_t index) {
    // A failed tjInitCompress or a non-positive size yields an empty result, which
    // WriteSampleSource reports as an encoding failure.
    if (encoder_ == nullptr || width_ < 1 || height_ < 1)
        return {};
    const auto frame = static_cast<uint32_t>(index);
    // The band slides 7 pixels per frame and repeats after 997 frames. For example, index 1000
    // gives a shift of 21.
    const int shift = static_cast<int>(index % 997) * 7;
    const int channels = colour_ ? 3 : 1;
    unsigned char* pixel = raster_.data();
    for (int y = 0; y < height_; ++y) {
        // The sky runs from 60 at the top to 199 at the bottom row for any height of at least 140.
        const int sky = 60 + 140 * y / height_;
        for (int x = 0; x < width_; ++x) {
            // Two rails, a band sliding with the frame number, grain.
            const int rx = (x * 8) / width_;
            const bool rail = rx == 2 || rx == 5;
            const bool band = ((x + y + shift) / 64) % 9 == 0;
            // The low three bits minus 4 put the grain in the range -4 to 3.
            const int grain =
                static_cast<int>(Grain(static_cast<uint32_t>(x), static_cast<uint32_t>(y), frame) &
                                 7u) -
                4;
            int r = sky + grain, g = sky + 20 + grain, b = 200 - sky / 2 + grain;
            if (rail) {
                r = g = b = 230 + grain;
            } else if (band) {
                r = 200 + grain;
                g = 90 + grain;
                b = 40 + grain;
            }
            if (colour_) {
                pixel[0] = Clamp(r);
                pixel[1] = Clamp(g);
                pixel[2] = Clamp(b);
            } else {
                // The weights sum to 256, so the shift by 8 gives a weighted average of the three
                // channels.
                pixel[0] = Clamp((r * 77 + g * 150 + b * 29) >> 8);
            }
            pixel += channels;
        }
    }
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // A pitch of 0 means rows are packed tightly at width times channels, which matches how the
    // raster was filled.
    const int result =
        tjCompress2(encoder_, raster_.data(), width_, 0, height_, colour_ ? TJPF_RGB : TJPF_GRAY,
                    &jpeg, &jpegSize, colour_ ? TJSAMP_420 : TJSAMP_GRAY, quality_, 0);
    std::vector<unsigned char> out;
    if (result == 0 && jpeg != nullptr)
        out.assign(jpeg, jpeg + jpegSize);
    // The bytes have already been copied out, so the library's buffer can be freed on both paths.
    tjFree(jpeg);
    return out;
}
