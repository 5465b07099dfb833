// A checked read of a whole ZOVA pair, frame by frame, for `zovazivi info`
// and the tests. Opens the pair with the reader module's own checks, then
// reads every block and checks it as the reader does. And the same pair read
// frame by frame in any order, for `extract`, `thumbnail` and the frame viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/FileIO.h"
#include "components/Records.h"
#include "components/ZovaFormat.h"

struct ZovaFrameInfo {
    int32_t frameNumber;
    uint64_t blockOffset;
    uint32_t blockLength;
    uint32_t crc;              // as recorded in an intact block; 0 for an unreadable one
    const SourceFrame* frame;  // values, jpegData and jpegSize; valid during the call;
                               // null when the block could not be read
    const std::string* error;  // why the block could not be read; null when intact
};

struct ZovaPairInfo {
    SourceFileHead head;
    FrameRange range;
    uint32_t frameCount;
    uint64_t dataSize;
};

// Calls `onHead` once the header and the index check out, then `onFrame` for
// every index entry in ascending order, intact or not: a block that cannot be
// read is exactly a frame for which the reader's ReadFrame returns 2. Returns
// false when the pair does not open (`onHead` is then never called) or when
// any block could not be read; `error` names the file, the record, what was
// expected and what was found (for the first unreadable block, with the
// number of unreadable blocks). Memory holds the index and one block at a
// time.
bool CheckZovaPair(const std::string& dataPath, const std::string& indexPath,
                   const std::function<void(const ZovaPairInfo&)>& onHead,
                   const std::function<void(const ZovaFrameInfo&)>& onFrame, std::string& error);

// The frames of a ZOVA pair in any order. Opens with the reader module's
// checks (the header and the whole index); a frame's block is read and
// checked when it is asked for. Read changes nothing and reads at positions,
// so several threads may read at once, each into its own buffer.
class ZovaFrameFile {
  public:
    // False with `error` for a pair the reader module refuses.
    bool Open(const std::string& dataPath, const std::string& indexPath, std::string& error);

    const SourceFileHead& Head() const { return head_; }
    // The index entries, in ascending frame number: one per present frame.
    const std::vector<ZovaIndexEntry>& Entries() const { return table_.entries; }

    // Reads the block of entry `i` into `block` and fills `frame` from it (its
    // jpegData points into `block`). False with `error` for a block that fails
    // a check or cannot be read: a frame for which ReadFrame returns 2.
    bool Read(size_t i, std::vector<unsigned char>& block, SourceFrame& frame,
              std::string& error) const;

  private:
    fileio::ReadFile data_;
    fileio::ReadFile index_;
    SourceFileHead head_{};
    ZovaIndex table_;
};
