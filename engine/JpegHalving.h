// Half-size gray re-encoding of the JPEG images of wide sources, on the
// TurboJPEG API of libjpeg-turbo.
#pragma once

#include <cstdint>

#include "components/Records.h"

// How HalveJpeg ended.
enum class HalveOutcome {
    Halved,         // *halfJpeg holds the half-size gray JPEG
    HalvedDamaged,  // the same, from a source that decoded with a warning
    Failed,         // no half-size JPEG; the record is unchanged
};

// JPEG quality of the half-size images.
inline constexpr int kHalfJpegQuality = 60;

// A frame whose JPEG declares more pixels than this is refused before any
// decoding (a decompression bomb, or garbage in the header).
inline constexpr int64_t kMaxFramePixels = int64_t{16384} * 16384;

// ... or more pixels per byte of JPEG data than this. A sound JPEG needs at
// least a bit or two per 8x8 block, a few hundred pixels per byte at most.
inline constexpr int64_t kMaxPixelsPerJpegByte = 4096;

// Decodes the record's JPEG at half width and half height straight to gray
// and re-encodes it at quality 60. On success *halfJpeg (null on entry) holds
// the new JPEG, released by the caller with tjFree, and the record's jpegSize
// its size; jpegData is left for the caller to point at it. On Failed,
// *halfJpeg stays null and the record is untouched.
//
// The box is taken from the frame's own size (read from its header): for a
// frame of the job's size that is the job's half size, and a frame of another
// size, or a job without a height, is still halved by what it really holds.
HalveOutcome HalveJpeg(TrackImageJPG_* image, int32_t width, int32_t height,
                       unsigned char** halfJpeg);

// Encodes a gray raster (height rows of width bytes) as a gray JPEG. *jpeg is
// null and *jpegSize 0 on entry; TurboJPEG allocates the buffer. True exactly
// when the encoder succeeded; on false *jpeg is null and *jpegSize 0.
bool CompressGrayJpeg(const unsigned char* raster, int32_t width, int32_t height, int32_t quality,
                      unsigned char** jpeg, unsigned long* jpegSize);

// The same halving with a decompressor and a compressor kept for many calls,
// for a thread that halves frame after frame. Not shared between threads.
class JpegHalver {
  public:
    JpegHalver();
    ~JpegHalver();
    JpegHalver(const JpegHalver&) = delete;
    JpegHalver& operator=(const JpegHalver&) = delete;

    HalveOutcome Halve(TrackImageJPG_* image, int32_t width, int32_t height,
                       unsigned char** halfJpeg);

  private:
    void* decompressor_;  // tjhandle; null when TurboJPEG could not make one
    void* compressor_;
};
