// Our output writer library: WlomfFile over a ZIVI pair (docs/formats.md).
// Both files are written under hidden temporary names beside their final
// names; Final() commits them with renames under the pair's lock, through a
// commit record that the next writer in the folder rolls forward should this
// process end part way (components/PairCommit.h, docs/durability.md).
#pragma once

#include <string>

#include "components/FileIO.h"
#include "components/OutputWriter.h"

class ZiviWriter final : public WlomfFile {
  public:
    // Null when either temporary file cannot be created, or the two files
    // are not in one folder.
    static ZiviWriter* Create(const char* dataPath, const char* indexPath);

    int SetFileHead(const UniversalTrackInfo_Ex* head) override;
    int64_t SaveImage(const TrackImageJPG_* image) override;
    const UniversalTrackInfo_Ex* GetFileHead() override;
    void Discard() override;
    int Final() override;

  private:
    ZiviWriter() = default;
    ~ZiviWriter() override;

    bool CreateTemporary(const std::string& finalName, std::string& tempName,
                         fileio::BufferedWriter& out);
    bool Commit();
    void RemoveTemporaries();

    int dirFd_ = -1;        // the folder of both files
    std::string dir_;       // its path
    std::string dataName_;  // final names inside it
    std::string indexName_;
    std::string key_;       // the pair key of the two names
    std::string dataTemp_;  // temporary names inside it; empty once moved
    std::string indexTemp_;
    fileio::BufferedWriter data_;
    fileio::BufferedWriter index_;
    UniversalTrackInfo_Ex head_{};
    bool haveHead_ = false;
    bool failed_ = false;
    bool discarded_ = false;
    uint64_t count_ = 0;
    uint32_t tableCrc_ = 0;
};
