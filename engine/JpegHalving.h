// Half-size gray re-encoding of the JPEG images of wide sources, on the
// TurboJPEG API of libjpeg-turbo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "components/Records.h"
#include "engine/FullSizeReason.h"

// Width above which a source's images are stored at half size (strictly
// greater; 2048 itself is kept). One threshold for the header, the frames and
// the size shown in the file list.
inline constexpr int kHalvingWidth = 2048;

inline bool IsHalvedWidth(int width) {
    return width > kHalvingWidth;
}

// A side of the image size written for a source `width` pixels wide: half of
// it, rounded down, when the source's images are halved.
inline int HalvedSize(int width, int size) {
    return IsHalvedWidth(width) ? size / 2 : size;
}

// Owner of a buffer that TurboJPEG allocated (released with tjFree).
struct TjFree {
    void operator()(unsigned char* buffer) const;
};
using TjBuffer = std::unique_ptr<unsigned char, TjFree>;

// How HalveJpeg ended.
enum class HalveOutcome {
    Halved,         // *halfJpeg holds the half-size gray JPEG
    HalvedDamaged,  // the same, from a source that decoded with a warning
    Failed,         // no half-size JPEG; the record is unchanged
};

// Why a halving ended Failed: the frame is kept at full size.
struct HalveFailure {
    FullSizeReason reason = FullSizeReason::NotJpeg;
    // The particulars: TurboJPEG's own words for a header it refused or a
    // decoder or encoder error ("Premature end of JPEG file"), the sizes
    // for a frame refused for its size; empty where the reason says it all.
    std::string detail;
};

// JPEG quality of the half-size images.
inline constexpr int kHalfJpegQuality = 60;

// A frame whose JPEG declares more pixels than this is refused before any
// decoding (a decompression bomb, or garbage in the header).
inline constexpr int64_t kMaxFramePixels = int64_t{16384} * 16384;

// ... or more pixels per byte of JPEG data than this. A sound JPEG needs at
// least a bit or two per 8x8 block, a few hundred pixels per byte at most.
inline constexpr int64_t kMaxPixelsPerJpegByte = 4096;

// A frame whose decoding would hold more memory than this is refused (kept at
// full size). A progressive or multi-scan JPEG keeps every coefficient of the
// image until its last scan: about width x height x components x 2 bytes by
// its sampling factors, 74 MB for a 4096 x 3000 frame at 4:4:4 and 37 MB at
// 4:2:0. One fixed budget for every frame, whatever else is being decoded at
// the time, so that whether a frame is halved depends on the frame alone.
inline constexpr int64_t kMaxDecodeBytes = int64_t{96} << 20;

// What decoding the JPEG at half scale to gray and encoding the result will
// hold at its peak, estimated from its frame and scan headers: the whole
// coefficient buffer when the image comes in several scans, the gray raster,
// a bound for the encoded half-size image and a few rows of samples. -1 when
// the headers cannot be read (no frame header, or no scan after it).
int64_t EstimateHalvingBytes(const unsigned char* jpeg, size_t size);

// The same estimate in its parts: what the decoder allocates for one frame
// (the coefficients of a multi-scan image and its rows of samples) and the
// bytes of the half-size gray raster. The whole is decoding + 2 x raster (the
// raster, and as much again for the encoded image). valid is false when the
// headers cannot be read.
struct HalvingEstimate {
    bool valid = false;
    int64_t decoding = 0;
    int64_t raster = 0;
    int64_t Total() const { return valid ? decoding + 2 * raster : -1; }
};
HalvingEstimate EstimateHalving(const unsigned char* jpeg, size_t size);

// Memory for one of the halving's large buffers (a decoded raster, a copied
// JPEG, a half-size JPEG), kept from frame to frame so that its pages are
// faulted in once and not again for every frame. The pages are mapped
// straight from the system, whatever the allocator's thresholds: a page never
// written is never resident, and Release gives them all back at once.
class HalvingBuffer {
  public:
    HalvingBuffer() = default;
    ~HalvingBuffer() { Release(); }
    HalvingBuffer(const HalvingBuffer&) = delete;
    HalvingBuffer& operator=(const HalvingBuffer&) = delete;

    // At least `size` bytes, whole pages. Growing keeps the contents and the
    // pages already written. False when the system has no memory for it; the
    // buffer is then as it was.
    bool Reserve(size_t size);
    // Gives the pages back.
    void Release();
    // Gives the pages back when the buffer is larger than `keepLimit` bytes:
    // a buffer only that large for one exceptional frame is not kept.
    void ReleaseAbove(size_t keepLimit) {
        if (capacity_ > keepLimit)
            Release();
    }

