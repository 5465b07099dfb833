/*
 * Reads and checks a ZIVI pair in a fixed order: the index (with the real data size), the data
 * file's header against the CRC the index recorded, then each entry's placement and contents, then
 * the data file's end. The path form of CheckZiviPair opens both files and hands them to the
 * open-file form, which reports progress through the two optional callbacks. ReadZiviPair builds a
 * ZiviContents from those callbacks. ZiviImageFile::Open makes only the placement checks and keeps
 * the files and table, leaving each image's contents to Read.
 */
#include "components/ZiviFile.h"

#include <new>

#include "components/FileIO.h"
#include "components/Formats.h"
#include "components/ZiviFormat.h"

bool CheckZiviPair(const std::string& dataPath, const std::string& indexPath,
                   const std::function<void(const ZiviPairInfo&)>& onHead,
                   const std::function<void(const ZiviImage&, uint32_t crc)>& onImage,
                   std::string& error) {
    fileio::ReadFile data;
    fileio::ReadFile index;
    // The index is opened only when the data file opened, so `error` names the first file that
    // failed.
    if (!data.Open(dataPath, error) || !index.Open(indexPath, error))
        return false;
    return CheckZiviPair(data, index, onHead, onImage, error);
}

bool CheckZiviPair(const fileio::ReadFile& data, const fileio::ReadFile& index,
                   const std::function<void(const ZiviPairInfo&)>& onHead,
                   const std::function<void(const ZiviImage&, uint32_t crc)>& onImage,
                   std::string& error) {
    ZiviIndex table;
    // The data file's real size goes in so that the dataSize recorded in the index is compared
    // with it.
    if (!ReadZiviIndex(index, data.Size(), table, error))
        return false;
    ZiviPairInfo info{};
    info.imageCount = table.head.count;
    info.dataSize = table.head.dataSize;
    if (!ReadZiviHead(data, table.head.headCrc, info.head, error))
        return false;
    if (onHead)
        onHead(info);

    // The image entries lie back to back after the header.
    ZiviImage image{};
    uint64_t expectedOffset = kZiviHeadSize;
    for (uint64_t i = 0; i < table.Count(); ++i) {
        const ZiviIndexEntry entry = table.Entry(i);
        // The placement check comes first, so the read stays inside the data file and the JPEG
        // buffer is never larger than the file.
        if (!CheckZiviEntry(index, i, entry, expectedOffset, data.Size(), error) ||
            !ReadZiviImage(data, i, entry, image.record, image.jpeg, error))
            return false;
        // `image` is reused: its record and JPEG buffer are overwritten by every read.
        image.offset = entry.offset;
        if (onImage)
            onImage(image, entry.crc);
        // The next entry must start here; after the last entry this is where the data file must
        // end, e.g. 168 + 80 + 700 = 948 for one 700-byte JPEG.
        expectedOffset = entry.offset + kZiviRecordSize + entry.jpegSize;
    }
    return CheckZiviEnd(data, expectedOffset, error);
}

bool ReadZiviPair(const std::string& dataPath, const std::string& indexPath, ZiviContents& out,
                  std::string& error) {
    // On failure `out` keeps the header and the images that checked out before the failing one;
    // each image is copied in, so memory grows with the pair.
    out = ZiviContents{};
    return CheckZiviPair(
        dataPath, indexPath, [&out](const ZiviPairInfo& info) { out.head = info.head; },
        [&out](const ZiviImage& image, uint32_t) { out.images.push_back(image); }, error);
}

bool ZiviImageFile::Open(const std::string& dataPath, const std::string& indexPath,
                         std::string& error) {
    if (!data_.Open(dataPath, error) || !index_.Open(indexPath, error) ||
        !ReadZiviIndex(index_, data_.Size(), table_, error) ||
        !ReadZiviHead(data_, table_.head.headCrc, head_, error))
        return false;
    // The same placement walk as CheckZiviPair, without reading any image entry's bytes.
    uint64_t expectedOffset = kZiviHeadSize;
    for (uint64_t i = 0; i < table_.Count(); ++i) {
        const ZiviIndexEntry entry = table_.Entry(i);
        if (!CheckZiviEntry(index_, i, entry, expectedOffset, data_.Size(), error))
            return false;
        expectedOffset = entry.offset + kZiviRecordSize + entry.jpegSize;
    }
    return CheckZiviEnd(data_, expectedOffset, error);
}

bool ZiviImageFile::Read(uint64_t i, TrackImageJPG_& record, std::vector<unsigned char>& jpeg,
                         std::string& error) const {
    if (i >= table_.Count()) {
        error = data_.Path() + ": no image " + std::to_string(i);
        return false;
    }
    try {
        // ReadZiviImage sizes `jpeg` from the entry, so an allocation failure is turned into an
        // error here rather than leaving the call.
        return ReadZiviImage(data_, i, table_.Entry(i), record, jpeg, error);
    } catch (const std::bad_alloc&) {
        error = data_.Path() + ": image " + std::to_string(i) + ": no memory for its JPEG";
        return false;
    }
}
