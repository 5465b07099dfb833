/*
 * Encodes and decodes the three fixed on-disk records of a ZOVA pair, and applies the checks that
 * decide whether a pair can be read. OpenZovaPair opens both files and checks the data header with
 * ReadZovaHead. It then loads and validates the whole index with ReadZovaIndex against the data
 * file's real size. Its entries are looked up with NextZovaEntry or FindZovaEntry and read one at
 * a time with ReadZovaBlock, whose checked buffer FillSourceFrame turns into a SourceFrame. Each
 * failure leaves a message naming the file, the record, and the expected and found values.
 */
#include "components/ZovaFormat.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "components/Formats.h"

namespace {

// Two overloads let unsigned sizes and signed frame numbers each print with their own sign;
// callers widen to uint64_t or int64_t to pick one.
std::string Num(uint64_t v) {
    return std::to_string(v);
}
std::string Num(int64_t v) {
    return std::to_string(v);
}

using fileio::Hex32;

}  // namespace

// The field order must match Decode below, since the bytes carry no tags.
void ZovaIndexHead::Encode(ByteWriter& out) const {
    out.Raw(magic);
    out.U32(version);
    out.I32(firstFrame);
    out.I32(lastFrame);
    out.U32(count);
    out.U32(tableCrc);
    out.U64(dataSize);
}

ZovaIndexHead ZovaIndexHead::Decode(ByteReader& in) {
    ZovaIndexHead h;
    in.Raw(h.magic);
    h.version = in.U32();
    h.firstFrame = in.I32();
    h.lastFrame = in.I32();
    h.count = in.U32();
    h.tableCrc = in.U32();
    h.dataSize = in.U64();
    return h;
}

// Frame number, then length, then offset: the same order in which Decode reads them.
void ZovaIndexEntry::Encode(ByteWriter& out) const {
    out.I32(frameNumber);
    out.U32(blockLength);
    out.U64(blockOffset);
}

ZovaIndexEntry ZovaIndexEntry::Decode(ByteReader& in) {
    ZovaIndexEntry e;
    e.frameNumber = in.I32();
    e.blockLength = in.U32();
    e.blockOffset = in.U64();
    return e;
}

void ZovaBlockHead::Encode(ByteWriter& out) const {
    out.Raw(magic);
    out.I32(frameNumber);
    out.U32(jpegSize);
    out.U32(crc);
}

ZovaBlockHead ZovaBlockHead::Decode(ByteReader& in) {
    ZovaBlockHead h;
    in.Raw(h.magic);
    h.frameNumber = in.I32();
    h.jpegSize = in.U32();
    h.crc = in.U32();
    return h;
}

