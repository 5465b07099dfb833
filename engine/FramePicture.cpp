#include "engine/FramePicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <new>

#include "engine/JpegHalving.h"

namespace {

constexpr int kChannels = 3;

// One output pixel's share of the source along one side: the source pixels
// it covers and how much of each, in units of 1/`outSize` source pixel (so
// the weights of one output pixel add up to `inSize`).
struct Span {
    int first = 0;
    std::vector<int64_t> weights;
};

std::vector<Span> Spans(int inSize, int outSize) {
    // Source pixel i covers [i * outSize, (i + 1) * outSize) and output pixel
    // o covers [o * inSize, (o + 1) * inSize), both in the same units.
    std::vector<Span> spans(static_cast<size_t>(outSize));
    for (int o = 0; o < outSize; ++o) {
        const int64_t start = int64_t{o} * inSize, end = start + inSize;
        Span& span = spans[static_cast<size_t>(o)];
        span.first = static_cast<int>(start / outSize);
        for (int64_t i = span.first; i * outSize < end; ++i) {
            const int64_t from = std::max(start, i * outSize);
            const int64_t to = std::min(end, (i + 1) * outSize);
            span.weights.push_back(to - from);
        }
    }
    return spans;
}

}  // namespace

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

RgbPicture AreaDownscale(const RgbPicture& source, int width, int height) {
    RgbPicture out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * kChannels);
    const std::vector<Span> across = Spans(source.width, width);
    const std::vector<Span> down = Spans(source.height, height);
    const uint64_t divisor = uint64_t(source.width) * uint64_t(source.height);

    // One source row summed across (at most 255 x source width per value),
    // kept while the next output row may need it too.
    std::vector<uint64_t> row(static_cast<size_t>(width) * kChannels);
    std::vector<uint64_t> sum(row.size());
    int rowInRow = -1;
    for (int y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        const Span& vertical = down[static_cast<size_t>(y)];
        for (size_t k = 0; k < vertical.weights.size(); ++k) {
            const int sy = vertical.first + static_cast<int>(k);
            if (sy != rowInRow) {
                const unsigned char* in = source.pixels.data() + static_cast<size_t>(sy) *
                                                                     size_t(source.width) *
                                                                     kChannels;
                for (int x = 0; x < width; ++x) {
                    const Span& horizontal = across[static_cast<size_t>(x)];
                    uint64_t r = 0, g = 0, b = 0;
                    const unsigned char* p = in + size_t(horizontal.first) * kChannels;
                    for (const int64_t w : horizontal.weights) {
                        r += uint64_t(w) * p[0];
                        g += uint64_t(w) * p[1];
                        b += uint64_t(w) * p[2];
                        p += kChannels;
                    }
                    uint64_t* o = &row[static_cast<size_t>(x) * kChannels];
                    o[0] = r;
                    o[1] = g;
                    o[2] = b;
                }
                rowInRow = sy;
            }
            const auto w = uint64_t(vertical.weights[k]);
            for (size_t i = 0; i < row.size(); ++i)
                sum[i] += w * row[i];
        }
        unsigned char* o =
            out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * kChannels;
        for (size_t i = 0; i < sum.size(); ++i)
            o[i] = static_cast<unsigned char>((sum[i] + divisor / 2) / divisor);
    }
    return out;
}

PictureDecoder::PictureDecoder() : decompressor_(tjInitDecompress()) {}

PictureDecoder::~PictureDecoder() = default;

void PictureDecoder::TjDestroy::operator()(void* handle) const {
    tjDestroy(handle);
}

bool PictureDecoder::Draw(const unsigned char* jpeg, size_t size, int boxWidth, int boxHeight,
                          RgbPicture& out, std::string& error, PictureSize* fullSize) {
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
    if (int64_t{scaledWidth} * scaledHeight * kChannels > kMaxDecodeBytes) {
        error = "a picture of " + std::to_string(scaledWidth) + " x " +
                std::to_string(scaledHeight) + " pixels is more than a frame may take";
        return false;
    }

    RgbPicture decoded;
    try {
        decoded.pixels.assign(
            static_cast<size_t>(scaledWidth) * static_cast<size_t>(scaledHeight) * kChannels, 0);
    } catch (const std::bad_alloc&) {
        error = "no memory for the picture";
        return false;
    }
    decoded.width = scaledWidth;
    decoded.height = scaledHeight;
    if (tjDecompress2(decoder, jpeg, bytes, decoded.pixels.data(), scaledWidth, 0, scaledHeight,
                      TJPF_RGB, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(decoder) != TJERR_WARNING) {
        error = std::string("the JPEG does not decode: ") + tjGetErrorStr2(decoder);
        return false;
    }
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
