// Reading and checking the pieces of a ZOVA pair. The reader module and the
// checked whole-pair read share these, so both apply the same checks; the
// reader just drops the messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/ByteCursor.h"
#include "components/FileIO.h"
#include "components/Records.h"

// The on-disk pieces of a pair, each read and written in one place. Decode
// takes every byte of the piece, so decoding and encoding again gives the
// same bytes; the checks lie with the callers.

// The index file's head, kZovaIndexHeadSize (0x20) bytes at offset 0.
struct ZovaIndexHead {
    unsigned char magic[4];  // "ZOIX"
    uint32_t version;
    int32_t firstFrame;
    int32_t lastFrame;  // inclusive
    uint32_t count;     // of entries
    uint32_t tableCrc;  // of the entry table, all 16 x count bytes
    uint64_t dataSize;  // of the data file

    void Encode(ByteWriter& out) const;
    static ZovaIndexHead Decode(ByteReader& in);
};

// One index entry, kZovaIndexEntrySize (16) bytes.
struct ZovaIndexEntry {
    int32_t frameNumber;
    uint32_t blockLength;  // 0xB8 + JPEG size
    uint64_t blockOffset;  // in the data file

    void Encode(ByteWriter& out) const;
    static ZovaIndexEntry Decode(ByteReader& in);
};

// The head of a frame block, kZovaBlockHeadSize (16) bytes; the frame's
// values and the JPEG follow.
struct ZovaBlockHead {
    unsigned char magic[4];  // "ZFRM"
    int32_t frameNumber;
    uint32_t jpegSize;
    uint32_t crc;  // of the rest of the block: values and JPEG

    void Encode(ByteWriter& out) const;
    static ZovaBlockHead Decode(ByteReader& in);
};

struct ZovaIndex {
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
    uint64_t dataSize = 0;
    std::vector<ZovaIndexEntry> entries;  // strictly ascending frame numbers
};

// Reads the 256-byte header of the data file and checks its magic and version.
bool ReadZovaHead(const fileio::ReadFile& data, SourceFileHead& head, std::string& error);

// Reads the whole index and checks it against the data file: magic, version,
// size = 32 + 16 x count, the table CRC, the recorded data size, ascending
// numbers inside the range, a JPEG size from 1 byte to 256 MiB per block, and
// the layout: the blocks lie back to back in index order from byte 256 and
// the data file ends right after the last one, so no two blocks share a byte.
bool ReadZovaIndex(const fileio::ReadFile& index, uint64_t realDataSize, ZovaIndex& out,
                   std::string& error);

// Opens a pair and applies every check that needs no frame block: the header
// and the whole index. The reader module and `zovazivi info` both open with
// this, so they refuse the same sources. On failure both files are closed.
bool OpenZovaPair(const std::string& dataPath, const std::string& indexPath, fileio::ReadFile& data,
                  fileio::ReadFile& index, SourceFileHead& head, ZovaIndex& table,
                  std::string& error);

// The entry of `frameNumber`, or null.
const ZovaIndexEntry* FindZovaEntry(const ZovaIndex& index, int32_t frameNumber);

// The first entry whose number is not below `frameNumber`, or null.
const ZovaIndexEntry* NextZovaEntry(const ZovaIndex& index, int32_t frameNumber);

// Reads the block of `entry` into `block` and checks it: first its 16-byte
// head (magic, frame number, JPEG size against the block length), and only
// then the body and the CRC. False with a message on any defect, on an I/O
// error and when no memory is left for the block.
bool ReadZovaBlock(const fileio::ReadFile& data, const ZovaIndexEntry& entry,
                   std::vector<unsigned char>& block, std::string& error);

// Copies the values of a checked block into `frame` (bytes 0x00-0xA7) and
// points jpegData/jpegSize at the JPEG inside the block.
void FillSourceFrame(const std::vector<unsigned char>& block, SourceFrame& frame);

// The 168 value bytes that a block carries for `frame`: bytes 0x00-0xA7 with
// the bytes no field owns set to zero.
void ZovaValueBytes(const SourceFrame& frame, unsigned char out[kSourceFrameValueBytes]);