// Reads sizeof head bytes straight into the SourceFileHead struct, so the struct's layout is taken
// as the on-disk one; the size check first turns a short file into a message rather than a failed
// read.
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
    // Reset first so nothing of an earlier table survives; OpenZovaPair resets it again on any
    // failure.
    out = ZovaIndex{};
    if (index.Size() < kZovaIndexHeadSize) {
        error = name + ": index header: expected at least 32 bytes, found a file of " +
                Num(index.Size());
        return false;
    }
    unsigned char headBytes[kZovaIndexHeadSize];
    if (!index.ReadAt(0, headBytes, sizeof headBytes, error))
        return false;
    ByteReader in(headBytes);
    const ZovaIndexHead head = ZovaIndexHead::Decode(in);
    if (std::memcmp(head.magic, kZovaIndexMagic, 4) != 0) {
        error = name + ": index header: magic expected \"ZOIX\", found " +
                fileio::MagicText(head.magic, 4);
        return false;
    }
    if (head.version != kZovaIndexVersion) {
        error = name + ": index header: version expected 1, found " + Num(uint64_t{head.version});
        return false;
    }
    out.firstFrame = head.firstFrame;
    out.lastFrame = head.lastFrame;
    const uint32_t count = head.count;
    out.dataSize = head.dataSize;
    // A count of 3 needs exactly 32 + 3 x 16 = 80 bytes; the count is widened before the multiply,
    // so a count near 2^32 cannot wrap.
    const uint64_t expectedSize = kZovaIndexHeadSize + uint64_t{count} * kZovaIndexEntrySize;
    if (index.Size() != expectedSize) {
        error = name + ": index header: entry count " + Num(uint64_t{count}) + " needs a file of " +
                Num(expectedSize) + " bytes, found " + Num(index.Size());
        return false;
    }
    // The recorded size must equal the real one, so an index that does not match this data file's
    // current length is refused here.
    if (out.dataSize != realDataSize) {
        error = name + ": index header: data file size expected " + Num(out.dataSize) +
                " bytes (recorded), found " + Num(realDataSize);
        return false;
    }
    // Every block takes at least 0xB9 bytes after the file header, so the
    // data file bounds the count before the table is read.
    const uint64_t room = realDataSize < kZovaHeadSize ? 0 : realDataSize - kZovaHeadSize;
    // A data file of 256 + 1000 bytes gives room / 185 = 5, so a count of 6 or more is refused
    // before reserve allocates for it.
    if (count > room / (kZovaBlockFixedSize + 1)) {
        error = name + ": index header: entry count " + Num(uint64_t{count}) +
                " needs a data file of at least " +
                Num(kZovaHeadSize + uint64_t{count} * (kZovaBlockFixedSize + 1)) +
                " bytes, found " + Num(realDataSize);
        return false;
    }
    // A non-empty table needs a range that can hold it; an empty table may carry any range.
    if (count > 0 && out.lastFrame < out.firstFrame) {
        error = name + ": index header: frame range " + Num(int64_t{out.firstFrame}) + ".." +
                Num(int64_t{out.lastFrame}) + " is empty but " + Num(uint64_t{count}) +
                " entries follow";
        return false;
    }

    // The table is read in pieces; the file size bounds the allocation.
    out.entries.reserve(count);
    // Pieces of 4096 entries (64 KiB) keep the read buffer a fixed size however long the table is;
    // the CRC is chained across pieces, so it equals the CRC of the whole table.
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
        ByteReader entries(std::span(piece.data(), bytes));
        for (uint32_t i = 0; i < n; ++i)
            out.entries.push_back(ZovaIndexEntry::Decode(entries));
        done += n;
    }
    if (crc != head.tableCrc) {
        error = name + ": index header: entry table CRC expected " + Hex32(head.tableCrc) +
                " (recorded), found " + Hex32(crc);
        // Entries decoded before the CRC mismatch are dropped, so no caller sees entries the CRC
        // did not confirm.
        out.entries.clear();
        return false;
    }

    uint64_t expectedOffset = kZovaHeadSize;  // where the next block must start
    for (size_t i = 0; i < out.entries.size(); ++i) {
        const ZovaIndexEntry& e = out.entries[i];
        const std::string where = name + ": index entry " + Num(uint64_t{i}) + " (frame " +
                                  Num(int64_t{e.frameNumber}) + "): ";
        // Entries must lie inside the header's inclusive range and strictly rise, which also rules
        // out duplicate frame numbers; the binary search in NextZovaEntry relies on this order.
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
        // The first test keeps the subtraction in the second from wrapping; together they allow a
        // JPEG of 1 to kZovaMaxJpegSize bytes.
        if (e.blockLength <= kZovaBlockFixedSize ||
            e.blockLength - kZovaBlockFixedSize > kZovaMaxJpegSize) {
            error = where + "block length expected " + Num(uint64_t{kZovaBlockFixedSize + 1}) +
                    ".." + Num(uint64_t{kZovaBlockFixedSize + kZovaMaxJpegSize}) + ", found " +
                    Num(uint64_t{e.blockLength});
            out.entries.clear();
            return false;
        }
        // Tested in this order so realDataSize - blockOffset is computed only once the offset is
        // known not to exceed the file size, so the unsigned subtraction cannot wrap.
        if (e.blockOffset < kZovaHeadSize || e.blockOffset > realDataSize ||
            e.blockLength > realDataSize - e.blockOffset) {
            error = where + "block at " + Num(e.blockOffset) + " of " +
                    Num(uint64_t{e.blockLength}) + " bytes expected inside the data file (" +
                    Num(uint64_t{kZovaHeadSize}) + ".." + Num(realDataSize) + "), found outside";
            out.entries.clear();
            return false;
        }
        // Blocks must follow one another with no gap: with a first block of 300 bytes at 256, the
        // next must start at 556.
        if (e.blockOffset != expectedOffset) {
            error = where + "block offset expected " + Num(expectedOffset) +
                    " (right after the previous block), found " + Num(e.blockOffset);
            out.entries.clear();
            return false;
        }
        expectedOffset += e.blockLength;  // inside the file, checked above
    }
    // Bytes after the last block are refused too; with no entries, the data file must be exactly
    // the header's size.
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
    // The && chain stops at the first failing step, whose message stays in `error`; bad_alloc,
    // which reserving or filling a large table can throw, is the only exception turned into a
    // message.
    try {
        if (data.Open(dataPath, error) && index.Open(indexPath, error) &&
            ReadZovaHead(data, head, error) && ReadZovaIndex(index, data.Size(), table, error))
            return true;
    } catch (const std::bad_alloc&) {
        error = indexPath + ": no memory to hold the index";
    }
    // Whichever step failed, the caller is left with an empty table and both files closed.
    table = ZovaIndex{};
    data.Close();
    index.Close();
    return false;
}

// lower_bound needs the ascending order that ReadZovaIndex enforces; for entries 3, 5 and 9, a
// request for 4 yields the entry of 5, and a request for 10 yields null.
const ZovaIndexEntry* NextZovaEntry(const ZovaIndex& index, int32_t frameNumber) {
    const auto it = std::lower_bound(
        index.entries.begin(), index.entries.end(), frameNumber,
        [](const ZovaIndexEntry& e, int32_t number) { return e.frameNumber < number; });
    return it == index.entries.end() ? nullptr : &*it;
}

