// Our source reader module: IRlomfFile over a ZOVA pair (docs/formats.md).
#pragma once

#include <string>
#include <vector>

#include "components/FileIO.h"
#include "components/SourceReader.h"
#include "components/ZovaFormat.h"
#include "components/ZovaReadAhead.h"

class ZovaReader final : public IRlomfFile {
  public:
    ZovaReader();

    int OpenFile(const char* dataPath, const char* indexPath, int mode) override;
    const SourceFileHead* GetHead() override { return &head_; }
    int GetFrameRange(FrameRange* range) override;
    int ReadFrame(SourceFrame* frame, int frameNumber) override;
    int NextFrameNumber(int frameNumber, int* next) override;
    int TakeFrameBytes(std::vector<unsigned char>& buffer) override;
    int CloseFile() override;
    void Release() override { delete this; }

    // Why the last OpenFile or ReadFrame failed.
    const std::string& LastError() const { return error_; }

  private:
    ~ZovaReader() override { CloseFile(); }

    fileio::ReadFile data_;
    fileio::ReadFile index_;
    SourceFileHead head_;
    ZovaIndex table_;
    bool open_ = false;
    std::vector<unsigned char> block_;  // the last frame's block; its JPEG is handed out
    bool blockHandedOut_ = false;       // block_ holds the frame ReadFrame last returned
    // Reads the next frame's block while the caller works on this one. Comes
    // after data_, so that it stops before the file closes.
    ZovaReadAhead ahead_{data_};
    std::string error_;
};
