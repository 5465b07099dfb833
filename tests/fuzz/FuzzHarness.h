// The fuzz harnesses, shared by the libFuzzer targets and the test that
// replays the corpora. An input is: one flag byte (bit 0: reseal the pair
// first), a 4-byte little-endian length L, L bytes of index file, and the
// rest as the data file. Each harness runs the reader over the pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/Reseal.h"

void RunZovaInput(const uint8_t* input, size_t size);
void RunZiviInput(const uint8_t* input, size_t size);

// Builds an input of the layout above.
Bytes MakeFuzzInput(const Bytes& index, const Bytes& data, bool reseal);
