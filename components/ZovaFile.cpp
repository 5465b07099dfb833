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
    if (!data.Open(dataPath, error) || !index.Open(indexPath, error) ||
        !ReadZovaHead(data, info.head, error) || !ReadZovaIndex(index, data.Size(), table, error))
        return false;
    info.range.firstFrame = table.firstFrame;
    info.range.lastFrame = table.lastFrame;
    info.frameCount = static_cast<uint32_t>(table.entries.size());
    info.dataSize = table.dataSize;
    if (onHead)
        onHead(info);

    std::vector<unsigned char> block;
    SourceFrame frame;
    uint64_t expectedOffset = kZovaHeadSize;
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const ZovaIndexEntry& entry = table.entries[i];
        if (entry.blockOffset != expectedOffset) {
            error = indexPath + ": index entry " + std::to_string(i) + " (frame " +
                    std::to_string(entry.frameNumber) + "): block offset expected " +
                    std::to_string(expectedOffset) + " (right after the previous block), found " +
                    std::to_string(entry.blockOffset);
            return false;
        }
        if (!ReadZovaBlock(data, entry, block, error))
            return false;
        expectedOffset += entry.blockLength;
        frame.Reset();
        FillSourceFrame(block, frame);
        if (onFrame) {
            const ZovaFrameInfo frameInfo{entry.frameNumber, entry.blockOffset, entry.blockLength,
                                          fileio::LoadU32(block.data() + 0x0c), &frame};
            onFrame(frameInfo);
        }
    }
    if (expectedOffset != data.Size()) {
        error = dataPath + ": data file: expected to end after the last block at byte " +
                std::to_string(expectedOffset) + ", found " + std::to_string(data.Size()) +
                " bytes";
        return false;
    }
    return true;
}
