#include "engine/JpegHalving.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

struct RasterFree {
    void operator()(unsigned char* raster) const { std::free(raster); }
};
using Raster = std::unique_ptr<unsigned char, RasterFree>;

// TurboJPEG's scaled size for the factor 1/2: (size + 1) / 2.
int64_t HalfOf(int64_t size) {
    return (size * 1 + 2 - 1) / 2;
}

int64_t DivRoundUp(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// The parts of a JPEG's headers that decide what its decoding holds.
struct JpegLayout {
    unsigned frameMarker = 0;  // SOFn
    int64_t width = 0, height = 0;
    int components = 0;
    int h[10] = {}, v[10] = {};  // sampling factors per component
    int firstScanComponents = 0;
};

// Walks the marker segments from SOI up to the first SOS, as the decoder
// does: bytes between segments are passed over up to the next 0xFF.
bool ReadLayout(const unsigned char* p, size_t size, JpegLayout* layout) {
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t pos = 2;
    for (;;) {
        while (pos < size && p[pos] != 0xFF)
            ++pos;
        while (pos < size && p[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return false;
        const unsigned marker = p[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no segment follows
        if (marker == 0xD8 || marker == 0xD9 || pos + 2 > size)
            return false;
        const size_t length = size_t{p[pos]} << 8 | p[pos + 1];
        if (length < 2 || pos + length > size)
            return false;
        const unsigned char* segment = p + pos + 2;
        const size_t bytes = length - 2;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (layout->frameMarker != 0 || bytes < 6)
                return false;
            layout->frameMarker = marker;
            layout->height = int64_t{segment[1]} << 8 | segment[2];
            layout->width = int64_t{segment[3]} << 8 | segment[4];
            layout->components = segment[5];
            if (layout->components < 1 || layout->components > 10 ||
                bytes < 6 + 3 * size_t(layout->components))
                return false;
            for (int c = 0; c < layout->components; ++c) {
                const unsigned char factors = segment[6 + 3 * c + 1];
                layout->h[c] = factors >> 4;
                layout->v[c] = factors & 15;
                if (layout->h[c] < 1 || layout->h[c] > 4 || layout->v[c] < 1 || layout->v[c] > 4)
                    return false;
            }
        } else if (marker == 0xDA) {
            if (layout->frameMarker == 0 || bytes < 1)
                return false;
            layout->firstScanComponents = segment[0];
            return true;
        }
        pos += length;
    }
}

bool CompressWith(tjhandle compressor, const unsigned char* raster, int32_t width, int32_t height,
                  int32_t quality, unsigned char** jpeg, unsigned long* jpegSize) {
    if (compressor == nullptr)
        return false;
    const int rc = tjCompress2(compressor, raster, width, 0, height, TJPF_GRAY, jpeg, jpegSize,
                               TJSAMP_GRAY, quality, 0);
    if (rc != 0) {
        // TurboJPEG may have allocated the buffer before it failed.
        TjBuffer left(*jpeg);
        *jpeg = nullptr;
        *jpegSize = 0;
        return false;
    }
    return true;
}

HalveOutcome HalveWith(tjhandle decompressor, tjhandle compressor, TrackImageJPG_* image,
                       int32_t width, int32_t height, unsigned char** halfJpeg) {
    if (decompressor == nullptr || image->jpegData == nullptr || image->jpegSize == 0)
        return HalveOutcome::Failed;
    const unsigned long srcSize = image->jpegSize;

    // The frame's own size. A header cut short can report success without
    // setting it, so it starts at 0 and must come back above 0.
    int ownWidth = 0, ownHeight = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor, image->jpegData, srcSize, &ownWidth, &ownHeight, &subsamp,
                            &colorspace) != 0 ||
        ownWidth <= 0 || ownHeight <= 0)
        return HalveOutcome::Failed;
    const int64_t pixels = int64_t{ownWidth} * ownHeight;
    if (pixels > kMaxFramePixels || pixels > static_cast<int64_t>(srcSize) * kMaxPixelsPerJpegByte)
        return HalveOutcome::Failed;
    // Larger than its source says its images are: damage, or a bomb.
    if (ownWidth > width || (height >= 1 && ownHeight > height))
        return HalveOutcome::Failed;
    const int64_t holds = EstimateHalvingBytes(image->jpegData, srcSize);
    if (holds < 0 || holds > kMaxDecodeBytes)
        return HalveOutcome::Failed;

    // The decoder fills exactly the box of the frame's half size. A box made
    // from another size would leave rows or columns of the raster unwritten.
    int64_t boxWidth = HalfOf(width), boxHeight = HalfOf(height);
    if (ownWidth != width || ownHeight != height || height < 1) {
        boxWidth = HalfOf(ownWidth);
        boxHeight = HalfOf(ownHeight);
    }

    // Zeroed, so that no byte of it is ever undefined, whatever the decoder
    // managed to write before a warning.
    Raster raster(static_cast<unsigned char*>(
        std::calloc(static_cast<size_t>(boxWidth), static_cast<size_t>(boxHeight))));
    if (!raster)
        return HalveOutcome::Failed;

    const int w = static_cast<int>(boxWidth), h = static_cast<int>(boxHeight);
    bool damaged = false;
    if (tjDecompress2(decompressor, image->jpegData, srcSize, raster.get(), w, 0, h, TJPF_GRAY,
                      TJFLAG_LIMITSCANS) != 0) {
        if (tjGetErrorCode(decompressor) != TJERR_WARNING)
            return HalveOutcome::Failed;
        damaged = true;  // decoded to the end; missing data came out gray
    }

    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (!CompressWith(compressor, raster.get(), w, h, kHalfJpegQuality, &out, &outSize))
        return HalveOutcome::Failed;
    if (outSize > UINT32_MAX) {
        TjBuffer tooLarge(out);
        return HalveOutcome::Failed;
    }
    *halfJpeg = out;
    image->jpegSize = static_cast<uint32_t>(outSize);
    return damaged ? HalveOutcome::HalvedDamaged : HalveOutcome::Halved;
}

}  // namespace

