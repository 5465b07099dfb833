// Why a frame of a halved job was stored with its source JPEG instead of a
// half-size one: the halving's reasons, counted per file (FrameCounters) and
// shown by the command line, `info` and the dialog.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

enum class FullSizeReason : uint8_t {
    NotJpeg,           // no JPEG the decoder can read: no bytes, or headers it refuses
    LargerThanSource,  // wider or higher than its source's header says its images are
    OverBudget,        // its decoding would hold more than the budget, or a bomb
    DecoderError,      // the decoder gave up part way
    EncoderError,      // the half-size image could not be encoded
    NoMemory,          // no memory for its buffers or TurboJPEG's handles
};

inline constexpr size_t kFullSizeReasons = 6;

inline size_t IndexOf(FullSizeReason reason) {
    return static_cast<size_t>(reason);
}

// The reason as a JSON key: "not_jpeg", "larger_than_source", "over_budget",
// "decoder_error", "encoder_error", "no_memory".
inline const char* FullSizeReasonKey(FullSizeReason reason) {
    static constexpr const char* kKeys[kFullSizeReasons] = {
        "not_jpeg",      "larger_than_source", "over_budget",
        "decoder_error", "encoder_error",      "no_memory",
    };
    return kKeys[IndexOf(reason)];
}

// The reason in a few words, for text output.
inline const char* FullSizeReasonText(FullSizeReason reason) {
    static constexpr const char* kTexts[kFullSizeReasons] = {
        "not a JPEG the decoder can read",
        "larger than the source's header says",
        "over the decode budget",
        "decoder error",
        "encoder error",
        "no memory",
    };
    return kTexts[IndexOf(reason)];
}

// The first frame of a file that was kept at full size for one reason: its
// number and the particulars the halving gave (HalveFailure::detail). A
// frame of -1: no frame of the file had that reason.
struct FullSizeExample {
    int64_t frame = -1;
    std::string detail;
};

// One example for each reason, indexed by FullSizeReason.
using FullSizeExamples = std::array<FullSizeExample, kFullSizeReasons>;
