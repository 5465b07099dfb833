#include "tools/zovazivi/FinishedOutput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "components/Records.h"
#include "components/ZiviFile.h"
#include "components/ZovaFormat.h"
#include "engine/OutputHead.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"

namespace {

// Latest modification time of a file in nanoseconds; false when it is missing.
bool ModifiedAt(const std::string& path, int64_t& nanoseconds) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    nanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// The output header this source translates to, and how many frames its
// index lists (as many images as a finished conversion holds, unless blocks
// were unreadable). One open with the reader's own checks; false when the
// source does not open.
bool ReadSourceSummary(const ConvertJob& job, UniversalTrackInfo_Ex& outputHead, uint64_t& frames) {
    fileio::ReadFile data, index;
    SourceFileHead head;
    ZovaIndex table;
    std::string error;
    if (!OpenZovaPair(PathToBytes(job.dataPath), PathToBytes(job.indexPath), data, index, head,
                      table, error))
        return false;
    BuildOutputHead(&head, &outputHead);
    frames = table.entries.size();
    return true;
}

}  // namespace

std::string FinishedOutputReason(const ConvertJob& job, const std::string& outputDir) {
    const OutputPaths output = OutputPathsOf(PathFromBytes(outputDir), job.dataPath);
    const std::string dataPath = PathToBytes(output.data);
    const std::string indexPath = PathToBytes(output.index);
    int64_t outData = 0, outIndex = 0, srcData = 0, srcIndex = 0;
    if (!ModifiedAt(dataPath, outData) || !ModifiedAt(indexPath, outIndex))
        return {};
    // Strictly newer: on a coarse clock a source changed in the same tick as
    // its conversion is converted again rather than trusted.
    if (!ModifiedAt(PathToBytes(job.dataPath), srcData) ||
        !ModifiedAt(PathToBytes(job.indexPath), srcIndex) ||
        std::min(outData, outIndex) <= std::max(srcData, srcIndex))
        return {};
    UniversalTrackInfo_Ex expected{};
    uint64_t frames = 0;
    if (!ReadSourceSummary(job, expected, frames))
        return {};
    // An output cut short (a cancelled conversion, a source with blocks that
    // could not be read) holds fewer images than the source has frames: it is
    // converted again rather than kept.
    bool sameHead = false;
    uint64_t images = 0;
    std::string error;
    const bool complete = CheckZiviPair(
        dataPath, indexPath,
        [&](const ZiviPairInfo& info) {
            sameHead = std::memcmp(&info.head, &expected, sizeof expected) == 0;
            images = info.imageCount;
        },
        nullptr, error);
    if (!complete || !sameHead || images != frames)
        return {};
    return "the output pair is complete, holds this source's header and every frame, and is "
           "newer than the source";
}
