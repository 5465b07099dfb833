/*
 * Writes a ZIVI pair into two temporaries beside the final names, in one folder, and makes them
 * the pair under a pair lock. Create checks the names and the folder, makes and locks both
 * temporaries, settles any earlier commit recorded for the pair's keys, and reserves the index
 * head. SetFileHead, once, writes the header; each SaveImage then appends a record and JPEG to the
 * data file and an entry to the index while chaining the table CRC. Final, the only way out, fills
 * the index head and commits unless the writer was discarded or failed, then removes what
 * temporaries are left and deletes the writer.
 */
#include "components/ZiviWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "components/Formats.h"
#include "components/PairCommit.h"
#include "components/ZiviFormat.h"

namespace {

// The longest last path component accepted; a longer one is refused with ENAMETOOLONG before
// anything touches the disk.
constexpr size_t kNameMax = 255;

// Final fsyncs the data file; writing it back in steps of this size while the
// images come in leaves that fsync only the tail to wait for.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

struct SplitPath {
    std::string dir;   // "." when the path has no folder part
    std::string name;  // the last component
};

// Examples: "out/a.zivi" gives {"out", "a.zivi"}, "/a.zivi" gives {"/", "a.zivi"}, and "a.zivi"
// gives {".", "a.zivi"}.
SplitPath Split(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

fileio::Fd OpenFolder(const std::string& dir) {
    // O_DIRECTORY makes a path that is not a folder fail to open; on failure the Fd is empty and
    // errno tells why.
    return fileio::Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Tells a failure of CreateWriter before the folder is open.
ZiviWriter* Refused(const WriterContext& context, int error, const std::string& text) {
    // `report` is optional; without it a refusal is shown only by the null result.
    if (context.report != nullptr) {
        context.report->error = error;
        context.report->failure = text;
    }
    return nullptr;
}

}  // namespace

ZiviWriter* ZiviWriter::Create(const char* dataPath, const char* indexPath,
                               const WriterContext& context) {
    // Null and empty paths are both refused with EINVAL.
    if (dataPath == nullptr || indexPath == nullptr || *dataPath == 0 || *indexPath == 0)
        return Refused(context, EINVAL, "no output file name");
    const SplitPath data = Split(dataPath);
    const SplitPath index = Split(indexPath);
    for (const auto& [path, split] : {std::pair{dataPath, &data}, std::pair{indexPath, &index}}) {
        if (split->name.size() > kNameMax)
            return Refused(context, ENAMETOOLONG, fileio::ErrnoText(path, ENAMETOOLONG));
    }
    // The names a commit record may hold; the commit renames inside one folder.
    if (!paircommit::IsPairNames(data.name, index.name))
        return Refused(context, EINVAL,
                       std::string(dataPath) + ", " + indexPath +
                           ": not the two files of one pair (BASE.zivi and BASE.dex)");
    // The writer's own file operations work relative to this descriptor rather than to the folder
    // path.
    fileio::Fd dirFd = OpenFolder(data.dir);
    if (!dirFd)
        return Refused(context, errno, fileio::ErrnoText(data.dir, errno));
    struct stat dataDir {};
    struct stat indexDir {};
    fileio::Fd indexFd = index.dir == data.dir ? fileio::Fd() : OpenFolder(index.dir);
    // Two folder paths count as one folder when they are the same string, or when both open and
    // share a device and inode, as "out" and "./out" do; any failed open or fstat counts as
    // different folders.
    const bool oneFolder =
        ::fstat(dirFd.Get(), &dataDir) == 0 &&
        (index.dir == data.dir ||
         (indexFd && ::fstat(indexFd.Get(), &indexDir) == 0 && indexDir.st_dev == dataDir.st_dev &&
          indexDir.st_ino == dataDir.st_ino));
    // The index folder's descriptor served only that comparison.
    indexFd.Reset();
    if (!oneFolder) {
        return Refused(context, EXDEV,
                       std::string(indexPath) + ": not in the folder of " + dataPath);
    }
    // The writer belongs to the caller until Final, which deletes it.
    auto* writer = new ZiviWriter();
    // The Folder takes the descriptor's number before dirFd_ takes ownership of it; the move
    // leaves the number unchanged.
    writer->folder_ = paircommit::Folder(dirFd.Get(), data.dir, context);
    writer->dirFd_ = std::move(dirFd);
    writer->folder_.StartCall();
    writer->dataName_ = data.name;
    writer->indexName_ = index.name;
    writer->key_ = paircommit::PairKey(data.name, index.name);
    // Both temporaries are made before the earlier commits are settled; on any failure the
    // destructor removes the ones already made.
    if (!writer->CreateTemporary(data.name, writer->dataTemp_, writer->dataId_, writer->data_) ||
        !writer->CreateTemporary(index.name, writer->indexTemp_, writer->indexId_,
                                 writer->index_) ||
        !writer->SettleEarlierCommits()) {
        delete writer;  // removes whatever temporary was made
        return nullptr;
    }
    writer->data_.StartWritebackEvery(kWritebackStep);
    // The index header is written last, over this placeholder.
    const unsigned char placeholder[kZiviIndexHeadSize] = {};
    // Reserves the 32-byte head, so the entries start at offset 32 as the reader expects; Commit
    // writes over it.
    writer->index_.Write(placeholder, sizeof placeholder);
    return writer;
}

bool ZiviWriter::CreateTemporary(const std::string& finalName, std::string& tempName,
                                 paircommit::FileId& id, fileio::BufferedWriter& out) {
    struct stat st {};
    // A folder under the final name is refused at once; a final name that does not exist yet is
    // fine.
    if (::fstatat(dirFd_.Get(), finalName.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        return folder_.Fail(EISDIR, finalName);
    // Only EEXIST leads to another name; any other open failure ends the attempt. After 100 taken
    // names it gives up with EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = paircommit::TemporaryName(finalName, key_, paircommit::UniqueSuffix());
        if (!out.OpenAt(dirFd_.Get(), tempName, folder_.PathOf(tempName),
                        O_CREAT | O_EXCL | O_NOFOLLOW)) {
            if (out.ErrorNumber() == EEXIST)
                continue;
            tempName.clear();
            return folder_.FailWith(out.ErrorNumber(), out.Error());
        }
        // The lock tells a sweep that this writer lives. A sweep that got
        // the file between its creation and the lock has removed it; one
        // that holds it this moment, or anyone else's lock, sends us on to
        // another name.
        const bool locked = paircommit::TryLockFile(out.Descriptor());
        struct stat held {};
        // A link count of zero means the file has already lost its name, as happens when a sweep
        // removed it between its creation and the lock.
        const bool there = ::fstat(out.Descriptor(), &held) == 0 && held.st_nlink > 0;
        if (locked && there) {
            id = paircommit::FileId::Of(held);
            // Which owner this converter's files get in this folder.
            folder_.SetCreatedOwner(held.st_uid);
            return true;
        }
        // The name is removed only while it still stands for the file just opened, so a file that
        // someone else has since put under that name stays.
        if (there && ::fstatat(dirFd_.Get(), tempName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            paircommit::FileId::Of(held).Is(st))
            ::unlinkat(dirFd_.Get(), tempName.c_str(), 0);
        // The descriptor is let go before the next name is tried.
        out.Abandon();
    }
    tempName.clear();
    return folder_.Fail(EEXIST, finalName, "no temporary name beside it could be made");
}

bool ZiviWriter::SettleEarlierCommits() {
    // The legacy key is added only when it differs, so no record is settled twice.
    std::vector<std::string> keys{key_};
    const std::string legacy = paircommit::LegacyPairKey(dataName_, indexName_);
    if (legacy != key_)
        keys.push_back(legacy);
    for (const std::string& key : keys) {
        paircommit::PairLock lock =
            paircommit::LockPair(folder_, key, false, paircommit::Wait::kUpToLimit);
        // No record for this key means that no earlier commit is waiting.
        if (lock.outcome == paircommit::PairLock::kMissing)
            continue;
        if (lock.outcome != paircommit::PairLock::kLocked)
            return paircommit::FailLock(folder_, key, lock);
        // An earlier commit's record is finished first, so this writer's commit never starts over
        // one left half done.
        if (!paircommit::RollForward(folder_, key, lock.fd.Get())) {
            paircommit::ReleasePair(lock);  // the record stays for a later try
            return false;
        }
        paircommit::UnlockPair(folder_, key, lock);
    }
    return true;
}

ZiviWriter::~ZiviWriter() {
    // Final clears both names before the writer is deleted, so this second pass finds nothing left
    // to remove.
    RemoveTemporaries();
}

void ZiviWriter::RemoveTemporaries() {
    // Removed while still locked, so that no sweep takes them meanwhile,
    // and only while their names still stand for the files made here.
    for (const auto& [name, id] :
         {std::pair{&dataTemp_, dataId_}, std::pair{&indexTemp_, indexId_}}) {
        struct stat st {};
        if (!name->empty() &&
            ::fstatat(dirFd_.Get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id.Is(st))
            ::unlinkat(dirFd_.Get(), name->c_str(), 0);
        // The names are cleared even when nothing was removed, so a later pass does nothing for
        // them.
        name->clear();
    }
    data_.Abandon();
    index_.Abandon();
    dirFd_.Reset();
}

bool ZiviWriter::FailWrite() {
    // The data file's failure is reported first; when neither writer recorded one, a plain EIO is
    // reported against the data temporary.
    for (const fileio::BufferedWriter* file : {&data_, &index_}) {
        if (file->Failed())
            return folder_.FailWith(file->ErrorNumber(), file->Error());
    }
    return folder_.Fail(EIO, dataTemp_);
}

int ZiviWriter::SetFileHead(const UniversalTrackInfo_Ex* head) {
    // Null, a second header, or a wrong signature or version returns 0 and leaves the writer
    // unchanged.
    if (head == nullptr || haveHead_ || std::memcmp(head->signature, kOutputSignature, 4) != 0 ||
        head->version != kOutputVersion)
        return 0;
    head_ = *head;
    haveHead_ = true;
    // A failed write still returns 1; failed_ then ends every later SaveImage and keeps Final from
    // committing.
    if (!data_.Write(&head_, sizeof head_))
        failed_ = true;
    return 1;
}

int64_t ZiviWriter::SaveImage(const TrackImageJPG_* image) {
    // After the first failure each call returns -1 without reporting again.
    if (failed_)
        return -1;  // told when it failed
    // A bad call marks the writer failed, so Final commits nothing.
    if (!haveHead_ || image == nullptr || image->jpegData == nullptr || image->jpegSize == 0) {
        failed_ = true;
        folder_.StartCall();
        folder_.Fail(0, dataName_,
                     !haveHead_ ? "an image before the header" : "an image without JPEG bytes");
        return -1;
    }
    unsigned char record[kZiviRecordSize];
    std::memcpy(record, reinterpret_cast<const unsigned char*>(image), sizeof record);
    // Zeroing the pointer bytes keeps a memory address out of the stored bytes and the CRC;
    // ReadZiviImage requires these bytes to be zero.
    std::memset(record, 0, kImageRecordPointerBytes);  // no pointer on disk
    // Record, then JPEG, chained in the same order in which ReadZiviImage checks them.
    uint32_t crc = fileio::Crc32(0, record, sizeof record);
    crc = fileio::Crc32(crc, image->jpegData, image->jpegSize);

    // The data file's current size is where this entry starts: 168 for the first image, just after
    // the header.
    const uint64_t offset = data_.Size();
    unsigned char entry[kZiviIndexEntrySize];
    ByteWriter entryOut(entry);
    ZiviIndexEntry{offset, image->jpegSize, crc}.Encode(entryOut);
    if (!data_.Write(record, sizeof record) || !data_.Write(image->jpegData, image->jpegSize) ||
        !index_.Write(entry, sizeof entry)) {
        failed_ = true;
        folder_.StartCall();
        FailWrite();
        return -1;
    }
    // Updated only after all three writes succeed; chaining over each entry in turn gives the CRC
    // of the whole table that ReadZiviIndex computes.
    tableCrc_ = fileio::Crc32(tableCrc_, entry, sizeof entry);
    ++count_;
    // The end of this entry, which is where the next one starts: 168 + 80 + 700 = 948 for a first
    // JPEG of 700 bytes.
    return static_cast<int64_t>(data_.Size());
}

const UniversalTrackInfo_Ex* ZiviWriter::GetFileHead() {
    return haveHead_ ? &head_ : nullptr;
}

void ZiviWriter::Discard() {
    // This only marks the writer; Final must still be called to remove the temporaries and free
    // it.
    discarded_ = true;
}

int ZiviWriter::Final() {
    folder_.StartCall();
    bool committed = false;
    if (!discarded_ && !failed_) {
        // Without a header nothing is committed and that is reported; a discarded or failed writer
        // returns 0 without reporting again.
        committed = haveHead_
                        ? Commit()
                        : folder_.Fail(0, dataName_, "no header was given; nothing committed");
    }
    RemoveTemporaries();
    // The writer is gone after this; the caller must not touch the pointer again.
    delete this;
    return committed ? 1 : 0;
}

bool ZiviWriter::Commit() {
    ZiviIndexHead head{};
    std::memcpy(head.magic, kZiviIndexMagic, 4);
    head.version = kZiviIndexVersion;
    head.count = count_;
    head.dataSize = data_.Size();
    // Computed over the in-memory header, which is the one SetFileHead wrote first to the data
    // file; ReadZiviHead checks against it.
    head.headCrc = fileio::Crc32(0, &head_, sizeof head_);
    head.tableCrc = tableCrc_;
    unsigned char headBytes[kZiviIndexHeadSize];
    ByteWriter headOut(headBytes);
    head.Encode(headOut);
    // Both files stay open until the renames are done: their locks say that
    // this writer still lives.
    if (!index_.WriteAt(0, headBytes, sizeof headBytes))
        return FailWrite();

    paircommit::PairLock lock =
        paircommit::LockPair(folder_, key_, true, paircommit::Wait::kUpToLimit);
    // Unlike the earlier settling, a missing record is not accepted here; anything short of the
    // lock ends the commit.
    if (lock.outcome != paircommit::PairLock::kLocked)
        return paircommit::FailLock(folder_, key_, lock);
    if (!paircommit::RollForward(folder_, key_, lock.fd.Get())) {
        paircommit::ReleasePair(lock);  // an earlier commit's record stays for a later try
        return false;
    }
    paircommit::CommitNames names;
    names.dataTemp = dataTemp_;
    names.indexTemp = indexTemp_;
    names.dataFinal = dataName_;
    names.indexFinal = indexName_;
    // Two more fresh names beside the final names, passed to the commit as backups.
    names.dataBackup = paircommit::TemporaryName(dataName_, key_, paircommit::UniqueSuffix());
    names.indexBackup = paircommit::TemporaryName(indexName_, key_, paircommit::UniqueSuffix());
    bool keepTemporaries = false;
    const bool committed = paircommit::Commit(
        folder_, lock.fd.Get(), names, dataId_, indexId_,
        [this] { return (data_.Sync() && index_.Sync()) || FailWrite(); }, keepTemporaries);
    // Once the temporaries have been moved, or are kept for a roll-forward, their names are
    // cleared so RemoveTemporaries leaves them alone.
    if (committed || keepTemporaries) {
        dataTemp_.clear();  // moved, or left for the roll-forward
        indexTemp_.clear();
    }
    // Kept temporaries go with the record that stays, so the pair is only released; otherwise the
    // pair is unlocked.
    if (keepTemporaries)
        paircommit::ReleasePair(lock);
    else
        paircommit::UnlockPair(folder_, key_, lock);
    return committed;
}

WlomfFile* CreateWriter(const char* dataPath, const char* indexPath) {
    // An empty context: a failure is shown only by the null result.
    return ZiviWriter::Create(dataPath, indexPath, WriterContext{});
}

WlomfFile* CreateWriterIn(const char* dataPath, const char* indexPath,
                          const WriterContext& context) {
    return ZiviWriter::Create(dataPath, indexPath, context);
}

void SweepOutputFolder(const char* dir, const WriterContext& context) {
    if (dir == nullptr || *dir == 0)
        return;
    std::string path = dir;
    // Trailing slashes are dropped, but a lone "/" stays: "out//" becomes "out".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const fileio::Fd dirFd = OpenFolder(path);
    if (!dirFd)
        return;  // the first writer tells why
    paircommit::Folder folder(dirFd.Get(), path, context, false);
    paircommit::Sweep(folder);
}
