// The whole-conversion fuzz harness, shared by its libFuzzer target and the
// test that replays the corpora. An input describes a small ZOVA source:
//
//   byte 0      flags: bit 0 a wide header (2050 px: every frame is halved),
//               bit 1 reseal the pair after the changes, bit 2 two halving
//               threads, bits 3-4 numbers without a frame after the last one
//   byte 1      frame count (low 3 bits, 0 to 7)
//   bytes 2-3   first frame number, int16
//   per frame   1 byte: numbers without a frame before it (low 2 bits);
//               2 bytes: JPEG length L, u16 (0 counts as 1); L bytes of JPEG
//               (fewer when the input ends first)
//   then        up to 8 changes of 4 bytes [what, position lo, position hi,
//               value] made to the written pair (what % 4): 0 xor an index
//               byte, 1 xor a data byte, 2 add the signed value to a field of
//               an index entry (number, length or offset by position hi % 3),
//               3 drop `value` bytes from the end of the data file (append
//               value - 128 zero bytes when value is 128 or more)
//
// The harness writes the pair with ZovaWriter, converts it with the real
// engine (probe, reader, halving, writer) into a scratch folder and checks
// the outcome: the file ends 完成 with an output pair that our ZIVI check
// accepts, holding one image per intact frame, or it fails with 1000 exactly
// when the checked read of `zovazivi info` refuses the source at open and
// leaves no output. Anything else stops the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/Reseal.h"

void RunConvertInput(const uint8_t* input, size_t size);

struct ConvertFuzzFrame {
    uint8_t gapBefore = 0;
    Bytes jpeg;
};

struct ConvertFuzzChange {
    uint8_t what;
    uint16_t position;
    uint8_t value;
};

// Builds an input of the layout above (for the seeds).
Bytes MakeConvertInput(uint8_t flags, int16_t firstFrame,
                       const std::vector<ConvertFuzzFrame>& frames,
                       const std::vector<ConvertFuzzChange>& changes);
