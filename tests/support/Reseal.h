// Repairs the checksums and recorded sizes of a damaged pair, so that a test
// or a fuzz input reaches the checks that lie behind them.
#pragma once

#include <vector>

using Bytes = std::vector<unsigned char>;

// ZOVA: every block CRC that its index entry can reach, the recorded data
// size and the table CRC.
void ResealZova(Bytes& data, Bytes& index);

// ZIVI: every entry CRC that lies inside the data file, the recorded data
// size, the header CRC and the table CRC.
void ResealZivi(Bytes& data, Bytes& index);