int64_t EstimateHalvingBytes(const unsigned char* jpeg, size_t size) {
    JpegLayout layout;
    if (jpeg == nullptr || !ReadLayout(jpeg, size, &layout))
        return -1;
    const unsigned m = layout.frameMarker;
    // Only baseline and extended sequential frames whose first scan holds
    // every component are decoded row by row; anything else (progressive,
    // one component per scan, kinds the decoder does not know) is counted
    // with its whole coefficient buffer.
    const bool sequential = m == 0xC0 || m == 0xC1 || m == 0xC9;
    const bool wholeImage = !sequential || layout.firstScanComponents < layout.components;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < layout.components; ++c) {
        maxH = std::max(maxH, layout.h[c]);
        maxV = std::max(maxV, layout.v[c]);
    }
    int64_t coefficients = 0, rows = 0;
    for (int c = 0; c < layout.components; ++c) {
        // Blocks of 8x8 coefficients of 2 bytes each, padded to whole MCUs.
        const int64_t across =
            DivRoundUp(DivRoundUp(layout.width * layout.h[c], int64_t{maxH} * 8), layout.h[c]) *
            layout.h[c];
        const int64_t down =
            DivRoundUp(DivRoundUp(layout.height * layout.v[c], int64_t{maxV} * 8), layout.v[c]) *
            layout.v[c];
        coefficients += across * down * 128;
        rows += across * layout.v[c] * 128 * 4;
    }
    const int64_t raster = HalfOf(layout.width) * HalfOf(layout.height);
    // The raster, and as much again for the encoded half-size image at most.
    return (wholeImage ? coefficients : 0) + rows + 2 * raster;
}

void TjFree::operator()(unsigned char* buffer) const {
    tjFree(buffer);
}

void JpegHalver::TjDestroy::operator()(void* handle) const {
    tjDestroy(handle);
}

bool CompressGrayJpeg(const unsigned char* raster, int32_t width, int32_t height, int32_t quality,
                      unsigned char** jpeg, unsigned long* jpegSize) {
    tjhandle compressor = tjInitCompress();
    const bool compressed =
        CompressWith(compressor, raster, width, height, quality, jpeg, jpegSize);
    if (compressor != nullptr)
        tjDestroy(compressor);
    return compressed;
}

HalveOutcome HalveJpeg(TrackImageJPG_* image, int32_t width, int32_t height,
                       unsigned char** halfJpeg) {
    JpegHalver halver;
    return halver.Halve(image, width, height, halfJpeg);
}

JpegHalver::JpegHalver() : decompressor_(tjInitDecompress()), compressor_(tjInitCompress()) {}

JpegHalver::~JpegHalver() = default;

HalveOutcome JpegHalver::Halve(TrackImageJPG_* image, int32_t width, int32_t height,
                               unsigned char** halfJpeg) {
    try {
        return HalveWith(decompressor_.get(), compressor_.get(), image, width, height, halfJpeg);
    } catch (...) {
        // Nothing is handed out before the last step, which cannot throw.
        return HalveOutcome::Failed;
    }
}
