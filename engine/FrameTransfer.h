// One frame from the source record to the output image record.
#pragma once

#include <cstdint>

#include "components/OutputWriter.h"
#include "components/Records.h"
#include "components/SourceReader.h"

// Fills the (zero-filled) image record from a source frame: the values, the
// texts, and the source JPEG reference.
void BuildImageRecord(const SourceFrame* frame, TrackImageJPG_* image);

// How HalveJpeg ended.
enum class HalveOutcome {
    Halved,         // *halfJpeg holds the half-size gray JPEG
    HalvedDamaged,  // the same, from a source that decoded with a warning
    Failed,         // no half-size JPEG; the record is unchanged
};

// Decodes the record's JPEG at half width and half height straight to gray
// and re-encodes it at quality 60. On success *halfJpeg (null on entry) holds
// the new JPEG, released by the caller with tjFree, and the record's jpegSize
// its size; jpegData is left for the caller to point at it.
HalveOutcome HalveJpeg(TrackImageJPG_* image, int32_t width, int32_t height,
                       unsigned char** halfJpeg);

// Encodes a gray raster (height rows of width bytes) as a gray JPEG. *jpeg is
// null and *jpegSize 0 on entry; TurboJPEG allocates the buffer. True exactly
// when the encoder succeeded.
bool CompressGrayJpeg(const unsigned char* raster, int32_t width, int32_t height, int32_t quality,
                      unsigned char** jpeg, unsigned long* jpegSize);

// Counts of what the frame steps did in one file.
struct FrameCounters {
    uint64_t saved = 0;
    uint64_t skipped = 0;
    uint64_t fullSize = 0;
    uint64_t damaged = 0;
};

enum class FrameResult { Saved, Skipped, WriteFailed };

// The steps for one frame number: reset the frame record, read, build the
// image record, halve when the job's width is above 2048, save, release.
FrameResult TransferFrame(IRlomfFile* reader, WlomfFile* writer, int32_t frameNumber,
                          int32_t jobWidth, int32_t jobHeight, SourceFrame& frame,
                          FrameCounters& counters);
