#include "components/ZiviFile.h"

#include <cstring>

#include "components/FileIO.h"
#include "components/Formats.h"

using fileio::Hex32;
using fileio::LoadU32;
using fileio::LoadU64;

bool CheckZiviPair(const std::string& dataPath, const std::string& indexPath,
                   const std::function<void(const ZiviPairInfo&)>& onHead,
                   const std::function<void(const ZiviImage&, uint32_t crc)>& onImage,
                   std::string& error) {
    fileio::ReadFile data;
    fileio::ReadFile index;
    if (!data.Open(dataPath, error) || !index.Open(indexPath, error))
        return false;

    // Index header.
    if (index.Size() < kZiviIndexHeadSize) {
        error = indexPath + ": index header: expected at least 32 bytes, found a file of " +
                std::to_string(index.Size());
        return false;
    }
    unsigned char ih[kZiviIndexHeadSize];
    if (!index.ReadAt(0, ih, sizeof ih, error))
        return false;
    if (std::memcmp(ih, kZiviIndexMagic, 4) != 0) {
        error = indexPath + ": index header: magic expected \"ZDEX\", found " +
                fileio::MagicText(ih, 4);
        return false;
    }
    const uint32_t version = LoadU32(ih + 0x04);
    if (version != kZiviIndexVersion) {
        error = indexPath + ": index header: version expected 1, found " + std::to_string(version);
        return false;
    }
    const uint64_t count = LoadU64(ih + 0x08);
    const uint64_t dataSize = LoadU64(ih + 0x10);
    const uint32_t headCrc = LoadU32(ih + 0x18);
    const uint32_t tableCrc = LoadU32(ih + 0x1c);
    const uint64_t tableBytes = index.Size() - kZiviIndexHeadSize;
    if (tableBytes % kZiviIndexEntrySize != 0 || tableBytes / kZiviIndexEntrySize != count) {
        error = indexPath + ": index header: image count " + std::to_string(count) +
                " expected to match the file size (" + std::to_string(index.Size()) +
                " bytes = 32 + 16 x count), found " +
                std::to_string(tableBytes / kZiviIndexEntrySize) + " whole entries" +
                (tableBytes % kZiviIndexEntrySize ? " and a partial one" : "");
        return false;
    }
    if (dataSize != data.Size()) {
        error = indexPath + ": index header: data file size expected " + std::to_string(dataSize) +
                " bytes (recorded), found " + std::to_string(data.Size());
        return false;
    }

    // Entry table: bounded by the index file's real size.
    std::vector<unsigned char> table(static_cast<size_t>(tableBytes));
    if (!index.ReadAt(kZiviIndexHeadSize, table.data(), table.size(), error))
        return false;
    const uint32_t foundTableCrc = fileio::Crc32(0, table.data(), table.size());
    if (foundTableCrc != tableCrc) {
        error = indexPath + ": index header: entry table CRC expected " + Hex32(tableCrc) +
                " (recorded), found " + Hex32(foundTableCrc);
        return false;
    }

    // Data header.
    ZiviPairInfo info{};
    info.imageCount = count;
    info.dataSize = dataSize;
    if (data.Size() < kZiviHeadSize) {
        error = dataPath + ": file header: expected 168 bytes, found a file of " +
                std::to_string(data.Size());
        return false;
    }
    if (!data.ReadAt(0, &info.head, sizeof info.head, error))
        return false;
    const uint32_t foundHeadCrc = fileio::Crc32(0, &info.head, sizeof info.head);
    if (foundHeadCrc != headCrc) {
        error = dataPath + ": file header: CRC expected " + Hex32(headCrc) +
                " (recorded in the index), found " + Hex32(foundHeadCrc);
        return false;
    }
    if (std::memcmp(info.head.signature, kOutputSignature, 4) != 0) {
        error = dataPath + ": file header: signature expected \"zivi\", found " +
                fileio::MagicText(reinterpret_cast<const unsigned char*>(info.head.signature), 4);
        return false;
    }
    if (info.head.version != kOutputVersion) {
        error = dataPath + ": file header: version expected 2, found " +
                std::to_string(info.head.version);
        return false;
    }
    if (onHead)
        onHead(info);

    // Entries, back to back after the header.
    ZiviImage image{};
    uint64_t expectedOffset = kZiviHeadSize;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* e = table.data() + i * kZiviIndexEntrySize;
        const uint64_t offset = LoadU64(e);
        const uint32_t jpegSize = LoadU32(e + 8);
        const uint32_t crc = LoadU32(e + 12);
        const std::string where = indexPath + ": index entry " + std::to_string(i) + ": ";
        if (offset != expectedOffset) {
            error = where + "offset expected " + std::to_string(expectedOffset) +
                    " (right after the previous entry), found " + std::to_string(offset);
            return false;
        }
        if (jpegSize == 0) {
            error = where + "JPEG size expected at least 1, found 0";
            return false;
        }
        const uint64_t room = data.Size() - offset;  // offset <= size holds here
        if (room < kZiviRecordSize || room - kZiviRecordSize < jpegSize) {
            error = where + "image entry at " + std::to_string(offset) + " of " +
                    std::to_string(kZiviRecordSize + uint64_t{jpegSize}) +
                    " bytes expected inside the data file of " + std::to_string(data.Size()) +
                    " bytes, found outside";
            return false;
        }
        unsigned char record[kZiviRecordSize];
        image.jpeg.resize(jpegSize);
        if (!data.ReadAt(offset, record, sizeof record, error) ||
            !data.ReadAt(offset + kZiviRecordSize, image.jpeg.data(), jpegSize, error))
            return false;
        const std::string rwhere = dataPath + ": image entry " + std::to_string(i) + " at " +
                                   std::to_string(offset) + ": ";
        uint32_t found = fileio::Crc32(0, record, sizeof record);
        found = fileio::Crc32(found, image.jpeg.data(), image.jpeg.size());
        if (found != crc) {
            error = rwhere + "CRC expected " + Hex32(crc) + " (recorded in the index), found " +
                    Hex32(found);
            return false;
        }
        for (size_t b = 0; b < kImageRecordPointerBytes; ++b) {
            if (record[b] != 0) {
                error = rwhere + "bytes 0-7 expected zero, found a nonzero byte at " +
                        std::to_string(b);
                return false;
            }
        }
        const uint32_t recordSize = LoadU32(record + offsetof(TrackImageJPG_, jpegSize));
        if (recordSize != jpegSize) {
            error = rwhere + "jpegSize expected " + std::to_string(jpegSize) +
                    " (from the index), found " + std::to_string(recordSize);
            return false;
        }
        std::memcpy(reinterpret_cast<unsigned char*>(&image.record), record, sizeof record);
        image.record.jpegData = nullptr;
        image.offset = offset;
        if (onImage)
            onImage(image, crc);
        expectedOffset = offset + kZiviRecordSize + jpegSize;
    }
    if (expectedOffset != data.Size()) {
        error = dataPath + ": data file: expected to end after the last image entry at byte " +
                std::to_string(expectedOffset) + ", found " + std::to_string(data.Size()) +
                " bytes";
        return false;
    }
    return true;
}

bool ReadZiviPair(const std::string& dataPath, const std::string& indexPath, ZiviContents& out,
                  std::string& error) {
    out = ZiviContents{};
    return CheckZiviPair(
        dataPath, indexPath, [&out](const ZiviPairInfo& info) { out.head = info.head; },
        [&out](const ZiviImage& image, uint32_t) { out.images.push_back(image); }, error);
}