// Exact match only: for entries 3, 5 and 9, asking for 4 finds 5 through NextZovaEntry and then
// rejects it.
const ZovaIndexEntry* FindZovaEntry(const ZovaIndex& index, int32_t frameNumber) {
    const ZovaIndexEntry* entry = NextZovaEntry(index, frameNumber);
    return entry != nullptr && entry->frameNumber == frameNumber ? entry : nullptr;
}

bool ReadZovaBlock(const fileio::ReadFile& data, const ZovaIndexEntry& entry,
                   std::vector<unsigned char>& block, std::string& error) {
    const std::string where = data.Path() + ": frame " + Num(int64_t{entry.frameNumber}) +
                              " block at " + Num(entry.blockOffset) + ": ";
    // The head first: a damaged block is refused before its body is read.
    unsigned char bytes[kZovaBlockHeadSize];
    // An entry from a checked index always passes this test, since its length exceeds the fixed
    // part, which is larger than the head.
    if (entry.blockLength < sizeof bytes) {
        error = where + "block length " + Num(uint64_t{entry.blockLength}) + " too short";
        return false;
    }
    if (!data.ReadAt(entry.blockOffset, bytes, sizeof bytes, error)) {
        // The I/O message is prefixed with the frame and offset, so it says which block failed.
        error = where + error;
        return false;
    }
    ByteReader in(bytes);
    const ZovaBlockHead head = ZovaBlockHead::Decode(in);
    if (std::memcmp(head.magic, kZovaFrameMagic, 4) != 0) {
        error = where + "magic expected \"ZFRM\", found " + fileio::MagicText(head.magic, 4);
        return false;
    }
    if (head.frameNumber != entry.frameNumber) {
        error = where + "frame number expected " + Num(int64_t{entry.frameNumber}) + ", found " +
                Num(int64_t{head.frameNumber});
        return false;
    }
    // Widened to 64 bits so a huge recorded JPEG size cannot wrap around the comparison; a block
    // length of 1184 needs a JPEG size of 1000.
    if (uint64_t{head.jpegSize} + kZovaBlockFixedSize != entry.blockLength) {
        error = where + "JPEG size expected " +
                Num(uint64_t{entry.blockLength - kZovaBlockFixedSize}) +
                " (block length in the index less 184), found " + Num(uint64_t{head.jpegSize});
        return false;
    }
    try {
        // A buffer too small is replaced, not grown: growing would copy bytes
        // that are about to be read over, and double its capacity. An eighth
        // more than this block spares replacing it again (and zero-filling
        // the new one) for each slightly larger block that follows.
        if (block.capacity() < entry.blockLength) {
            std::vector<unsigned char>().swap(block);
            // For a block of 1,000,000 bytes, the new capacity is 1,125,000.
            block.reserve(entry.blockLength + entry.blockLength / 8);
        }
        block.resize(entry.blockLength);
    } catch (const std::bad_alloc&) {
        error = where + "no memory for a block of " + Num(uint64_t{entry.blockLength}) + " bytes";
        return false;
    }
    // The head already read is copied in rather than read again, so only the rest of the block
    // comes from the file.
    std::memcpy(block.data(), bytes, sizeof bytes);
    if (!data.ReadAt(entry.blockOffset + sizeof bytes, block.data() + sizeof bytes,
                     block.size() - sizeof bytes, error)) {
        error = where + error;
        return false;
    }
    // The CRC covers the values and the JPEG, not the head that records it.
    const uint32_t crc = fileio::Crc32(0, block.data() + kZovaBlockValuesOffset,
                                       block.size() - kZovaBlockValuesOffset);
    if (crc != head.crc) {
        error = where + "CRC expected " + Hex32(head.crc) + " (recorded), found " + Hex32(crc);
        return false;
    }
    return true;
}

// Expects a block that passed ReadZovaBlock, so it is at least the fixed part long. The frame
// borrows the JPEG: jpegData points into `block` and goes stale once that vector reallocates or is
// destroyed.
void FillSourceFrame(const std::vector<unsigned char>& block, SourceFrame& frame) {
    std::memcpy(reinterpret_cast<unsigned char*>(&frame), block.data() + kZovaBlockValuesOffset,
                kSourceFrameValueBytes);
    frame.jpegSize = static_cast<uint32_t>(block.size() - kZovaBlockFixedSize);
    frame.jpegData = block.data() + kZovaBlockFixedSize;
}

// The reverse of the copy in FillSourceFrame, except that the ranges in kSourceFrameUnsetRanges
// are zeroed, so the output bytes depend only on the frame's fields.
void ZovaValueBytes(const SourceFrame& frame, unsigned char out[kSourceFrameValueBytes]) {
    std::memcpy(out, reinterpret_cast<const unsigned char*>(&frame), kSourceFrameValueBytes);
    for (const ByteRange& r : kSourceFrameUnsetRanges)
        std::memset(out + r.begin, 0, r.end - r.begin);
}
