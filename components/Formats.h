// The constants of the two file formats (docs/formats.md describes them).
// Every number in the files is little-endian; every CRC is zlib's CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "components/Records.h"

// ---- ZOVA source: NAME.zova (data) and NAME.zoi (index) --------------------
inline constexpr size_t kZovaHeadSize = sizeof(SourceFileHead);  // 256, at offset 0
inline constexpr unsigned char kZovaFrameMagic[4] = {'Z', 'F', 'R', 'M'};
// Frame block: magic, frame number, JPEG size, CRC, then the values and the JPEG.
inline constexpr size_t kZovaBlockHeadSize = 0x10;
inline constexpr size_t kZovaBlockValuesOffset = 0x10;
inline constexpr size_t kZovaBlockFixedSize =
    kZovaBlockValuesOffset + kSourceFrameValueBytes;      // 0xB8
inline constexpr uint32_t kZovaMaxJpegSize = 256u << 20;  // 256 MiB
static_assert(kZovaBlockFixedSize == 0xB8);

inline constexpr unsigned char kZovaIndexMagic[4] = {'Z', 'O', 'I', 'X'};
inline constexpr uint32_t kZovaIndexVersion = 1;
inline constexpr size_t kZovaIndexHeadSize = 0x20;
inline constexpr size_t kZovaIndexEntrySize = 16;

// The byte ranges of SourceFrame bytes 0x00-0xA7 that no field owns; written
// as zero.
struct ByteRange {
    size_t begin;
    size_t end;  // exclusive
};
inline constexpr ByteRange kSourceFrameUnsetRanges[] = {
    {0x0c, 0x10}, {0x1c, 0x20}, {0x3c, 0x40}, {0x52, 0x58}, {0xa1, 0xa8}};

// ---- ZIVI output: NAME.zivi (data) and NAME.dex (index) --------------------
inline constexpr size_t kZiviHeadSize = sizeof(UniversalTrackInfo_Ex);  // 168, at offset 0
inline constexpr size_t kZiviRecordSize = sizeof(TrackImageJPG_);       // 80 per image entry
inline constexpr unsigned char kZiviIndexMagic[4] = {'Z', 'D', 'E', 'X'};
inline constexpr uint32_t kZiviIndexVersion = 1;
inline constexpr size_t kZiviIndexHeadSize = 0x20;
inline constexpr size_t kZiviIndexEntrySize = 16;
