// How a ZIVI pair is committed into its folder so that neither a kill, a
// failing call nor a second converter leaves a torn pair or litter behind,
// without hard links (exFAT and FAT have none). docs/durability.md tells the
// whole story; in short:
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
// - Every writer made in a folder first rolls forward the records of ended
//   converters and removes their temporaries (Sweep).
//
// The locks are open-file-description locks (fcntl), which work on local
// file systems and over NFS; there a lock of a crashed host is released when
// the server declares it dead, and not before.
#pragma once

#include <functional>
#include <string>

namespace paircommit {

// The pair key: 16 hex digits from the data and index file names.
std::string PairKey(const std::string& dataName, const std::string& indexName);

// A temporary name beside `finalName` for the pair `key`; `suffix` is 8
// characters of [0-9a-z]. Falls back to a name without `finalName` when that
// would be too long for one name.
std::string TemporaryName(const std::string& finalName, const std::string& key,
                          const std::string& suffix);

// True when `name` has the shape of a temporary name; `key` receives its key.
bool ParseTemporaryName(const std::string& name, std::string* key);

// The name of the commit record (and lock) of the pair `key`.
std::string RecordName(const std::string& key);

// Takes a write lock on the whole file `fd` (opened for writing), waiting for
// it when `wait`. False when the lock is held by someone else. True also on a
// file system that has no locks at all.
bool LockFile(int fd, bool wait);

// Opens (creating it when needed) the record file of `key` in the folder
// `dirFd` and locks it, waiting for another commit of the pair to end. -1 on
// failure.
int LockPair(int dirFd, const std::string& key);

// Ends the lock taken by LockPair: removes the record file, then closes it.
void UnlockPair(int dirFd, const std::string& key, int recordFd);

// What one commit moves, all names inside one folder. A backup name is empty
// when no earlier file stood under the final name.
struct CommitNames {
    std::string dataTemp, indexTemp;
    std::string dataFinal, indexFinal;
    std::string dataBackup, indexBackup;
};

// With the pair's lock held: rolls forward a commit that a record left by an
// ended converter describes, or drops it when its new files never became
// whole (`dir` is the folder's path, for checking them). True when there was
// none, or it is done now.
bool RollForward(int dirFd, const std::string& dir, const std::string& key, int recordFd);

// Commits a pair whose temporaries are complete, with the pair's lock held:
// the record, the temporaries' sync (`syncTemporaries`, false on failure),
// the record's sync, backups of an earlier pair, the renames, the folder's
// sync, and the record's end. On a failure part way, puts the earlier pair
// back. Returns true when the new pair stands. `keepTemporaries` is set when
// the record had to stay (a failure that could not be undone): the next
// commit or sweep will roll the pair forward from the temporaries.
bool Commit(int dirFd, int recordFd, const CommitNames& names,
            const std::function<bool()>& syncTemporaries, bool& keepTemporaries);

// Rolls forward the records of ended converters in the folder and removes
// the temporaries of writers that no longer run. Never waits for anything
// but another commit's lock, and never touches a living writer's files.
void Sweep(int dirFd, const std::string& dir);

// fsync of an open folder; folders that cannot be synced count as synced.
bool SyncFolder(int dirFd);

}  // namespace paircommit
