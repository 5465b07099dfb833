#include <gtest/gtest.h>

#include <cstring>

#include "components/Records.h"

namespace {

// The bytes a reset writes, and what it writes there; every other byte
// (the unset gaps, jpegSize, jpegData) keeps its value.
bool IsDefaultedByte(size_t offset, unsigned char& value) {
    const bool unset = (offset >= 0x0c && offset < 0x10) || (offset >= 0x1c && offset < 0x20) ||
                       (offset >= 0x3c && offset < 0x40) || (offset >= 0x52 && offset < 0x58) ||
                       offset >= 0xa1;
    value = (offset == 0x50 || offset == 0x51) ? 0x20 : 0x00;  // charP, charQ are spaces
    return !unset;
}

TEST(SourceFrameTest, ResetSetsTheDefaultsAndNothingElse) {
    SourceFrame frame;
    auto* bytes = reinterpret_cast<unsigned char*>(&frame);
    std::memset(bytes, 0xAB, sizeof frame);
    frame.Reset();
    for (size_t i = 0; i < sizeof frame; ++i) {
        unsigned char expected = 0;
        if (!IsDefaultedByte(i, expected))
            expected = 0xAB;
        ASSERT_EQ(bytes[i], expected) << "byte 0x" << std::hex << i;
    }
}

TEST(SourceFrameTest, ConstructionSetsTheDefaults) {
    SourceFrame frame;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&frame);
    for (size_t i = 0; i < sizeof frame; ++i) {
        unsigned char expected = 0;
        if (IsDefaultedByte(i, expected)) {
            ASSERT_EQ(bytes[i], expected) << "byte 0x" << std::hex << i;
        }
    }
}

}  // namespace
