/*
 * Writes a ZOVA pair in three steps that must come in order: Open, any number of AddFrame calls,
 * then Close. Open writes the stamped source header to the data file and a zeroed placeholder
 * header to the index. Each AddFrame appends one block (block head, value bytes, JPEG) to the data
 * file and one entry (frame number, block length, offset) to the index. Close writes the real
 * index header over the placeholder. The first error is kept, and every later call fails.
 */
#include "components/ZovaWriter.h"

#include <fcntl.h>

#include <cstring>

#include "components/Formats.h"
#include "components/ZovaFormat.h"

ZovaWriter::~ZovaWriter() {
    data_.Abandon();
    index_.Abandon();
}

// Only the first message is kept, so a later "not open" cannot hide the real cause; returning
// false lets callers write return Fail(...).
bool ZovaWriter::Fail(const std::string& message) {
    if (!failed_) {
        failed_ = true;
        error_ = message;
    }
    return false;
}

bool ZovaWriter::Open(const std::string& dataPath, const std::string& indexPath,
                      const SourceFileHead& head, int32_t firstFrame, int32_t lastFrame) {
    // Open may be called again: the earlier pair is abandoned and every counter is reset before
    // the new one starts.
    data_.Abandon();
    index_.Abandon();
    open_ = false;
    failed_ = false;
    error_.clear();
    havePrevious_ = false;
    previous_ = 0;
    count_ = 0;
    tableCrc_ = 0;
    if (dataPath == indexPath)
        return Fail(dataPath + ": the data file and the index must differ");
    dataPath_ = dataPath;
    indexPath_ = indexPath;
    firstFrame_ = firstFrame;
    lastFrame_ = lastFrame;
    if (!data_.Open(dataPath, O_CREAT | O_TRUNC))
        return Fail(data_.Error());
    if (!index_.Open(indexPath, O_CREAT | O_TRUNC))
        return Fail(index_.Error());
    SourceFileHead stamped = head;
    std::memcpy(stamped.magic, kSourceFileMagic, 4);
    stamped.version = kSourceFileVersion;
    // Reserves the header's bytes so that the entries follow it; Close overwrites them with
    // WriteAt at offset 0.
    const unsigned char placeholder[kZovaIndexHeadSize] = {};
    if (!data_.Write(&stamped, sizeof stamped))
        return Fail(data_.Error());
    if (!index_.Write(placeholder, sizeof placeholder))
        return Fail(index_.Error());
    open_ = true;
    return true;
}

bool ZovaWriter::AddFrame(int32_t frameNumber, const SourceFrame& values, const unsigned char* jpeg,
                          uint32_t jpegSize) {
    if (failed_ || !open_)
        return Fail("the writer is not open");
    const std::string where = dataPath_ + ": frame " + std::to_string(frameNumber) + ": ";
    if (frameNumber < firstFrame_ || frameNumber > lastFrame_)
        return Fail(where + "outside the range " + std::to_string(firstFrame_) + ".." +
                    std::to_string(lastFrame_));
    // havePrevious_ is needed because any int32 value, INT32_MIN included, may come first.
    if (havePrevious_ && frameNumber <= previous_)
        return Fail(where + "not above the previous frame " + std::to_string(previous_));
    if (jpeg == nullptr || jpegSize == 0 || jpegSize > kZovaMaxJpegSize)
        return Fail(where + "JPEG size " + std::to_string(jpegSize) +
                    " outside 1..268435456 bytes");
    if (count_ == UINT32_MAX)
        return Fail(where + "too many frames");

    unsigned char block[kZovaBlockFixedSize];
    ZovaValueBytes(values, block + kZovaBlockValuesOffset);
    ZovaBlockHead head{};
    std::memcpy(head.magic, kZovaFrameMagic, 4);
    head.frameNumber = frameNumber;
    head.jpegSize = jpegSize;
    // The CRC chains the value bytes and then the JPEG; the block head is not part of it.
    head.crc = fileio::Crc32(0, block + kZovaBlockValuesOffset, kSourceFrameValueBytes);
    head.crc = fileio::Crc32(head.crc, jpeg, jpegSize);
    ByteWriter headOut(std::span(block, kZovaBlockHeadSize));
    head.Encode(headOut);

    // The block starts where the data file ends now: the first block sits right after the source
    // header. With the JPEG capped at 256 MiB, the length fits in 32 bits.
    const uint64_t offset = data_.Size();
    const uint32_t length = static_cast<uint32_t>(kZovaBlockFixedSize + jpegSize);
    if (!data_.Write(block, sizeof block) || !data_.Write(jpeg, jpegSize))
        return Fail(data_.Error());

    unsigned char entry[kZovaIndexEntrySize];
    ByteWriter entryOut(entry);
    ZovaIndexEntry{frameNumber, length, offset}.Encode(entryOut);
    // Chains over each entry's encoded bytes in order; Close stores it in the index header.
    tableCrc_ = fileio::Crc32(tableCrc_, entry, sizeof entry);
    if (!index_.Write(entry, sizeof entry))
        return Fail(index_.Error());
    ++count_;
    previous_ = frameNumber;
    havePrevious_ = true;
    return true;
}

bool ZovaWriter::Close() {
    if (!open_) {
        Fail("the writer is not open");
        return false;
    }
    // Cleared first, so a second Close fails as not open.
    open_ = false;
    if (failed_) {
        data_.Abandon();
        index_.Abandon();
        return false;
    }
    ZovaIndexHead head{};
    std::memcpy(head.magic, kZovaIndexMagic, 4);
    head.version = kZovaIndexVersion;
    head.firstFrame = firstFrame_;
    head.lastFrame = lastFrame_;
    head.count = count_;
    head.tableCrc = tableCrc_;
    head.dataSize = data_.Size();
    unsigned char headBytes[kZovaIndexHeadSize];
    ByteWriter headOut(headBytes);
    head.Encode(headOut);
    // The index header is written only after the data file has closed.
    if (!data_.Close())
        return Fail(data_.Error());
    if (!index_.WriteAt(0, headBytes, sizeof headBytes) || !index_.Close())
        return Fail(index_.Error());
    return true;
}
