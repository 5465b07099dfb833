// How a ZIVI pair is committed into its folder so that neither a kill, a
// failing call, a second converter nor another user's files leave a torn
// pair, litter, or a changed file that is not ours, without hard links
// (exFAT and FAT have none). docs/durability.md tells the whole story; in
// short:
//
// - Every writer keeps its two files under hidden temporary names
//   ".NAME.KKKKKKKKKKKKKKKKSSSSSSSS.zivi-part" (K: the pair key, S: a unique
//   suffix) and holds a write lock on each of them while it lives, so that a
//   temporary nobody holds a lock on belongs to a converter that has ended.
// - A commit holds the pair's lock, the record file ".zivi-commit-KEY". It
//   writes into it what it is about to rename and syncs it before the first
//   rename; it removes it after the last. Whoever takes the lock later and
//   finds a record rolls that commit forward: the temporaries it names were
//   complete and synced before the record was written.
// - Once per batch the folder is swept (Sweep): records of ended converters
//   rolled forward, their temporaries removed. Each writer looks only at its
//   own pair's record names.
// - Only files this converter made are read, written, renamed or removed:
//   looked at through the folder's descriptor without following links, each
//   must be a regular file with one link, owned by the user the files of
//   this converter get in that folder (Folder::Inspect). The record must name
//   only files of its own pair, in exactly the shapes made here
//   (DecodeRecord). The earlier pair under the final names is the exception:
//   it is replaced as any file the user may replace.
// - A lock held by someone else is waited for at most kLockWait, in short
//   tries that a cancel ends at once; the sweep never waits.
//
// The locks are open-file-description locks (fcntl), which work on local
// file systems and over NFS; there a lock of a crashed host is released when
// the server declares it dead, and not before.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "components/Fd.h"
#include "components/OutputWriter.h"

namespace paircommit {

// The longest wait for a lock that another process holds.
constexpr std::chrono::milliseconds kLockWait{5000};

// --- Names -------------------------------------------------------------------

// The pair key: 16 hex digits from the data and index file names, with the
// ASCII letters taken as lower case, so that names that differ only in case
// (the same files on exFAT, FAT, NTFS, CIFS, case-folding ext4) share a lock.
std::string PairKey(const std::string& dataName, const std::string& indexName);

// The key of the same names before letter case was folded; records of
// earlier versions carry it.
std::string LegacyPairKey(const std::string& dataName, const std::string& indexName);

// True for a data file name and index name of one pair: "BASE.zivi" and
// "BASE.dex", plain names in a folder.
bool IsPairNames(const std::string& dataName, const std::string& indexName);

// A name that stays inside its folder: not empty, at most 255 bytes, no '/'
// and no NUL, not "." or "..".
bool IsPlainName(const std::string& name);

// A temporary name beside `finalName` for the pair `key`; `suffix` is 8
// characters of [0-9a-z]. Falls back to a name without `finalName` when that
// would be too long for one name.
std::string TemporaryName(const std::string& finalName, const std::string& key,
                          const std::string& suffix);

// 8 characters of [0-9a-z] that differ from call to call; uniqueness in a
// folder is settled by O_EXCL.
std::string UniqueSuffix();

// True when `name` has the shape of a temporary name; `key` receives its key.
bool ParseTemporaryName(const std::string& name, std::string* key);

// True when `name` is exactly what TemporaryName makes for `finalName` and
// `key`, with any suffix.
bool IsTemporaryNameOf(const std::string& name, const std::string& finalName,
                       const std::string& key);

// The name of the commit record (and lock) of the pair `key`.
std::string RecordName(const std::string& key);

// True when `name` is a record name; `key` receives its key.
bool ParseRecordName(const std::string& name, std::string* key);

// --- The record --------------------------------------------------------------

// What one commit moves, all names inside one folder. A backup name is empty
// when no earlier file stood under the final name.
struct CommitNames {
    std::string dataTemp, indexTemp;
    std::string dataFinal, indexFinal;
    std::string dataBackup, indexBackup;
};

std::vector<unsigned char> EncodeRecord(const CommitNames& names);

enum class Decoded {
    kWhole,       // a record of the pair `key`, every name as this converter makes it
    kNotWhole,    // cut short or damaged: its writer ended while writing it
    kOutOfShape,  // whole, but it names what this converter never makes
};

// Decodes the record found under RecordName(key). For kOutOfShape, `why`
// (when not null) tells what is wrong with it.
Decoded DecodeRecord(const std::vector<unsigned char>& bytes, const std::string& key,
                     CommitNames& names, std::string* why = nullptr);

// --- The folder --------------------------------------------------------------

// Device and inode: which file a name stood for.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    static FileId Of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
    bool Is(const struct stat& st) const { return dev == st.st_dev && ino == st.st_ino; }
    bool Known() const { return ino != 0; }
};

// What a name in the folder stands for.
struct Look {
    enum Kind {
        kMissing,  // nothing under the name
        kOurs,     // a regular file with one link, owned by us
        kForeign,  // something else; `why` says what
        kFailed,   // fstatat failed with `error`
    };
    Kind kind = kMissing;
    struct stat st {};
    std::string why;
    int error = 0;
};

