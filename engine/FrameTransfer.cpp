#include "engine/FrameTransfer.h"

#include <cstring>

void BuildImageRecord(const SourceFrame* frame, TrackImageJPG_* image) {
    image->jpegData = frame->jpegData;
    image->intA = frame->ints.intA;
    image->shortB = static_cast<uint16_t>(frame->ints.intB);
    image->shortC = static_cast<uint16_t>(frame->ints.intC);
    // Up to and including the first zero; the last byte of the field stays
    // the zero of the cleared record.
    for (size_t i = 0; i + 1 < sizeof image->textA; ++i) {
        image->textA[i] = frame->texts.textA[i];
        if (frame->texts.textA[i] == '\0')
            break;
    }
    image->byteA = frame->texts.byteA;
    image->byteB = frame->texts.byteB;
    image->byteC = frame->texts.byteC;
    image->charC = frame->texts.textC[0];
    std::memcpy(image->textB, frame->texts.textB, sizeof image->textB);
    image->intD = static_cast<uint32_t>(frame->ints.longD);
    image->jpegSize = frame->jpegSize;
}

int ReadSourceFrame(IRlomfFile* reader, int32_t frameNumber, SourceFrame& frame,
                    FrameCounters& counters) {
    frame.Reset();
    int result = 2;
    try {
        result = reader->ReadFrame(&frame, frameNumber);
    } catch (...) {
        result = 2;  // that frame is lost; the reader goes on with the next
    }
    if (result == 0) {
        ++counters.skipped;
    } else if (result != 1) {
        ++counters.unreadable;
        result = 2;
    }
    return result;
}

namespace {

// Counts a frame saved at full size by its reason, and notes it when it is
// the first of that reason.
void CountFullSize(const FrameHalving& halving, FrameCounters& counters,
                   FullSizeExamples* examples) {
    // A failure without a reason cannot come from the halving; it counts as
    // one the decoder could not read.
    static const HalveFailure kUnknown;
    const HalveFailure& failure = halving.failure != nullptr ? *halving.failure : kUnknown;
    counters.CountFullSize(failure.reason);
    if (examples == nullptr)
        return;
    FullSizeExample& example = (*examples)[IndexOf(failure.reason)];
    if (example.frame >= 0)
        return;
    example.frame = halving.frameNumber;
    try {
        example.detail = failure.detail;
    } catch (...) {
        // The number alone, then.
    }
}

}  // namespace

FrameResult SaveImageRecord(WlomfFile* writer, const TrackImageJPG_& image,
                            const FrameHalving* halving, FrameCounters& counters,
                            FullSizeExamples* examples) {
    int64_t saved = -1;
    try {
        saved = writer->SaveImage(&image);
    } catch (...) {
        saved = -1;
    }
    if (saved < 0)
        return FrameResult::WriteFailed;
    ++counters.saved;
    if (halving != nullptr && halving->outcome == HalveOutcome::Failed)
        CountFullSize(*halving, counters, examples);
    if (halving != nullptr && halving->outcome == HalveOutcome::HalvedDamaged)
        ++counters.damaged;
    return FrameResult::Saved;
}

FrameResult TransferFrame(IRlomfFile* reader, WlomfFile* writer, int32_t frameNumber,
                          int32_t jobWidth, int32_t jobHeight, SourceFrame& frame,
                          FrameCounters& counters, JpegHalver* halver, FullSizeExamples* examples) {
    if (ReadSourceFrame(reader, frameNumber, frame, counters) != 1)
        return FrameResult::Skipped;
    TrackImageJPG_ image;
    std::memset(&image, 0, sizeof image);
    BuildImageRecord(&frame, &image);

    if (!IsHalvedWidth(jobWidth))
        return SaveImageRecord(writer, image, nullptr, counters);

    HalveFailure failure;
    FrameHalving halving{frameNumber, HalveOutcome::Failed, &failure};
    if (halver == nullptr) {
        unsigned char* half = nullptr;
        halving.outcome = HalveJpeg(&image, jobWidth, jobHeight, &half, &failure);
        // Released after SaveImage, which has consumed the bytes when it returns.
        const TjBuffer halfJpeg(half);
        if (halfJpeg)
            image.jpegData = halfJpeg.get();
        return SaveImageRecord(writer, image, &halving, counters, examples);
    }
    // In the halver's own buffer, kept for the next frame once this one is
    // saved (unless it had to grow beyond what is kept).
    const unsigned char* half = nullptr;
    halving.outcome = halver->Halve(&image, jobWidth, jobHeight, &half, &failure);
    if (half != nullptr)
        image.jpegData = half;
    const FrameResult result = SaveImageRecord(writer, image, &halving, counters, examples);
    halver->ReleaseLargeOutput();
    return result;
}
