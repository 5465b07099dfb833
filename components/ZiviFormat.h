// Reading and checking the pieces of a ZIVI pair; the checked whole-pair
// read puts them together, in the order in which they are checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/ByteCursor.h"
#include "components/FileIO.h"
#include "components/Records.h"

// The on-disk pieces of the index, each read and written in one place.
// Decode takes every byte of the piece, so decoding and encoding again gives
// the same bytes; the checks lie with the callers.

// The index file's head, kZiviIndexHeadSize (0x20) bytes at offset 0.
struct ZiviIndexHead {
    unsigned char magic[4];  // "ZDEX"
    uint32_t version;
    uint64_t count;     // of entries
    uint64_t dataSize;  // of the data file
    uint32_t headCrc;   // of the data file's 168-byte header
    uint32_t tableCrc;  // of the entry table, all 16 x count bytes

    void Encode(ByteWriter& out) const;
    static ZiviIndexHead Decode(ByteReader& in);
};

// One index entry, kZiviIndexEntrySize (16) bytes, for one image entry of
// the data file: an 80-byte record and the JPEG.
struct ZiviIndexEntry {
    uint64_t offset;  // of the image entry in the data file
    uint32_t jpegSize;
    uint32_t crc;  // of the record and the JPEG

    void Encode(ByteWriter& out) const;
    static ZiviIndexEntry Decode(ByteReader& in);
};

struct ZiviIndex {
    ZiviIndexHead head{};
    std::vector<unsigned char> table;  // the entries as stored, head.count x 16 bytes

    uint64_t Count() const { return head.count; }
    ZiviIndexEntry Entry(uint64_t i) const;
};

// Reads the whole index and checks it against the data file's real size:
// magic, version, size = 32 + 16 x count, the recorded data size and the
// table CRC.
bool ReadZiviIndex(const fileio::ReadFile& index, uint64_t realDataSize, ZiviIndex& out,
                   std::string& error);

// Reads the 168-byte header of the data file and checks its CRC against the
// one the index recorded, then its signature and version.
bool ReadZiviHead(const fileio::ReadFile& data, uint32_t recordedCrc, UniversalTrackInfo_Ex& head,
                  std::string& error);

// Checks entry `i` of `index` against the data file of `dataSize` bytes: the
// image entry starts at `expectedOffset` (right after the previous one),
// holds a JPEG of at least one byte and lies inside the data file.
bool CheckZiviEntry(const fileio::ReadFile& index, uint64_t i, const ZiviIndexEntry& entry,
                    uint64_t expectedOffset, uint64_t dataSize, std::string& error);

// Reads the image entry of a checked index entry `i` into `record` (with
// jpegData null) and `jpeg`, and checks it: the CRC recorded in the index,
// the zero pointer bytes and the record's jpegSize against the index's.
bool ReadZiviImage(const fileio::ReadFile& data, uint64_t i, const ZiviIndexEntry& entry,
                   TrackImageJPG_& record, std::vector<unsigned char>& jpeg, std::string& error);

// Checks that the data file ends right after the last image entry, at
// `end`.
bool CheckZiviEnd(const fileio::ReadFile& data, uint64_t end, std::string& error);
