// A frame of a ZOVA data file made unreadable, for the tests of what reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/ByteFiles.h"

// Flips a byte in the middle of the JPEG of frame `number` in the ZOVA data
// file `zova`, so that its block no longer passes its check. The blocks
// follow the 256-byte header, each a 0xB8-byte frame record (its number at 4,
// its JPEG's size at 8) and then the JPEG.
inline void DamageFrame(const std::string& zova, int32_t number) {
    Bytes bytes = ReadBytes(zova);
    const auto u32 = [&bytes](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        return value;
    };
    for (size_t at = 0x100; at + 0xB8 <= bytes.size(); at += 0xB8 + u32(at + 8)) {
        if (static_cast<int32_t>(u32(at + 4)) == number) {
            bytes[at + 0xB8 + u32(at + 8) / 2] ^= 0x5A;
            WriteBytes(zova, bytes);
            return;
        }
    }
    ADD_FAILURE() << "no frame " << number << " in " << zova;
}
