// One frame from the source record to the output image record.
#pragma once

#include <cstdint>

#include "components/OutputWriter.h"
#include "components/Records.h"
#include "components/SourceReader.h"
#include "engine/FrameCounters.h"
#include "engine/FullSizeReason.h"
#include "engine/JpegHalving.h"

// Fills the (zero-filled) image record from a source frame: the values, the
// texts, and the source JPEG reference. A textA without a zero in its 30
// bytes is cut to 29 characters and the zero.
void BuildImageRecord(const SourceFrame* frame, TrackImageJPG_* image);

enum class FrameResult { Saved, Skipped, WriteFailed };

// Resets the frame record and reads frame `frameNumber` into it: 1 with a
// frame, 0 when the source has none of that number, 2 when it has one that
// could not be read. Any other result of the reader, and an exception from
// it, count as a frame that could not be read. Counts the last two kinds.
int ReadSourceFrame(IRlomfFile* reader, int32_t frameNumber, SourceFrame& frame,
                    FrameCounters& counters);

// The steps for one frame number: reset the frame record, read, build the
// image record, halve when the job's width is above 2048, save, release.
// A frame that cannot be halved is stored with its source JPEG. WriteFailed
// when SaveImage reported a failure or threw: the file cannot go on. The
// halving uses `halver`'s handles and buffers, kept for the next frame, or
// handles and buffers made for the one frame when it is null. A frame kept
// at full size is counted by its reason and, when it is the first of that
// reason, noted in `examples` (when not null).
FrameResult TransferFrame(IRlomfFile* reader, WlomfFile* writer, int32_t frameNumber,
                          int32_t jobWidth, int32_t jobHeight, SourceFrame& frame,
                          FrameCounters& counters, JpegHalver* halver = nullptr,
                          FullSizeExamples* examples = nullptr);

// How the halving of one frame ended, for its save and its counting.
struct FrameHalving {
    int32_t frameNumber = 0;
    HalveOutcome outcome = HalveOutcome::Failed;
    const HalveFailure* failure = nullptr;  // why, for Failed
};

// Stores one built image record (the save and the counting of TransferFrame).
// `halving` is how its halving ended, or nullptr for a record that was not
// halved; a frame saved at full size is counted by its reason and noted in
// `examples` (when not null) if it is the first of that reason.
FrameResult SaveImageRecord(WlomfFile* writer, const TrackImageJPG_& image,
                            const FrameHalving* halving, FrameCounters& counters,
                            FullSizeExamples* examples = nullptr);
