#include "engine/JpegHalving.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <memory>

namespace {

// Owners for what TurboJPEG and the C library hand out.
struct TjHandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

struct TjBufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferFree>;

struct RasterFree {
    void operator()(unsigned char* raster) const { std::free(raster); }
};
using Raster = std::unique_ptr<unsigned char, RasterFree>;

// TurboJPEG's scaled size for the factor 1/2: (size + 1) / 2.
int64_t HalfOf(int64_t size) {
    return (size * 1 + 2 - 1) / 2;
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

bool CompressGrayJpeg(const unsigned char* raster, int32_t width, int32_t height, int32_t quality,
                      unsigned char** jpeg, unsigned long* jpegSize) {
    TjHandle compressor(tjInitCompress());
    return CompressWith(compressor.get(), raster, width, height, quality, jpeg, jpegSize);
}

HalveOutcome HalveJpeg(TrackImageJPG_* image, int32_t width, int32_t height,
                       unsigned char** halfJpeg) {
    TjHandle decompressor(tjInitDecompress());
    if (!decompressor)
        return HalveOutcome::Failed;
    TjHandle compressor(tjInitCompress());
    return HalveWith(decompressor.get(), compressor.get(), image, width, height, halfJpeg);
}

JpegHalver::JpegHalver() : decompressor_(tjInitDecompress()), compressor_(tjInitCompress()) {}

JpegHalver::~JpegHalver() {
    if (decompressor_ != nullptr)
        tjDestroy(decompressor_);
    if (compressor_ != nullptr)
        tjDestroy(compressor_);
}

HalveOutcome JpegHalver::Halve(TrackImageJPG_* image, int32_t width, int32_t height,
                               unsigned char** halfJpeg) {
    return HalveWith(decompressor_, compressor_, image, width, height, halfJpeg);
}
