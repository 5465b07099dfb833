/*
 * Decodes one JPEG frame into packed RGB that fits a box. It reads the header, refuses frames
 * whose pixel count or estimated decoding memory passes the limits, and picks the smallest
 * TurboJPEG scale that still covers the fitted size. It then decodes at that scale and, if that is
 * not already the exact size, area-averages down to it. PictureDecoder holds one decompressor
 * handle and replaces it after each failed frame. FitInBox and AreaDownscale need no handle.
 */
#include "engine/FramePicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <new>

#include "engine/JpegHalving.h"

namespace {

// Pixels are RGB bytes with rows packed and no padding. Both the decode (pitch 0) and
// AreaDownscale's row offsets rely on this.
constexpr int kChannels = 3;

// How the pixels of one side of the output cover the source: output pixel o
// takes `taps` source pixels from first[o], with weight[o * taps + t] each
// (the part of the source pixel it covers, as a share of the output pixel's
// width, so that an output pixel's weights add up to 1).
struct Taps {
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weight;
};

// The tap count, ceil(in/out) + 1, is enough for any output span to touch. For in 5 and out 2 it
// is 4: output 0 covers [0,5) and takes weights 0.4, 0.4, 0.2 from pixels 0 to 2; output 1 starts
// at pixel 2 with 0.2, 0.4, 0.4.
Taps MakeTaps(int inSize, int outSize) {
    // Source pixel i covers [i * outSize, (i + 1) * outSize) and output pixel
    // o covers [o * inSize, (o + 1) * inSize), both in the same units.
    Taps taps;
    taps.taps = (inSize + outSize - 1) / outSize + 1;
    taps.first.resize(static_cast<size_t>(outSize));
    taps.weight.assign(static_cast<size_t>(outSize) * static_cast<size_t>(taps.taps), 0.0f);
    for (int o = 0; o < outSize; ++o) {
        const int64_t start = int64_t{o} * inSize, end = start + inSize;
        const auto first = static_cast<int>(start / outSize);
        taps.first[static_cast<size_t>(o)] = first;
        // Taps past the source's last pixel, or with no overlap, keep the weight 0.
        for (int t = 0; t < taps.taps && (first + t) < inSize; ++t) {
            const int64_t i = first + t;
            const int64_t from = std::max(start, i * outSize);
            const int64_t to = std::min(end, (i + 1) * outSize);
            if (to > from)
                taps.weight[static_cast<size_t>(o) * static_cast<size_t>(taps.taps) +
                            static_cast<size_t>(t)] =
                    static_cast<float>(static_cast<double>(to - from) /
                                       static_cast<double>(inSize));
        }
    }
    return taps;
}

}  // namespace

// A size that is not positive gives 0x0, and a box side below 1 counts as 1. A picture that
// already fits is returned unchanged, never enlarged.
PictureSize FitInBox(int width, int height, int boxWidth, int boxHeight) {
    if (width <= 0 || height <= 0)
        return {0, 0};
    boxWidth = std::max(boxWidth, 1);
    boxHeight = std::max(boxHeight, 1);
    if (width <= boxWidth && height <= boxHeight)
        return {width, height};
    const int64_t w = width, h = height;
    // Rounded to the nearest pixel, never below one.
    if (w * boxHeight >= h * boxWidth) {
        const int64_t fitted = (2 * h * boxWidth + w) / (2 * w);
        return {boxWidth, static_cast<int>(std::max<int64_t>(fitted, 1))};
    }
    const int64_t fitted = (2 * w * boxHeight + h) / (2 * h);
    return {static_cast<int>(std::max<int64_t>(fitted, 1)), boxHeight};
}

// The work is split in two: each needed source row is averaged across into `row` once, then the
// rows are weighted down into `sum` for one output row.
RgbPicture AreaDownscale(const RgbPicture& source, int width, int height) {
    RgbPicture out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * kChannels);
    const Taps across = MakeTaps(source.width, width);
    const Taps down = MakeTaps(source.height, height);
    const auto rowValues = static_cast<size_t>(width) * kChannels;

    // One source row averaged across, kept while the next output row may
    // take it too.
    std::vector<float> row(rowValues);
    std::vector<float> sum(rowValues);
    // rowInRow is the source row `row` now holds, or -1 for none. The output rows run in order and
    // a border source row is shared by neighbours, so that row is reused rather than averaged
    // again.
    int rowInRow = -1;
    auto across1 = [&](int sy) {
        const unsigned char* in =
            source.pixels.data() + static_cast<size_t>(sy) * size_t(source.width) * kChannels;
        const auto taps = static_cast<size_t>(across.taps);
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
            const unsigned char* p = in + static_cast<size_t>(across.first[x]) * kChannels;
            const float* w = &across.weight[x * taps];
            // Near the right edge fewer than `taps` source pixels remain, so the tap loop stops at
            // the row's end.
            const size_t available =
                std::min(taps, static_cast<size_t>(source.width - across.first[x]));
            float r = 0, g = 0, b = 0;
            for (size_t t = 0; t < available; ++t, p += kChannels) {
                r += w[t] * p[0];
                g += w[t] * p[1];
                b += w[t] * p[2];
            }
            row[x * kChannels] = r;
            row[x * kChannels + 1] = g;
            row[x * kChannels + 2] = b;
        }
        rowInRow = sy;
    };
    const auto taps = static_cast<size_t>(down.taps);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const int first = down.first[y];
        for (size_t t = 0; t < taps && first + static_cast<int>(t) < source.height; ++t) {
            const float w = down.weight[y * taps + t];
            // Zero weights, such as trailing taps beyond an output pixel's span, never cause a row
            // to be averaged.
            if (w == 0.0f)
                continue;
            if (first + static_cast<int>(t) != rowInRow)
                across1(first + static_cast<int>(t));
            for (size_t i = 0; i < rowValues; ++i)
                sum[i] += w * row[i];
        }
        unsigned char* o = out.pixels.data() + y * rowValues;
        for (size_t i = 0; i < rowValues; ++i)
            o[i] = static_cast<unsigned char>(std::clamp(sum[i] + 0.5f, 0.0f, 255.0f));
    }
    return out;
}

