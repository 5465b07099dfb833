// One line of `convert --json` as `report` reads it: the fields it counts,
// taken from the text without building the JSON value, so that a line
// nested ever so deep costs no more than its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The counts of a line, in this order.
enum ResultCount : size_t {
    kFramesSaved,
    kFramesSkipped,
    kFramesUnreadable,
    kFramesFullSize,
    kFramesDamaged,
    kBytesIn,
    kBytesOut,
    kResultCounts,
};
// The counts of frames come first, in the order of FrameCounters.

// The JSON key of a count ("frames_saved", ...).
const char* ResultCountName(size_t count);

struct ResultLine {
    std::string source;    // its exact path bytes: from `source_hex` when there, else `source`
    int64_t status = 0;    // 0 when the line has none: a file that a cancel left
    std::string text;      // empty when the line has none
    bool skipped = false;  // the line has a `skipped` field
    std::array<uint64_t, kResultCounts> counts{};  // 0 for a count the line does not have
};

// Reads one line. False, with `why` set, when it is no convert result: not
// one JSON object, nested deeper than kMaxJsonDepth, without a `source` or
// `source_hex` text, with a `source_hex` that is not hex digits, a `status`
// that is not an integer of 64 bits, or a count that is not an integer from
// 0 to 2^64 - 1. Where a key is repeated its last value counts.
bool ParseResultLine(std::string_view line, ResultLine& result, std::string& why);
