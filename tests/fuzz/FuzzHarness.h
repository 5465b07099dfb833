// The fuzz harnesses, shared by the libFuzzer targets and the test that
// replays the corpora. An input is: one flag byte (bit 0: reseal the pair
// first), a 4-byte little-endian length L, L bytes of index file, and the
// rest as the data file. Each harness runs the reader over the pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/Reseal.h"

// The ZOVA reader and `info`'s checked read must agree on what opens and on
// which frames cannot be read; the harness traps when they do not.
void RunZovaInput(const uint8_t* input, size_t size);

// What the two readers of a ZIVI pair made of an input: the checked read of
// the whole pair (`info`, the tests) and the reader of single images
// (`extract`, `thumbnail`, the frame viewer).
struct ZiviVerdict {
    bool checkedOut = false;  // the checked read accepted the pair
    // Empty when all holds: a pair that checks out holds as many images as
    // its index counts, and the single-image reader opens it and reads each
    // of them (up to a bound) with the same record and JPEG; a pair that does
    // not check out says why, and when the single-image reader opens it all
    // the same, one of its images fails there too.
    std::string fault;
};
ZiviVerdict RunZiviInput(const uint8_t* input, size_t size);

// Builds an input of the layout above.
Bytes MakeFuzzInput(const Bytes& index, const Bytes& data, bool reseal);
