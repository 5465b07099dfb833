#include "components/ZovaFormat.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "components/Formats.h"

using fileio::LoadI32;
using fileio::LoadU32;
using fileio::LoadU64;

namespace {

std::string Num(uint64_t v) {
    return std::to_string(v);
}
std::string Num(int64_t v) {
    return std::to_string(v);
}

using fileio::Hex32;

}  // namespace

bool ReadZovaHead(const fileio::ReadFile& data, SourceFileHead& head, std::string& error) {
    const std::string& name = data.Path();
    if (data.Size() < kZovaHeadSize) {
        error = name + ": file header: expected at least " + Num(uint64_t{kZovaHeadSize}) +
                " bytes, found a file of " + Num(data.Size());
        return false;
    }
    if (!data.ReadAt(0, &head, sizeof head, error))
        return false;
    if (std::memcmp(head.magic, kSourceFileMagic, 4) != 0) {
        error = name + ": file header: magic expected \"ZOVA\", found " +
                fileio::MagicText(reinterpret_cast<const unsigned char*>(head.magic), 4);
        return false;
    }
    if (head.version != kSourceFileVersion) {
        error = name + ": file header: version expected 1, found " + Num(uint64_t{head.version});
        return false;
    }
    return true;
}

bool ReadZovaIndex(const fileio::ReadFile& index, uint64_t realDataSize, ZovaIndex& out,
                   std::string& error) {
    const std::string& name = index.Path();
    out = ZovaIndex{};
    if (index.Size() < kZovaIndexHeadSize) {
        error = name + ": index header: expected at least 32 bytes, found a file of " +
                Num(index.Size());
        return false;
    }
    unsigned char head[kZovaIndexHeadSize];
    if (!index.ReadAt(0, head, sizeof head, error))
        return false;
    if (std::memcmp(head, kZovaIndexMagic, 4) != 0) {
        error =
            name + ": index header: magic expected \"ZOIX\", found " + fileio::MagicText(head, 4);
        return false;
    }
    const uint32_t version = LoadU32(head + 0x04);
    if (version != kZovaIndexVersion) {
        error = name + ": index header: version expected 1, found " + Num(uint64_t{version});
        return false;
    }
    out.firstFrame = LoadI32(head + 0x08);
    out.lastFrame = LoadI32(head + 0x0c);
    const uint32_t count = LoadU32(head + 0x10);
    const uint32_t tableCrc = LoadU32(head + 0x14);
    out.dataSize = LoadU64(head + 0x18);
    const uint64_t expectedSize = kZovaIndexHeadSize + uint64_t{count} * kZovaIndexEntrySize;
    if (index.Size() != expectedSize) {
        error = name + ": index header: entry count " + Num(uint64_t{count}) + " needs a file of " +
                Num(expectedSize) + " bytes, found " + Num(index.Size());
        return false;
    }
    if (out.dataSize != realDataSize) {
        error = name + ": index header: data file size expected " + Num(out.dataSize) +
                " bytes (recorded), found " + Num(realDataSize);
        return false;
    }
    // Every block takes at least 0xB9 bytes after the file header, so the
    // data file bounds the count before the table is read.
    const uint64_t room = realDataSize < kZovaHeadSize ? 0 : realDataSize - kZovaHeadSize;
    if (count > room / (kZovaBlockFixedSize + 1)) {
        error = name + ": index header: entry count " + Num(uint64_t{count}) +
                " needs a data file of at least " +
                Num(kZovaHeadSize + uint64_t{count} * (kZovaBlockFixedSize + 1)) +
                " bytes, found " + Num(realDataSize);
        return false;
    }
    if (count > 0 && out.lastFrame < out.firstFrame) {
        error = name + ": index header: frame range " + Num(int64_t{out.firstFrame}) + ".." +
                Num(int64_t{out.lastFrame}) + " is empty but " + Num(uint64_t{count}) +
                " entries follow";
        return false;
    }

    // The table is read in pieces; the file size bounds the allocation.
    out.entries.reserve(count);
    constexpr uint32_t kPiece = 4096;
    std::vector<unsigned char> piece(size_t{kPiece} * kZovaIndexEntrySize);
    uint32_t crc = 0;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kPiece, count - done);
        const size_t bytes = size_t{n} * kZovaIndexEntrySize;
        if (!index.ReadAt(kZovaIndexHeadSize + uint64_t{done} * kZovaIndexEntrySize, piece.data(),
                          bytes, error))
            return false;
        crc = fileio::Crc32(crc, piece.data(), bytes);
        for (uint32_t i = 0; i < n; ++i) {
            const unsigned char* e = piece.data() + size_t{i} * kZovaIndexEntrySize;
            out.entries.push_back({LoadI32(e), LoadU32(e + 4), LoadU64(e + 8)});
        }
        done += n;
    }
    if (crc != tableCrc) {
        error = name + ": index header: entry table CRC expected " + Hex32(tableCrc) +
                " (recorded), found " + Hex32(crc);
        out.entries.clear();
        return false;
    }

    uint64_t expectedOffset = kZovaHeadSize;  // where the next block must start
    for (size_t i = 0; i < out.entries.size(); ++i) {
        const ZovaIndexEntry& e = out.entries[i];
        const std::string where = name + ": index entry " + Num(uint64_t{i}) + " (frame " +
                                  Num(int64_t{e.frameNumber}) + "): ";
        if (e.frameNumber < out.firstFrame || e.frameNumber > out.lastFrame) {
            error = where + "frame number expected inside " + Num(int64_t{out.firstFrame}) + ".." +
                    Num(int64_t{out.lastFrame}) + ", found " + Num(int64_t{e.frameNumber});
            out.entries.clear();
            return false;
        }
        if (i > 0 && e.frameNumber <= out.entries[i - 1].frameNumber) {
            error = where + "frame number expected above " +
                    Num(int64_t{out.entries[i - 1].frameNumber}) + ", found " +
                    Num(int64_t{e.frameNumber});
            out.entries.clear();
            return false;
        }
        if (e.blockLength <= kZovaBlockFixedSize ||
            e.blockLength - kZovaBlockFixedSize > kZovaMaxJpegSize) {
            error = where + "block length expected " + Num(uint64_t{kZovaBlockFixedSize + 1}) +
                    ".." + Num(uint64_t{kZovaBlockFixedSize + kZovaMaxJpegSize}) + ", found " +
                    Num(uint64_t{e.blockLength});
            out.entries.clear();
            return false;
        }
        if (e.blockOffset < kZovaHeadSize || e.blockOffset > realDataSize ||
            e.blockLength > realDataSize - e.blockOffset) {
            error = where + "block at " + Num(e.blockOffset) + " of " +
                    Num(uint64_t{e.blockLength}) + " bytes expected inside the data file (" +
                    Num(uint64_t{kZovaHeadSize}) + ".." + Num(realDataSize) + "), found outside";
            out.entries.clear();
            return false;
        }
        if (e.blockOffset != expectedOffset) {
            error = where + "block offset expected " + Num(expectedOffset) +
                    " (right after the previous block), found " + Num(e.blockOffset);
            out.entries.clear();
            return false;
        }
        expectedOffset += e.blockLength;  // inside the file, checked above
    }
    if (expectedOffset != realDataSize) {
        error = name + ": index: data file expected to end after the last block at byte " +
                Num(expectedOffset) + ", found " + Num(realDataSize) + " bytes";
        out.entries.clear();
        return false;
    }
    return true;
}

