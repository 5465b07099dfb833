// Writes a ZOVA pair (data file and index): for `zovazivi pack`, the sample
// generator, tests and benchmarks. Frames come in ascending order; Close()
// writes the index header. Not crash-safe: files are written in place.
#pragma once

#include <cstdint>
#include <string>

#include "components/FileIO.h"
#include "components/Records.h"

class ZovaWriter {
  public:
    ZovaWriter() = default;
    ~ZovaWriter();
    ZovaWriter(const ZovaWriter&) = delete;
    ZovaWriter& operator=(const ZovaWriter&) = delete;

    // Creates (or truncates) both files and writes the header; the writer sets
    // its magic and version. A range with lastFrame < firstFrame is empty.
    bool Open(const std::string& dataPath, const std::string& indexPath, const SourceFileHead& head,
              int32_t firstFrame, int32_t lastFrame);

    // Appends one frame block. The number must lie in the range and above the
    // previous one; the JPEG must hold 1 byte to 256 MiB. Texts may fill their
    // fields without a zero byte. Uses bytes 0x00-0xA7 of `values`; the bytes
    // no field owns are written as zero.
    bool AddFrame(int32_t frameNumber, const SourceFrame& values, const unsigned char* jpeg,
                  uint32_t jpegSize);

    // Writes the index header and closes both files.
    bool Close();

    const std::string& Error() const { return error_; }

  private:
    bool Fail(const std::string& message);

    fileio::BufferedWriter data_;
    fileio::BufferedWriter index_;
    std::string dataPath_;
    std::string indexPath_;
    int32_t firstFrame_ = 0;
    int32_t lastFrame_ = -1;
    int64_t previous_ = 0;
    bool havePrevious_ = false;
    uint32_t count_ = 0;
    uint32_t tableCrc_ = 0;
    bool open_ = false;
    bool failed_ = false;
    std::string error_;
};
