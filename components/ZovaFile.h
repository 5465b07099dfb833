// A checked read of a whole ZOVA pair, frame by frame, for `zovazivi info`
// and the tests. Applies every check of the reader module, reads every block
// and its CRC, and checks that the blocks lie back to back from byte 256 to
// the end of the data file in the order of the index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "components/Records.h"

struct ZovaFrameInfo {
    int32_t frameNumber;
    uint64_t blockOffset;
    uint32_t blockLength;
    uint32_t crc;
    const SourceFrame* frame;  // values, jpegData and jpegSize; valid during the call
};

struct ZovaPairInfo {
    SourceFileHead head;
    FrameRange range;
    uint32_t frameCount;
    uint64_t dataSize;
};

// Calls `onHead` once the header and the index check out, then `onFrame` for
// every frame in ascending order. Returns false at the first defect, with a
// message naming the file, the record, what was expected and what was found.
// Memory holds the index and one block at a time.
bool CheckZovaPair(const std::string& dataPath, const std::string& indexPath,
                   const std::function<void(const ZovaPairInfo&)>& onHead,
                   const std::function<void(const ZovaFrameInfo&)>& onFrame, std::string& error);