// The output folder as one call of the writer library acts in it: its
// descriptor (borrowed) and path, who "we" are there, and where failures and
// refusals are told.
class Folder {
  public:
    Folder() = default;
    // `reportFailures` false: failures are not told (the sweep, which leaves
    // what it cannot do to the writer of that pair).
    Folder(int dirFd, std::string path, const WriterContext& context, bool reportFailures = true);

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    std::string PathOf(const std::string& name) const;
    bool Cancelled() const;

    // Starts a call of the library: its first failure is the one told.
    void StartCall() { failed_ = false; }
    // Tells the failure "PATH: TEXT" (TEXT defaults to strerror(error));
    // returns false. Only the first failure of a call is told.
    bool Fail(int error, const std::string& name, const std::string& text = {});
    // The same with a text that already names its file.
    bool FailWith(int error, const std::string& text);
    bool Failed() const { return failed_; }
    // Tells that the file `name` was left alone, and why.
    void Refuse(const std::string& name, const std::string& why);

    // The owner that a file this converter creates here gets, when known;
    // on file systems without owners (exFAT, FAT, a squashing NFS export)
    // that is not our user id.
    void SetCreatedOwner(uid_t uid);
    bool IsOurOwner(uid_t uid);

    // What `name` stands for, not following a symbolic link.
    Look Inspect(const std::string& name);

  private:
    int fd_ = -1;
    std::string path_;
    const std::atomic<bool>* cancel_ = nullptr;
    WriterReport* report_ = nullptr;
    // What report_->refused holds, to tell each file once: a folder may
    // hold any number of files that are not ours.
    std::unordered_set<std::string> refusedKnown_;
    bool reportFailures_ = true;
    bool failed_ = false;
    uid_t euid_ = 0;
    uid_t createdOwner_ = 0;
    bool createdOwnerKnown_ = false;
};

// --- Locks -------------------------------------------------------------------

// Takes a write lock on the whole file `fd` (opened for writing) without
// waiting. False when someone else holds a lock on it. True also on a file
// system that has no locks at all.
bool TryLockFile(int fd);

// The pair's lock: its record file, locked, or why not.
struct PairLock {
    enum Outcome {
        kLocked,     // `fd` holds the lock; the name stands for it
        kMissing,    // no record file, and none was to be made
        kHeld,       // someone else holds a lock on it (after the wait, if any)
        kRefused,    // something that is not ours stands under the name
        kFailed,     // a system call failed with `error`
        kCancelled,  // the cancel flag ended the wait
    };
    Outcome outcome = kMissing;
    fileio::Fd fd;
    FileId id;
    int error = 0;
    std::string why;  // for kHeld, kRefused, kFailed
};

enum class Wait { kNever, kUpToLimit };

// Takes the lock of the pair `key` in `folder`: opens its record file (when
// `create`, making it with O_EXCL|O_NOFOLLOW when there is none), checks
// that it is ours, and locks it. With Wait::kUpToLimit, a lock held by
// someone else (or a record of another user that cannot be read to tell) is
// waited for up to kLockWait in short tries that the cancel flag ends.
PairLock LockPair(Folder& folder, const std::string& key, bool create, Wait wait);

// Ends a lock taken by LockPair: removes the record file (when its name
// still stands for it), then closes it.
void UnlockPair(Folder& folder, const std::string& key, PairLock& lock);

// Ends a lock taken by LockPair and leaves the record file for a later try.
void ReleasePair(PairLock& lock);

// Tells the failure of a LockPair that did not lock (not kMissing).
bool FailLock(Folder& folder, const std::string& key, const PairLock& lock);

// --- Commit ------------------------------------------------------------------

// With the pair's lock held: rolls forward a commit that a record left by an
// ended converter describes, or drops it when its new files never became
// whole. True when there was none, or it is done now. False (told) when it
// could not be done, or names a file that is not ours (refused, left alone).
bool RollForward(Folder& folder, const std::string& key, int recordFd);

// Commits a pair whose temporaries (`dataId`, `indexId`: the files this
// writer made) are complete, with the pair's lock held: the record, the
// temporaries' sync (`syncTemporaries`, false after telling a failure), the
// record's sync, backups of an earlier pair, the renames, the folder's sync,
// and the record's end. On a failure part way, puts the earlier pair back.
// Returns true when the new pair stands. `keepTemporaries` is set when the
// record had to stay (a failure that could not be undone): the next commit
// or sweep will roll the pair forward from the temporaries.
bool Commit(Folder& folder, int recordFd, const CommitNames& names, FileId dataId, FileId indexId,
            const std::function<bool()>& syncTemporaries, bool& keepTemporaries);

// Lists the folder once: rolls forward the records of ended converters and
// removes the temporaries of writers that no longer run. Skips whatever
// another process holds a lock on, never waits, and leaves (and refuses)
// whatever is not ours.
void Sweep(Folder& folder);

// fsync of an open folder; folders that cannot be synced count as synced.
bool SyncFolder(int dirFd);

}  // namespace paircommit
