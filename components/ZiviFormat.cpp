/*
 * Encodes and decodes the index's head and entries field by field, and reads and checks each piece
 * of a ZIVI pair. Each check reports the file, the record and what was expected and found in
 * `error`. Callers chain them: ReadZiviIndex, ReadZiviHead, then CheckZiviEntry for each entry in
 * turn with the running expected offset, ReadZiviImage where the bytes are wanted, and
 * CheckZiviEnd with the offset that follows the last entry. ZiviIndex keeps the raw table bytes
 * and decodes one entry on each request.
 */
#include "components/ZiviFormat.h"

#include <cstring>

#include "components/Formats.h"

using fileio::Hex32;

// The field order is the on-disk layout: 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes; Decode reads the same
// fields in the same order.
void ZiviIndexHead::Encode(ByteWriter& out) const {
    out.Raw(magic);
    out.U32(version);
    out.U64(count);
    out.U64(dataSize);
    out.U32(headCrc);
    out.U32(tableCrc);
}

ZiviIndexHead ZiviIndexHead::Decode(ByteReader& in) {
    ZiviIndexHead h;
    in.Raw(h.magic);
    h.version = in.U32();
    h.count = in.U64();
    h.dataSize = in.U64();
    h.headCrc = in.U32();
    h.tableCrc = in.U32();
    return h;
}

// 8 + 4 + 4 = 16 bytes per entry, in the order Decode reads them.
void ZiviIndexEntry::Encode(ByteWriter& out) const {
    out.U64(offset);
    out.U32(jpegSize);
    out.U32(crc);
}

ZiviIndexEntry ZiviIndexEntry::Decode(ByteReader& in) {
    ZiviIndexEntry e;
    e.offset = in.U64();
    e.jpegSize = in.U32();
    e.crc = in.U32();
    return e;
}

// Decodes the 16 bytes at i x 16 on each call; `i` must be below Count(), which ReadZiviIndex has
// tied to the table's size.
ZiviIndexEntry ZiviIndex::Entry(uint64_t i) const {
    ByteReader in{std::span(table).subspan(static_cast<size_t>(i) * kZiviIndexEntrySize,
                                           kZiviIndexEntrySize)};
    return ZiviIndexEntry::Decode(in);
}

bool ReadZiviIndex(const fileio::ReadFile& index, uint64_t realDataSize, ZiviIndex& out,
                   std::string& error) {
    const std::string& name = index.Path();
    out = ZiviIndex{};
    // This check also keeps the subtraction that gives tableBytes from going below zero.
    if (index.Size() < kZiviIndexHeadSize) {
        error = name + ": index header: expected at least 32 bytes, found a file of " +
                std::to_string(index.Size());
        return false;
    }
    unsigned char bytes[kZiviIndexHeadSize];
    if (!index.ReadAt(0, bytes, sizeof bytes, error))
        return false;
    ByteReader in(bytes);
    const ZiviIndexHead head = ZiviIndexHead::Decode(in);
    if (std::memcmp(head.magic, kZiviIndexMagic, 4) != 0) {
        error = name + ": index header: magic expected \"ZDEX\", found " +
                fileio::MagicText(head.magic, 4);
        return false;
    }
    if (head.version != kZiviIndexVersion) {
        error = name + ": index header: version expected 1, found " + std::to_string(head.version);
        return false;
    }
    const uint64_t tableBytes = index.Size() - kZiviIndexHeadSize;
    // Both a partial trailing entry and a count that disagrees with the file size fail; e.g. a
    // 72-byte index holds 40 table bytes, which is two whole entries and a partial one.
    if (tableBytes % kZiviIndexEntrySize != 0 || tableBytes / kZiviIndexEntrySize != head.count) {
        error = name + ": index header: image count " + std::to_string(head.count) +
                " expected to match the file size (" + std::to_string(index.Size()) +
                " bytes = 32 + 16 x count), found " +
                std::to_string(tableBytes / kZiviIndexEntrySize) + " whole entries" +
                (tableBytes % kZiviIndexEntrySize ? " and a partial one" : "");
        return false;
    }
    // Checked before the table is read, so a pair whose data file changed size fails without the
    // table's CRC being computed.
    if (head.dataSize != realDataSize) {
        error = name + ": index header: data file size expected " + std::to_string(head.dataSize) +
                " bytes (recorded), found " + std::to_string(realDataSize);
        return false;
    }

    // The table is bounded by the index file's real size.
    std::vector<unsigned char> table(static_cast<size_t>(tableBytes));
    if (!index.ReadAt(kZiviIndexHeadSize, table.data(), table.size(), error))
        return false;
    // The CRC is computed over all the table bytes in one pass; the writer chains it entry by
    // entry to the same value.
    const uint32_t foundTableCrc = fileio::Crc32(0, table.data(), table.size());
    if (foundTableCrc != head.tableCrc) {
        error = name + ": index header: entry table CRC expected " + Hex32(head.tableCrc) +
                " (recorded), found " + Hex32(foundTableCrc);
        return false;
    }
    // `out` is filled only after every check passes; on failure it stays empty.
    out.head = head;
    out.table = std::move(table);
    return true;
}

