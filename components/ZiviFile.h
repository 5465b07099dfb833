// Reading and checking a ZIVI pair (docs/formats.md): for `zovazivi info`,
// the tests and the benchmarks. Everything is checked: magics, version,
// sizes, the header CRC, the table CRC, every entry's offset, size and CRC,
// and that the entries fill the data file back to back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/FileIO.h"
#include "components/Records.h"
#include "components/ZiviFormat.h"

struct ZiviImage {
    TrackImageJPG_ record;  // as stored; jpegData is null
    std::vector<unsigned char> jpeg;
    uint64_t offset;  // of the image entry in the data file
};

struct ZiviContents {
    UniversalTrackInfo_Ex head;
    std::vector<ZiviImage> images;
};

struct ZiviPairInfo {
    UniversalTrackInfo_Ex head;
    uint64_t imageCount;
    uint64_t dataSize;
};

// Reads the whole pair into `out`. On failure `error` names the file, the
// record and what was expected and found.
bool ReadZiviPair(const std::string& dataPath, const std::string& indexPath, ZiviContents& out,
                  std::string& error);

// The same checks, streaming: `onHead` once the header and the index check
// out, then `onImage` per image in order (the image is reused between calls;
// its `crc` is the entry's CRC). Memory holds the index and one image.
bool CheckZiviPair(const std::string& dataPath, const std::string& indexPath,
                   const std::function<void(const ZiviPairInfo&)>& onHead,
                   const std::function<void(const ZiviImage&, uint32_t crc)>& onImage,
                   std::string& error);

// The same checks on two files already open (the pair's files found through
// a folder's descriptor, by the commit's roll-forward).
bool CheckZiviPair(const fileio::ReadFile& data, const fileio::ReadFile& index,
                   const std::function<void(const ZiviPairInfo&)>& onHead,
                   const std::function<void(const ZiviImage&, uint32_t crc)>& onImage,
                   std::string& error);

// The images of a ZIVI pair in any order, for `extract`, `thumbnail` and the
// frame viewer. Open makes every check that needs no image entry's bytes (the
// index, its CRC, the header and its CRC, where every entry lies, the end of
// the data file); an image entry is read and checked (its CRC, its zero
// pointer bytes, its size) when it is asked for. Read changes nothing and
// reads at positions, so several threads may read at once.
class ZiviImageFile {
  public:
    bool Open(const std::string& dataPath, const std::string& indexPath, std::string& error);

    const UniversalTrackInfo_Ex& Head() const { return head_; }
    uint64_t Count() const { return table_.Count(); }

    // Reads image `i` (from 0) into `record` (jpegData null) and `jpeg`. False
    // with `error` for an entry that fails a check or cannot be read.
    bool Read(uint64_t i, TrackImageJPG_& record, std::vector<unsigned char>& jpeg,
              std::string& error) const;

  private:
    fileio::ReadFile data_;
    fileio::ReadFile index_;
    UniversalTrackInfo_Ex head_{};
    ZiviIndex table_;
};
