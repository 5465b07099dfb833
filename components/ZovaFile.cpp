/*
 * Walks a ZOVA pair to check it, and serves its frames by position, both on top of the shared
 * format routines. CheckZovaPair opens the pair with OpenZovaPair and passes onHead a summary
 * built from the index. It then reads each indexed block with ReadZovaBlock and hands onFrame
 * either the filled frame or the reason the block failed. ZovaFrameFile opens the pair once, keeps
 * both files, the header and the checked table, and reads one block per Read call.
 */
#include "components/ZovaFile.h"

#include <cstring>
#include <vector>

#include "components/FileIO.h"
#include "components/Formats.h"
#include "components/ZovaFormat.h"

bool CheckZovaPair(const std::string& dataPath, const std::string& indexPath,
                   const std::function<void(const ZovaPairInfo&)>& onHead,
                   const std::function<void(const ZovaFrameInfo&)>& onFrame, std::string& error) {
    fileio::ReadFile data;
    fileio::ReadFile index;
    ZovaPairInfo info{};
    ZovaIndex table;
    if (!OpenZovaPair(dataPath, indexPath, data, index, info.head, table, error))
        return false;
    info.range.firstFrame = table.firstFrame;
    info.range.lastFrame = table.lastFrame;
    // entries holds exactly the header's 32-bit count of entries, so this narrowing loses nothing.
    info.frameCount = static_cast<uint32_t>(table.entries.size());
    info.dataSize = table.dataSize;
    if (onHead)
        onHead(info);

    std::vector<unsigned char> block;
    SourceFrame frame;
    std::string firstError;
    uint64_t unreadable = 0;
    for (const ZovaIndexEntry& entry : table.entries) {
        std::string blockError;
        if (!ReadZovaBlock(data, entry, block, blockError)) {
            // Only the first failure's message is kept for `error`; later failures reach onFrame
            // alone and are only counted.
            if (unreadable++ == 0)
                firstError = blockError;
            if (onFrame)
                onFrame({entry.frameNumber, entry.blockOffset, entry.blockLength, 0, nullptr,
                         &blockError});
            continue;
        }
        frame.Reset();
        FillSourceFrame(block, frame);
        ByteReader blockIn(block);
        // ReadZovaBlock has already checked this head; decoding it again only fetches the recorded
        // CRC for onFrame.
        const ZovaBlockHead head = ZovaBlockHead::Decode(blockIn);
        if (onFrame)
            onFrame({entry.frameNumber, entry.blockOffset, entry.blockLength, head.crc, &frame,
                     nullptr});
    }
    if (unreadable == 0)
        return true;
    error = firstError;
    // Three unreadable blocks give the first message followed by " (and 2 more unreadable
    // frames)".
    if (unreadable > 1)
        error += " (and " + std::to_string(unreadable - 1) + " more unreadable frames)";
    return false;
}

bool ZovaFrameFile::Open(const std::string& dataPath, const std::string& indexPath,
                         std::string& error) {
    return OpenZovaPair(dataPath, indexPath, data_, index_, head_, table_, error);
}

bool ZovaFrameFile::Read(size_t i, std::vector<unsigned char>& block, SourceFrame& frame,
                         std::string& error) const {
    if (i >= table_.entries.size()) {
        error = data_.Path() + ": no frame at position " + std::to_string(i);
        return false;
    }
    if (!ReadZovaBlock(data_, table_.entries[i], block, error))
        return false;
    frame.Reset();
    FillSourceFrame(block, frame);
    return true;
}
