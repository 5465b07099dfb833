#include "components/PairCommit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "components/ByteCursor.h"
#include "components/FileIO.h"
#include "components/ZiviFile.h"

namespace paircommit {
namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kKeySize = 16;
constexpr size_t kSuffixSize = 8;
constexpr char kTemporaryEnd[] = ".zivi-part";
constexpr size_t kTemporaryEndSize = sizeof kTemporaryEnd - 1;
constexpr char kRecordStart[] = ".zivi-commit-";
constexpr size_t kRecordStartSize = sizeof kRecordStart - 1;

constexpr unsigned char kRecordMagic[4] = {'Z', 'C', 'M', 'T'};
constexpr uint32_t kRecordVersion = 1;
constexpr size_t kRecordMax = 8 * (kNameMax + 2) + 16;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsBase36(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// A name that stays inside the folder.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name.size() <= kNameMax && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool Exists(int dirFd, const std::string& name, struct stat* st = nullptr) {
    struct stat local {};
    return ::fstatat(dirFd, name.c_str(), st != nullptr ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Rename(int dirFd, const std::string& from, const std::string& to) {
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

// Moves `from` to `to` when `from` is still there.
bool RenameIfThere(int dirFd, const std::string& from, const std::string& to) {
    return Rename(dirFd, from, to) || errno == ENOENT;
}

void UnlinkIfThere(int dirFd, const std::string& name) {
    if (!name.empty())
        ::unlinkat(dirFd, name.c_str(), 0);
}

// The record: magic "ZCMT", the version (u32), the six names each as its
// length (u16) and its bytes, then the CRC-32 of all that (u32).
std::vector<unsigned char> EncodeRecord(const CommitNames& n) {
    const std::string* const names[] = {&n.dataTemp,   &n.indexTemp,  &n.dataFinal,
                                        &n.indexFinal, &n.dataBackup, &n.indexBackup};
    size_t size = 4 + 4 + 4;
    for (const std::string* s : names)
        size += 2 + s->size();
    std::vector<unsigned char> out(size);
    ByteWriter w(out);
    w.Raw(kRecordMagic);
    w.U32(kRecordVersion);
    for (const std::string* s : names) {
        w.U16(static_cast<uint16_t>(s->size()));
        w.Raw({reinterpret_cast<const unsigned char*>(s->data()), s->size()});
    }
    w.U32(fileio::Crc32(0, out.data(), w.Offset()));
    return out;
}

// A record that is whole and names only files of the pair `key` in its folder.
bool DecodeRecord(const std::vector<unsigned char>& in, const std::string& key, CommitNames& n) {
    if (in.size() < 12)
        return false;
    const size_t end = in.size() - 4;
    ByteReader body{std::span(in.data(), end)};
    ByteReader tail{std::span(in).subspan(end)};
    unsigned char magic[4];
    body.Raw(magic);
    if (std::memcmp(magic, kRecordMagic, 4) != 0 || body.U32() != kRecordVersion ||
        tail.U32() != fileio::Crc32(0, in.data(), end))
        return false;
    for (std::string* s :
         {&n.dataTemp, &n.indexTemp, &n.dataFinal, &n.indexFinal, &n.dataBackup, &n.indexBackup}) {
        const std::span<const unsigned char> name = body.View(body.U16());
        if (!body.Ok())
            return false;
        s->assign(name.begin(), name.end());
    }
    if (body.Left() != 0)
        return false;
    std::string k;
    const auto isOurs = [&](const std::string& name, bool mayBeEmpty) {
        if (name.empty())
            return mayBeEmpty;
        return ParseTemporaryName(name, &k) && k == key;
    };
    return isOurs(n.dataTemp, false) && isOurs(n.indexTemp, false) && isOurs(n.dataBackup, true) &&
           isOurs(n.indexBackup, true) && IsPlainName(n.dataFinal) && IsPlainName(n.indexFinal) &&
           n.dataFinal != n.indexFinal && PairKey(n.dataFinal, n.indexFinal) == key;
}

bool ReadRecord(int fd, std::vector<unsigned char>& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kRecordMax) {
        bytes.clear();
        return true;  // empty, or nothing a commit of ours wrote
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Writes the record and has it on its way to the disk; SyncRecord waits.
bool WriteRecord(int fd, const std::vector<unsigned char>& bytes) {
    if (::ftruncate(fd, 0) != 0)
        return false;
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + put, bytes.size() - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += static_cast<size_t>(n);
    }
    // Written back now, the record joins the journal commit of the
    // temporaries' fsync on the usual file systems, and its own fsync has
    // little left to do. A hint only.
    ::sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    return true;
}

bool SyncRecord(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

std::string PairKey(const std::string& dataName, const std::string& indexName) {
    // FNV-1a, 64 bits. Two pairs that share a key only share a lock.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](const std::string& s) {
        for (const char c : s) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
    };
    add(dataName);
    add(std::string(1, '\0'));
    add(indexName);
    static const char digits[] = "0123456789abcdef";
    std::string key(kKeySize, '0');
    for (size_t i = 0; i < kKeySize; ++i)
        key[kKeySize - 1 - i] = digits[(h >> (4 * i)) & 0xf];
    return key;
}

std::string TemporaryName(const std::string& finalName, const std::string& key,
                          const std::string& suffix) {
    const std::string tail = key + suffix + kTemporaryEnd;
    if (1 + finalName.size() + 1 + tail.size() <= kNameMax)
        return "." + finalName + "." + tail;
    return "." + tail;
}

bool ParseTemporaryName(const std::string& name, std::string* key) {
    const size_t tail = kKeySize + kSuffixSize + kTemporaryEndSize;
    if (name.size() < tail + 1 || name.size() > kNameMax || name[0] != '.' ||
        name.compare(name.size() - kTemporaryEndSize, kTemporaryEndSize, kTemporaryEnd) != 0)
        return false;
    const size_t at = name.size() - tail;
    if (name[at - 1] != '.')
        return false;
    for (size_t i = 0; i < kKeySize; ++i) {
        if (!IsHex(name[at + i]))
            return false;
    }
    for (size_t i = 0; i < kSuffixSize; ++i) {
        if (!IsBase36(name[at + kKeySize + i]))
            return false;
    }
    if (key != nullptr)
        *key = name.substr(at, kKeySize);
    return true;
}

std::string RecordName(const std::string& key) {
    return kRecordStart + key;
}

bool LockFile(int fd, bool wait) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file
    // Locks of the open file, not of the process: closing another descriptor
    // of the same file in this process (a sweep looking at it) keeps them.
    int command = wait ? F_OFD_SETLKW : F_OFD_SETLK;
    for (;;) {
        lock.l_pid = 0;
        if (::fcntl(fd, command, &lock) == 0)
            return true;
        if (errno == EINTR && wait)
            continue;
        if (errno == EINVAL && (command == F_OFD_SETLKW || command == F_OFD_SETLK)) {
            command = wait ? F_SETLKW : F_SETLK;  // a system without them
            continue;
        }
        // A file system without locks: converters must not share a folder
        // on it, and a lone one may take the lock as its own.
        if (errno == ENOLCK || errno == ENOSYS || errno == EOPNOTSUPP)
            return true;
        return false;
    }
}

int LockPair(int dirFd, const std::string& key) {
    const std::string name = RecordName(key);
    // The record file is removed by whoever holds its lock; a file locked
    // after it was removed (or replaced) is not the pair's lock.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return -1;
        if (!LockFile(fd, true)) {
            ::close(fd);
            return -1;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && held.st_nlink > 0 && Exists(dirFd, name, &named) &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino && S_ISREG(held.st_mode))
            return fd;
        ::close(fd);
    }
    return -1;
}

void UnlockPair(int dirFd, const std::string& key, int recordFd) {
    ::unlinkat(dirFd, RecordName(key).c_str(), 0);
    ::close(recordFd);
}

bool SyncFolder(int dirFd) {
    int rc;
    while ((rc = ::fsync(dirFd)) != 0 && errno == EINTR) {
    }
    return rc == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

bool RollForward(int dirFd, const std::string& dir, const std::string& key, int recordFd) {
    std::vector<unsigned char> bytes;
    if (!ReadRecord(recordFd, bytes))
        return false;
    CommitNames n;
    // A record that is not whole was being written when its converter
    // ended: nothing had been renamed yet.
    if (bytes.empty() || !DecodeRecord(bytes, key, n))
        return true;
    // With both new files still under their temporary names, nothing has
    // been renamed yet, and the record may have reached the disk before
    // they did (a power loss): they go in only when they check out whole.
    if (Exists(dirFd, n.dataTemp) && Exists(dirFd, n.indexTemp)) {
        std::string error;
        if (!CheckZiviPair(Join(dir, n.dataTemp), Join(dir, n.indexTemp), nullptr, nullptr,
                           error)) {
            if (!n.indexBackup.empty())
                RenameIfThere(dirFd, n.indexBackup, n.indexFinal);
            if (!n.dataBackup.empty())
                RenameIfThere(dirFd, n.dataBackup, n.dataFinal);
            return SyncFolder(dirFd) && ::ftruncate(recordFd, 0) == 0;
        }
    }
    // The temporaries were complete and synced before the record was
    // written. One that is gone has been moved already. While the new index
    // is still to come, the earlier one goes aside first, as in Commit, so
    // that it never stands beside the new data file.
    if (Exists(dirFd, n.indexTemp)) {
        const bool aside = n.indexBackup.empty()
                               ? ::unlinkat(dirFd, n.indexFinal.c_str(), 0) == 0 || errno == ENOENT
                               : RenameIfThere(dirFd, n.indexFinal, n.indexBackup);
        if (!aside)
            return false;
    }
    if (!RenameIfThere(dirFd, n.dataTemp, n.dataFinal) ||
        !RenameIfThere(dirFd, n.indexTemp, n.indexFinal) || !SyncFolder(dirFd))
        return false;
    UnlinkIfThere(dirFd, n.dataBackup);
    UnlinkIfThere(dirFd, n.indexBackup);
    return ::ftruncate(recordFd, 0) == 0;
}

bool Commit(int dirFd, int recordFd, const CommitNames& given,
            const std::function<bool()>& syncTemporaries, bool& keepTemporaries) {
    keepTemporaries = false;
    CommitNames n = given;
    struct stat st {};
    for (const auto& [finalName, backup] :
         {std::pair{&n.dataFinal, &n.dataBackup}, std::pair{&n.indexFinal, &n.indexBackup}}) {
        if (Exists(dirFd, *finalName, &st)) {
            if (S_ISDIR(st.st_mode))
                return false;
        } else if (errno == ENOENT) {
            backup->clear();  // nothing stands there to keep
        } else {
            return false;
        }
    }
    // The record's own fsync is enough here: a journaling file system keeps
    // the order of the folder's changes, so no rename below outlives a
    // crash that the record's name does not. (Without a journal nothing
    // keeps that order; docs/durability.md says so.)
    if (!WriteRecord(recordFd, EncodeRecord(n)) || !syncTemporaries() || !SyncRecord(recordFd))
        return false;

    // The index goes first and comes back last, so that an index under the
    // final name is never beside data of another commit once both stand.
    enum Step { kNone, kIndexAside, kDataAside, kDataIn, kIndexIn, kSynced };
    Step done = kNone;
    if (n.indexBackup.empty() || Rename(dirFd, n.indexFinal, n.indexBackup)) {
        done = kIndexAside;
        if (n.dataBackup.empty() || Rename(dirFd, n.dataFinal, n.dataBackup)) {
            done = kDataAside;
            if (Rename(dirFd, n.dataTemp, n.dataFinal)) {
                done = kDataIn;
                if (Rename(dirFd, n.indexTemp, n.indexFinal)) {  // the commit point
                    done = kIndexIn;
                    if (SyncFolder(dirFd))
                        done = kSynced;
                }
            }
        }
    }
    if (done == kSynced) {
        UnlinkIfThere(dirFd, n.dataBackup);
        UnlinkIfThere(dirFd, n.indexBackup);
        return true;
    }

    // Put the earlier pair back. The new files go back to their temporary
    // names, so that the record still describes them if this fails too.
    bool undone = true;
    if (done >= kIndexIn) {
        undone = Rename(dirFd, n.indexFinal, n.indexTemp) && undone;
    }
    if (done >= kDataIn && undone) {
        undone = Rename(dirFd, n.dataFinal, n.dataTemp) && undone;
    }
    if (done >= kDataAside && !n.dataBackup.empty() && undone)
        undone = Rename(dirFd, n.dataBackup, n.dataFinal);
    if (done >= kIndexAside && !n.indexBackup.empty() && undone)
        undone = Rename(dirFd, n.indexBackup, n.indexFinal);
    if (undone && SyncFolder(dirFd) && ::ftruncate(recordFd, 0) == 0)
        return false;
    // The record stays: whoever takes the pair's lock next rolls the commit
    // forward from the temporaries, which must stay too.
    keepTemporaries = true;
    return false;
}

void Sweep(int dirFd, const std::string& dirPath) {
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    ::rewinddir(dir);
    std::map<std::string, std::vector<std::string>> byKey;  // key -> its temporaries
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        std::string key;
        if (ParseTemporaryName(name, &key)) {
            byKey[key].push_back(name);
        } else if (name.size() == kRecordStartSize + kKeySize &&
                   name.compare(0, kRecordStartSize, kRecordStart) == 0) {
            key = name.substr(kRecordStartSize);
            bool hex = true;
            for (const char c : key)
                hex = hex && IsHex(c);
            if (hex)
                byKey[key];
        }
    }
    ::closedir(dir);

    for (const auto& [key, temporaries] : byKey) {
        const int recordFd = LockPair(dirFd, key);
        if (recordFd < 0)
            continue;
        if (!RollForward(dirFd, dirPath, key, recordFd)) {
            ::close(recordFd);  // the record stays for a later try
            continue;
        }
        for (const std::string& name : temporaries) {
            // A writer holds a lock on its temporaries as long as it lives.
            const int fd =
                ::openat(dirFd, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockFile(fd, false))
                ::unlinkat(dirFd, name.c_str(), 0);
            ::close(fd);
        }
        UnlockPair(dirFd, key, recordFd);
    }
}

}  // namespace paircommit