    unsigned char* Data() const { return data_; }
    size_t Capacity() const { return capacity_; }

  private:
    unsigned char* data_ = nullptr;
    size_t capacity_ = 0;
};

// Whole pages for `size` bytes: what a HalvingBuffer of that size holds once
// written.
size_t PageRounded(size_t size);

// Decodes the record's JPEG at half width and half height straight to gray
// and re-encodes it at quality 60. On success *halfJpeg (null on entry) holds
// the new JPEG, released by the caller with tjFree (a TjBuffer), and the
// record's jpegSize its size; jpegData is left for the caller to point at it.
// On Failed, *halfJpeg stays null and the record is untouched.
//
// The box is taken from the frame's own size (read from its header): for a
// frame of the job's size that is the job's half size, and a smaller frame,
// or one of a job without a height, is still halved by what it really holds.
// A frame wider or higher than the job's size is refused (Failed), and so is
// one whose decoding would hold more than kMaxDecodeBytes. Never throws.
// Makes its own TurboJPEG handles and buffers for the one call; a thread that
// halves frame after frame keeps a JpegHalver instead. On Failed, `failure`
// (when not null) receives why.
HalveOutcome HalveJpeg(TrackImageJPG_* image, int32_t width, int32_t height,
                       unsigned char** halfJpeg, HalveFailure* failure = nullptr);

// Encodes a gray raster (height rows of width bytes) as a gray JPEG. *jpeg is
// null and *jpegSize 0 on entry; TurboJPEG allocates the buffer. True exactly
// when the encoder succeeded; on false *jpeg is null and *jpegSize 0.
bool CompressGrayJpeg(const unsigned char* raster, int32_t width, int32_t height, int32_t quality,
                      unsigned char** jpeg, unsigned long* jpegSize);

// The same halving, with what it needs kept from frame to frame: a
// decompressor, a compressor, and the raster the decoder writes (grown to the
// largest frame). The half-size JPEG is encoded into a HalvingBuffer that the
// caller owns, sized with tjBufSize (no JPEG is larger) and never reallocated
// by TurboJPEG. Not shared between threads.
class JpegHalver {
  public:
    // A raster or own output buffer larger than keepLimit bytes is given
    // back after the frame that needed it (0: nothing is kept).
    explicit JpegHalver(size_t keepLimit = 0);
    ~JpegHalver();
    JpegHalver(const JpegHalver&) = delete;
    JpegHalver& operator=(const JpegHalver&) = delete;

    // HalveJpeg's halving, the half-size JPEG written at the start of `half`
    // (its size in the record's jpegSize) on success. On Failed the record is
    // untouched, what `half` holds means nothing, and `failure` (when not
    // null) says why.
    HalveOutcome Halve(TrackImageJPG_* image, int32_t width, int32_t height, HalvingBuffer& half,
                       HalveFailure* failure = nullptr);

    // The same into a buffer of the halver's own, for a caller that saves
    // each frame before it halves the next: on success *halfJpeg points at
    // the half-size JPEG until the next call; on Failed it is null.
    HalveOutcome Halve(TrackImageJPG_* image, int32_t width, int32_t height,
                       const unsigned char** halfJpeg, HalveFailure* failure = nullptr);

    // The checks Halve makes from the frame's headers before it decodes
    // anything, alone: false, with why in `failure`, for a frame that they
    // keep at full size. A frame that passes them may still end in a
    // decoder or encoder error.
    bool PassesHeaderChecks(const unsigned char* jpeg, uint32_t size, int32_t width, int32_t height,
                            HalveFailure& failure);
    // Gives back the own buffer if it is larger than keepLimit; for after the
    // save of the frame that filled it.
    void ReleaseLargeOutput() { output_.ReleaseAbove(keepLimit_); }

  private:
    struct TjDestroy {
        void operator()(void* handle) const;
    };
    // New handles after a frame that failed: TurboJPEG can leave a handle in
    // the middle of a header it gave up on, refusing every frame after it.
    void RenewHandles();

    const size_t keepLimit_;
    // tjhandles; null when TurboJPEG could not make one
    std::unique_ptr<void, TjDestroy> decompressor_, compressor_;
    HalvingBuffer raster_;
    HalvingBuffer output_;
};