bool OpenZovaPair(const std::string& dataPath, const std::string& indexPath, fileio::ReadFile& data,
                  fileio::ReadFile& index, SourceFileHead& head, ZovaIndex& table,
                  std::string& error) {
    try {
        if (data.Open(dataPath, error) && index.Open(indexPath, error) &&
            ReadZovaHead(data, head, error) && ReadZovaIndex(index, data.Size(), table, error))
            return true;
    } catch (const std::bad_alloc&) {
        error = indexPath + ": no memory to hold the index";
    }
    table = ZovaIndex{};
    data.Close();
    index.Close();
    return false;
}

const ZovaIndexEntry* NextZovaEntry(const ZovaIndex& index, int32_t frameNumber) {
    const auto it = std::lower_bound(
        index.entries.begin(), index.entries.end(), frameNumber,
        [](const ZovaIndexEntry& e, int32_t number) { return e.frameNumber < number; });
    return it == index.entries.end() ? nullptr : &*it;
}

const ZovaIndexEntry* FindZovaEntry(const ZovaIndex& index, int32_t frameNumber) {
    const ZovaIndexEntry* entry = NextZovaEntry(index, frameNumber);
    return entry != nullptr && entry->frameNumber == frameNumber ? entry : nullptr;
}

bool ReadZovaBlock(const fileio::ReadFile& data, const ZovaIndexEntry& entry,
                   std::vector<unsigned char>& block, std::string& error) {
    const std::string where = data.Path() + ": frame " + Num(int64_t{entry.frameNumber}) +
                              " block at " + Num(entry.blockOffset) + ": ";
    // The head first: a damaged block is refused before its body is read.
    unsigned char head[kZovaBlockValuesOffset];
    if (entry.blockLength < sizeof head) {
        error = where + "block length " + Num(uint64_t{entry.blockLength}) + " too short";
        return false;
    }
    if (!data.ReadAt(entry.blockOffset, head, sizeof head, error)) {
        error = where + error;
        return false;
    }
    if (std::memcmp(head, kZovaFrameMagic, 4) != 0) {
        error = where + "magic expected \"ZFRM\", found " + fileio::MagicText(head, 4);
        return false;
    }
    const int32_t number = LoadI32(head + 0x04);
    if (number != entry.frameNumber) {
        error = where + "frame number expected " + Num(int64_t{entry.frameNumber}) + ", found " +
                Num(int64_t{number});
        return false;
    }
    const uint32_t jpegSize = LoadU32(head + 0x08);
    if (uint64_t{jpegSize} + kZovaBlockFixedSize != entry.blockLength) {
        error = where + "JPEG size expected " +
                Num(uint64_t{entry.blockLength - kZovaBlockFixedSize}) +
                " (block length in the index less 184), found " + Num(uint64_t{jpegSize});
        return false;
    }
    try {
        block.resize(entry.blockLength);
    } catch (const std::bad_alloc&) {
        error = where + "no memory for a block of " + Num(uint64_t{entry.blockLength}) + " bytes";
        return false;
    }
    std::memcpy(block.data(), head, sizeof head);
    if (!data.ReadAt(entry.blockOffset + sizeof head, block.data() + sizeof head,
                     block.size() - sizeof head, error)) {
        error = where + error;
        return false;
    }
    const uint32_t recorded = LoadU32(head + 0x0c);
    const uint32_t crc = fileio::Crc32(0, block.data() + kZovaBlockValuesOffset,
                                       block.size() - kZovaBlockValuesOffset);
    if (crc != recorded) {
        error = where + "CRC expected " + Hex32(recorded) + " (recorded), found " + Hex32(crc);
        return false;
    }
    return true;
}

void FillSourceFrame(const std::vector<unsigned char>& block, SourceFrame& frame) {
    std::memcpy(reinterpret_cast<unsigned char*>(&frame), block.data() + kZovaBlockValuesOffset,
                kSourceFrameValueBytes);
    frame.jpegSize = static_cast<uint32_t>(block.size() - kZovaBlockFixedSize);
    frame.jpegData = block.data() + kZovaBlockFixedSize;
}

void ZovaValueBytes(const SourceFrame& frame, unsigned char out[kSourceFrameValueBytes]) {
    std::memcpy(out, reinterpret_cast<const unsigned char*>(&frame), kSourceFrameValueBytes);
    for (const ByteRange& r : kSourceFrameUnsetRanges)
        std::memset(out + r.begin, 0, r.end - r.begin);
}