bool ReadZiviHead(const fileio::ReadFile& data, uint32_t recordedCrc, UniversalTrackInfo_Ex& head,
                  std::string& error) {
    const std::string& name = data.Path();
    if (data.Size() < kZiviHeadSize) {
        error = name + ": file header: expected 168 bytes, found a file of " +
                std::to_string(data.Size());
        return false;
    }
    // The header is read straight into the struct, and the CRC covers all of its bytes as stored.
    if (!data.ReadAt(0, &head, sizeof head, error))
        return false;
    // The CRC is checked before the signature and version, so a damaged header is reported as a
    // CRC mismatch.
    const uint32_t foundCrc = fileio::Crc32(0, &head, sizeof head);
    if (foundCrc != recordedCrc) {
        error = name + ": file header: CRC expected " + Hex32(recordedCrc) +
                " (recorded in the index), found " + Hex32(foundCrc);
        return false;
    }
    if (std::memcmp(head.signature, kOutputSignature, 4) != 0) {
        error = name + ": file header: signature expected \"zivi\", found " +
                fileio::MagicText(reinterpret_cast<const unsigned char*>(head.signature), 4);
        return false;
    }
    if (head.version != kOutputVersion) {
        error = name + ": file header: version expected 2, found " + std::to_string(head.version);
        return false;
    }
    return true;
}

bool CheckZiviEntry(const fileio::ReadFile& index, uint64_t i, const ZiviIndexEntry& entry,
                    uint64_t expectedOffset, uint64_t dataSize, std::string& error) {
    const std::string where = index.Path() + ": index entry " + std::to_string(i) + ": ";
    if (entry.offset != expectedOffset) {
        error = where + "offset expected " + std::to_string(expectedOffset) +
                " (right after the previous entry), found " + std::to_string(entry.offset);
        return false;
    }
    if (entry.jpegSize == 0) {
        error = where + "JPEG size expected at least 1, found 0";
        return false;
    }
    // No underflow here: the caller's expectedOffset is never past the data size (the first one,
    // 168, is covered by ReadZiviHead's size check, and each later one by the check below), and
    // offset must equal it.
    const uint64_t room = dataSize - entry.offset;  // the previous entries end inside the file
    // Tested in two steps so that no sum can overflow: dataSize 1000 at offset 168 gives room 832,
    // and 832 - 80 = 752 holds a JPEG of up to 752 bytes.
    if (room < kZiviRecordSize || room - kZiviRecordSize < entry.jpegSize) {
        error = where + "image entry at " + std::to_string(entry.offset) + " of " +
                std::to_string(kZiviRecordSize + uint64_t{entry.jpegSize}) +
                " bytes expected inside the data file of " + std::to_string(dataSize) +
                " bytes, found outside";
        return false;
    }
    return true;
}

bool ReadZiviImage(const fileio::ReadFile& data, uint64_t i, const ZiviIndexEntry& entry,
                   TrackImageJPG_& record, std::vector<unsigned char>& jpeg, std::string& error) {
    unsigned char bytes[kZiviRecordSize];
    // The size comes from the index entry; when CheckZiviEntry has passed, it fits inside the data
    // file.
    jpeg.resize(entry.jpegSize);
    if (!data.ReadAt(entry.offset, bytes, sizeof bytes, error) ||
        !data.ReadAt(entry.offset + kZiviRecordSize, jpeg.data(), entry.jpegSize, error))
        return false;
    const std::string where = data.Path() + ": image entry " + std::to_string(i) + " at " +
                              std::to_string(entry.offset) + ": ";
    // Chained CRC over the record and then the JPEG, in the same order the writer computed it.
    uint32_t found = fileio::Crc32(0, bytes, sizeof bytes);
    found = fileio::Crc32(found, jpeg.data(), jpeg.size());
    if (found != entry.crc) {
        error = where + "CRC expected " + Hex32(entry.crc) + " (recorded in the index), found " +
                Hex32(found);
        return false;
    }
    // The pointer bytes are stored as zero, so nonzero bytes mean the entry does not match its
    // writer's form even when the CRC fits.
    for (size_t b = 0; b < kImageRecordPointerBytes; ++b) {
        if (bytes[b] != 0) {
            error = where + "bytes 0-7 expected zero, found a nonzero byte at " + std::to_string(b);
            return false;
        }
    }
    // The record is copied only after the CRC and pointer checks; jpegData is then cleared so the
    // record never carries a pointer taken from the file.
    std::memcpy(reinterpret_cast<unsigned char*>(&record), bytes, sizeof bytes);
    record.jpegData = nullptr;
    // The record's own size field must agree with the index, since the JPEG was read using the
    // index's size.
    if (record.jpegSize != entry.jpegSize) {
        error = where + "jpegSize expected " + std::to_string(entry.jpegSize) +
                " (from the index), found " + std::to_string(record.jpegSize);
        return false;
    }
    return true;
}

bool CheckZiviEnd(const fileio::ReadFile& data, uint64_t end, std::string& error) {
    // Both extra trailing bytes and a file shorter than `end` fail here.
    if (end != data.Size()) {
        error = data.Path() + ": data file: expected to end after the last image entry at byte " +
                std::to_string(end) + ", found " + std::to_string(data.Size()) + " bytes";
        return false;
    }
    return true;
}
