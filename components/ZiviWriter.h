// Our output writer library: WlomfFile over a ZIVI pair (docs/formats.md).
// Both files are written under hidden temporary names beside their final
// names; Final() commits them with two renames, the index last.
#pragma once

#include <string>

#include "components/FileIO.h"
#include "components/OutputWriter.h"

class ZiviWriter final : public WlomfFile {
  public:
    // Null when either temporary file cannot be created.
    static ZiviWriter* Create(const char* dataPath, const char* indexPath);

    int SetFileHead(const UniversalTrackInfo_Ex* head) override;
    int64_t SaveImage(const TrackImageJPG_* image) override;
    const UniversalTrackInfo_Ex* GetFileHead() override;
    int Final() override;

  private:
    ZiviWriter() = default;
    ~ZiviWriter() override;

    bool Commit();
    void RemoveTemporaries();

    std::string dataPath_;
    std::string indexPath_;
    std::string dataTemp_;
    std::string indexTemp_;
    fileio::BufferedWriter data_;
    fileio::BufferedWriter index_;
    UniversalTrackInfo_Ex head_{};
    bool haveHead_ = false;
    bool failed_ = false;
    uint64_t count_ = 0;
    uint32_t tableCrc_ = 0;
};