// tjInitDecompress can give null; DrawWith then fails each frame with "no JPEG decoder".
PictureDecoder::PictureDecoder() : decompressor_(tjInitDecompress()) {}

PictureDecoder::~PictureDecoder() = default;

void PictureDecoder::TjDestroy::operator()(void* handle) const {
    tjDestroy(handle);
}

bool PictureDecoder::Draw(const unsigned char* jpeg, size_t size, int boxWidth, int boxHeight,
                          RgbPicture& out, std::string& error, PictureSize* fullSize) {
    // Any failure, not only a failed header, gets the next frame a new handle.
    if (DrawWith(decompressor_.get(), jpeg, size, boxWidth, boxHeight, out, error, fullSize))
        return true;
    // A header that failed half read leaves TurboJPEG's decompressor unable
    // to read the next one: a failed frame gets a fresh one for the next.
    decompressor_.reset(tjInitDecompress());
    return false;
}

bool PictureDecoder::DrawWith(void* handle, const unsigned char* jpeg, size_t size, int boxWidth,
                              int boxHeight, RgbPicture& out, std::string& error,
                              PictureSize* fullSize) {
    tjhandle decoder = handle;
    if (decoder == nullptr) {
        error = "no JPEG decoder";
        return false;
    }
    if (jpeg == nullptr || size == 0) {
        error = "no JPEG";
        return false;
    }
    const auto bytes = static_cast<unsigned long>(size);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder, jpeg, bytes, &width, &height, &subsamp, &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        error = "not a JPEG the decoder can read";
        return false;
    }
    if (fullSize != nullptr)
        *fullSize = {width, height};

    // The halving's limits, from the headers alone: a bomb costs nothing.
    const int64_t pixels = int64_t{width} * height;
    const int64_t holds = EstimateHalvingBytes(jpeg, size);
    if (pixels > kMaxFramePixels || pixels > static_cast<int64_t>(size) * kMaxPixelsPerJpegByte ||
        holds < 0 || holds > kMaxDecodeBytes) {
        error = "a JPEG of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels whose decoding would take more memory than a frame may";
        return false;
    }

    // The smallest scale that still covers the box.
    const PictureSize target = FitInBox(width, height, boxWidth, boxHeight);
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    int scaledWidth = width, scaledHeight = height;
    // Factors above 1 would enlarge and are skipped. The search starts at full size, so with no
    // smaller factor covering the target the frame is decoded full size.
    for (int i = 0; factors != nullptr && i < factorCount; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        const int w = TJSCALED(width, f), h = TJSCALED(height, f);
        if (w >= target.width && h >= target.height &&
            int64_t{w} * h < int64_t{scaledWidth} * scaledHeight) {
            scaledWidth = w;
            scaledHeight = h;
        }
    }
    // This checks the buffer the chosen scale needs, which differs from the estimate made before.
    if (int64_t{scaledWidth} * scaledHeight * kChannels > kMaxDecodeBytes) {
        error = "a picture of " + std::to_string(scaledWidth) + " x " +
                std::to_string(scaledHeight) + " pixels is more than a frame may take";
        return false;
    }

    RgbPicture decoded;
    // bad_alloc becomes an error string, so a frame without memory fails alone.
    try {
        decoded.pixels.assign(
            static_cast<size_t>(scaledWidth) * static_cast<size_t>(scaledHeight) * kChannels, 0);
    } catch (const std::bad_alloc&) {
        error = "no memory for the picture";
        return false;
    }
    decoded.width = scaledWidth;
    decoded.height = scaledHeight;
    // TJFLAG_LIMITSCANS caps progressive scans. A TJERR_WARNING for damaged data still yields a
    // picture, which is kept.
    if (tjDecompress2(decoder, jpeg, bytes, decoded.pixels.data(), scaledWidth, 0, scaledHeight,
                      TJPF_RGB, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(decoder) != TJERR_WARNING) {
        error = std::string("the JPEG does not decode: ") + tjGetErrorStr2(decoder);
        return false;
    }
    // When the scale hit the target exactly, the decode is used as it is, with no averaging pass.
    if (scaledWidth == target.width && scaledHeight == target.height) {
        out = std::move(decoded);
        return true;
    }
    try {
        out = AreaDownscale(decoded, target.width, target.height);
    } catch (const std::bad_alloc&) {
        error = "no memory for the picture";
        return false;
    }
    return true;
}
