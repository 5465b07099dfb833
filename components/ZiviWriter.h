// Our output writer library: WlomfFile over a ZIVI pair (docs/formats.md).
// Both files are written under hidden temporary names beside their final
// names; Final() commits them with renames under the pair's lock, through a
// commit record that the next writer of the pair, or the next batch's sweep
// of the folder, rolls forward should this process end part way
// (components/PairCommit.h, docs/durability.md).
#pragma once

#include <string>

#include "components/FileIO.h"
#include "components/OutputWriter.h"
#include "components/PairCommit.h"

class ZiviWriter final : public WlomfFile {
  public:
    // Null (with the reason in context.report) when the two names are not
    // BASE.zivi and BASE.dex in one folder, either temporary file cannot be
    // created, or a commit of the pair that an ended converter left cannot
    // be rolled forward (a lock held too long, a file that is not ours).
    static ZiviWriter* Create(const char* dataPath, const char* indexPath,
                              const WriterContext& context);

    int SetFileHead(const UniversalTrackInfo_Ex* head) override;
    int64_t SaveImage(const TrackImageJPG_* image) override;
    const UniversalTrackInfo_Ex* GetFileHead() override;
    void Discard() override;
    int Final() override;

  private:
    ZiviWriter() = default;
    ~ZiviWriter() override;

    bool CreateTemporary(const std::string& finalName, std::string& tempName,
                         paircommit::FileId& id, fileio::BufferedWriter& out);
    // Rolls forward what an ended converter left of this pair's commit,
    // under today's key and the key of earlier versions.
    bool SettleEarlierCommits();
    bool Commit();
    // Tells the first failure of a file being written.
    bool FailWrite();
    void RemoveTemporaries();

    fileio::Fd dirFd_;  // the folder of both files
    paircommit::Folder folder_;
    std::string dataName_;  // final names inside it
    std::string indexName_;
    std::string key_;       // the pair key of the two names
    std::string dataTemp_;  // temporary names inside it; empty once moved
    std::string indexTemp_;
    paircommit::FileId dataId_;  // the files made under them
    paircommit::FileId indexId_;
    fileio::BufferedWriter data_;
    fileio::BufferedWriter index_;
    UniversalTrackInfo_Ex head_{};
    bool haveHead_ = false;
    bool failed_ = false;
    bool discarded_ = false;
    uint64_t count_ = 0;
    uint32_t tableCrc_ = 0;
};
