#include "support/Reseal.h"

#include "components/FileIO.h"
#include "components/Formats.h"

using fileio::LoadU32;
using fileio::LoadU64;
using fileio::StoreU32;
using fileio::StoreU64;

void ResealZova(Bytes& data, Bytes& index) {
    if (index.size() < kZovaIndexHeadSize)
        return;
    const size_t entries = (index.size() - kZovaIndexHeadSize) / kZovaIndexEntrySize;
    for (size_t i = 0; i < entries; ++i) {
        const unsigned char* e = index.data() + kZovaIndexHeadSize + i * kZovaIndexEntrySize;
        const uint32_t length = LoadU32(e + 4);
        const uint64_t offset = LoadU64(e + 8);
        if (length < kZovaBlockHeadSize || offset > data.size() || length > data.size() - offset)
            continue;
        unsigned char* block = data.data() + offset;
        StoreU32(block + 0x0c,
                 fileio::Crc32(0, block + kZovaBlockValuesOffset, length - kZovaBlockValuesOffset));
    }
    StoreU64(index.data() + 0x18, data.size());
    StoreU32(index.data() + 0x14,
             fileio::Crc32(0, index.data() + kZovaIndexHeadSize, entries * kZovaIndexEntrySize));
}

void ResealZivi(Bytes& data, Bytes& index) {
    if (index.size() < kZiviIndexHeadSize)
        return;
    const size_t entries = (index.size() - kZiviIndexHeadSize) / kZiviIndexEntrySize;
    for (size_t i = 0; i < entries; ++i) {
        unsigned char* e = index.data() + kZiviIndexHeadSize + i * kZiviIndexEntrySize;
        const uint64_t offset = LoadU64(e);
        const uint64_t length = uint64_t{kZiviRecordSize} + LoadU32(e + 8);
        if (offset > data.size() || length > data.size() - offset)
            continue;
        StoreU32(e + 12, fileio::Crc32(0, data.data() + offset, static_cast<size_t>(length)));
    }
    StoreU64(index.data() + 0x10, data.size());
    if (data.size() >= kZiviHeadSize)
        StoreU32(index.data() + 0x18, fileio::Crc32(0, data.data(), kZiviHeadSize));
    StoreU32(index.data() + 0x1c,
             fileio::Crc32(0, index.data() + kZiviIndexHeadSize, entries * kZiviIndexEntrySize));
}
