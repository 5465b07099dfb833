#include "components/PairCommit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <tuple>
#include <utility>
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
constexpr char kDataEnd[] = ".zivi";
constexpr char kIndexEnd[] = ".dex";

constexpr unsigned char kRecordMagic[4] = {'Z', 'C', 'M', 'T'};
constexpr uint32_t kRecordVersion = 1;
constexpr size_t kRecordMax = 8 * (kNameMax + 2) + 16;

// A lock held by another process is tried again after this long.
constexpr std::chrono::milliseconds kLockTry{10};

// Readable by all, so that converters of other users can tell whether it is
// in use; written only by its owner.
constexpr mode_t kRecordMode = 0644;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsBase36(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool EndsWith(const std::string& s, const char* end) {
    const size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

std::string Key(const std::string& dataName, const std::string& indexName, bool fold) {
    // FNV-1a, 64 bits. Two pairs that share a key only share a lock.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h, fold](const std::string& s) {
        for (char c : s) {
            if (fold && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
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

// A name as it may be shown: quoted, bytes that are not printable escaped.
std::string Shown(const std::string& name) {
    return fileio::MagicText(reinterpret_cast<const unsigned char*>(name.data()), name.size());
}

const char* KindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// Moves `from` to `to` without replacing a file under `to`. Where the file
// system cannot promise that, a look comes first.
bool RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    struct stat st {};
    if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

bool Rename(int dirFd, const std::string& from, const std::string& to) {
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

// Reads the record's bytes; false with errno set on a read error. A file
// larger than any record leaves `bytes` empty.
bool ReadRecord(int fd, std::vector<unsigned char>& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    bytes.clear();
    if (st.st_size <= 0)
        return true;
    bytes.resize(static_cast<uint64_t>(st.st_size) > kRecordMax ? kRecordMax + 1
                                                                : static_cast<size_t>(st.st_size));
    // Fewer bytes when it is shorter than it was a moment ago.
    const ssize_t got = fileio::ReadFullAt(fd, bytes.data(), bytes.size(), 0);
    if (got < 0)
        return false;
    bytes.resize(static_cast<size_t>(got));
    return true;
}

// Writes the record and has it on its way to the disk; SyncRecord waits.
bool WriteRecord(int fd, const std::vector<unsigned char>& bytes) {
    if (::ftruncate(fd, 0) != 0 || !fileio::WriteFullAt(fd, bytes.data(), bytes.size(), 0))
        return false;
    // Written back now, the record joins the journal commit of the
    // temporaries' fsync on the usual file systems, and its own fsync has
    // little left to do. A hint only.
    ::sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    return true;
}

// Who holds a lock on `fd` (any mode), as text; empty when nobody does.
std::string LockHolder(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &lock) != 0)
            return {};
    }
    if (lock.l_type == F_UNLCK)
        return {};
    // Open-file-description locks, ours among them, have no process.
    return lock.l_pid > 0 ? "locked by process " + std::to_string(lock.l_pid)
                          : "locked by another process";
}

// Opens the regular file that `look` found under `name` and checks that the
// name still stands for it. No descriptor (errno set) otherwise.
fileio::Fd OpenLooked(int dirFd, const std::string& name, const Look& look, int flags) {
    fileio::Fd fd(
        ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !FileId::Of(look.st).Is(st) || !S_ISREG(st.st_mode) ||
        st.st_nlink != look.st.st_nlink) {
        fd.Reset();
        errno = ESTALE;  // replaced under us: look again
    }
    return fd;
}

// Whether `name` still stands for the file `id` (and that file is ours).
bool StillIs(Folder& folder, const std::string& name, FileId id) {
    struct stat st {};
    return ::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id.Is(st);
}

// Removes the file `name` when it is ours; refuses it otherwise.
void RemoveIfOurs(Folder& folder, const std::string& name) {
    if (name.empty())
        return;
    const Look look = folder.Inspect(name);
    if (look.kind == Look::kOurs)
        ::unlinkat(folder.Fd(), name.c_str(), 0);
    else if (look.kind == Look::kForeign)
        folder.Refuse(name, look.why);
}

}  // namespace

// --- Names -------------------------------------------------------------------

std::string PairKey(const std::string& dataName, const std::string& indexName) {
    return Key(dataName, indexName, true);
}

std::string LegacyPairKey(const std::string& dataName, const std::string& indexName) {
    return Key(dataName, indexName, false);
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name.size() <= kNameMax && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool IsPairNames(const std::string& dataName, const std::string& indexName) {
    if (!IsPlainName(dataName) || !IsPlainName(indexName) || !EndsWith(dataName, kDataEnd) ||
        !EndsWith(indexName, kIndexEnd))
        return false;
    const size_t base = dataName.size() - (sizeof kDataEnd - 1);
    return indexName.size() - (sizeof kIndexEnd - 1) == base &&
           dataName.compare(0, base, indexName, 0, base) == 0;
}

std::string TemporaryName(const std::string& finalName, const std::string& key,
                          const std::string& suffix) {
    const std::string tail = key + suffix + kTemporaryEnd;
    if (1 + finalName.size() + 1 + tail.size() <= kNameMax)
        return "." + finalName + "." + tail;
    return "." + tail;
}

std::string UniqueSuffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (size_t i = 0; i < kSuffixSize; ++i) {
        s += digits[x % 36];
        x /= 36;
    }
    return s;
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

bool IsTemporaryNameOf(const std::string& name, const std::string& finalName,
                       const std::string& key) {
    std::string k;
    if (!ParseTemporaryName(name, &k) || k != key)
        return false;
    const std::string suffix =
        name.substr(name.size() - kTemporaryEndSize - kSuffixSize, kSuffixSize);
    return name == TemporaryName(finalName, key, suffix);
}

std::string RecordName(const std::string& key) {
    return kRecordStart + key;
}

bool ParseRecordName(const std::string& name, std::string* key) {
    if (name.size() != kRecordStartSize + kKeySize ||
        name.compare(0, kRecordStartSize, kRecordStart) != 0)
        return false;
    for (size_t i = kRecordStartSize; i < name.size(); ++i) {
        if (!IsHex(name[i]))
            return false;
    }
    if (key != nullptr)
        *key = name.substr(kRecordStartSize);
    return true;
}

// --- The record --------------------------------------------------------------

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

Decoded DecodeRecord(const std::vector<unsigned char>& in, const std::string& key, CommitNames& n,
                     std::string* why) {
    const auto outOfShape = [why](const std::string& text) {
        if (why != nullptr)
            *why = text;
        return Decoded::kOutOfShape;
    };
    if (in.size() < 12 || in.size() > kRecordMax)
        return Decoded::kNotWhole;
    const size_t end = in.size() - 4;
    ByteReader body{std::span(in.data(), end)};
    ByteReader tail{std::span(in).subspan(end)};
    unsigned char magic[4];
    body.Raw(magic);
    if (std::memcmp(magic, kRecordMagic, 4) != 0 || body.U32() != kRecordVersion ||
        tail.U32() != fileio::Crc32(0, in.data(), end))
        return Decoded::kNotWhole;
    std::string* const names[] = {&n.dataTemp,   &n.indexTemp,  &n.dataFinal,
                                  &n.indexFinal, &n.dataBackup, &n.indexBackup};
    for (std::string* s : names) {
        const std::span<const unsigned char> name = body.View(body.U16());
        if (!body.Ok())
            return outOfShape("not laid out as a commit record");
        s->assign(name.begin(), name.end());
    }
    if (body.Left() != 0)
        return outOfShape("not laid out as a commit record");

    for (const std::string* s : names) {
        if (!s->empty() && !IsPlainName(*s))
            return outOfShape("it names " + Shown(*s) + ", not a plain name in the folder");
    }
    if (!IsPairNames(n.dataFinal, n.indexFinal))
        return outOfShape("its final names " + Shown(n.dataFinal) + " and " + Shown(n.indexFinal) +
                          " are not BASE.zivi and BASE.dex");
    if (key != PairKey(n.dataFinal, n.indexFinal) &&
        key != LegacyPairKey(n.dataFinal, n.indexFinal))
        return outOfShape("its final names " + Shown(n.dataFinal) + " and " + Shown(n.indexFinal) +
                          " are not of its key");
    const std::pair<const std::string*, const std::string*> temporaries[] = {
        {&n.dataTemp, &n.dataFinal},
        {&n.indexTemp, &n.indexFinal},
        {&n.dataBackup, &n.dataFinal},
        {&n.indexBackup, &n.indexFinal}};
    for (const auto& [temporary, finalName] : temporaries) {
        const bool mayBeEmpty = temporary == &n.dataBackup || temporary == &n.indexBackup;
        if (temporary->empty() ? !mayBeEmpty : !IsTemporaryNameOf(*temporary, *finalName, key))
            return outOfShape("it names " + Shown(*temporary) + " as a file of " +
                              Shown(*finalName) + ", a name this converter does not make");
    }
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = i + 1; j < 4; ++j) {
            const std::string& a = *temporaries[i].first;
            if (!a.empty() && a == *temporaries[j].first)
                return outOfShape("it names " + Shown(a) + " twice");
        }
    }
    return Decoded::kWhole;
}

// --- The folder --------------------------------------------------------------

Folder::Folder(int dirFd, std::string path, const WriterContext& context, bool reportFailures)
    : fd_(dirFd),
      path_(std::move(path)),
      cancel_(context.cancel),
      report_(context.report),
      reportFailures_(reportFailures),
      euid_(::geteuid()) {}

std::string Folder::PathOf(const std::string& name) const {
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

bool Folder::Cancelled() const {
    return cancel_ != nullptr && cancel_->load();
}

bool Folder::Fail(int error, const std::string& name, const std::string& text) {
    return FailWith(error, PathOf(name) + ": " + (text.empty() ? std::strerror(error) : text));
}

bool Folder::FailWith(int error, const std::string& text) {
    if (!failed_ && reportFailures_ && report_ != nullptr) {
        report_->error = error;
        report_->failure = text;
    }
    failed_ = true;
    return false;
}

void Folder::Refuse(const std::string& name, const std::string& why) {
    if (report_ == nullptr)
        return;
    if (refusedKnown_.empty())
        refusedKnown_.insert(report_->refused.begin(), report_->refused.end());
    std::string entry = PathOf(name) + ": " + why;
    if (refusedKnown_.insert(entry).second)
        report_->refused.push_back(std::move(entry));
}

void Folder::SetCreatedOwner(uid_t uid) {
    createdOwner_ = uid;
    createdOwnerKnown_ = true;
}

bool Folder::IsOurOwner(uid_t uid) {
    if (uid == euid_)
        return true;
    if (!createdOwnerKnown_) {
        // Which owner do our files get here? Where owners are not kept
        // (exFAT, FAT: the mount's; a squashing NFS export: its anonymous
        // user) it is not our user id. Asked once, with a file of the
        // temporary shape that a sweep would remove were we to end now.
        createdOwner_ = euid_;
        createdOwnerKnown_ = true;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::string probe =
                "." + std::string(kKeySize, '0') + UniqueSuffix() + kTemporaryEnd;
            const fileio::Fd fd(::openat(
                fd_, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) {
                if (errno == EEXIST)
                    continue;
                break;  // a folder we cannot write in: only our user id counts
            }
            struct stat st {};
            struct stat named {};
            if (::fstat(fd.Get(), &st) == 0) {
                createdOwner_ = st.st_uid;
                if (::fstatat(fd_, probe.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    FileId::Of(st).Is(named))
                    ::unlinkat(fd_, probe.c_str(), 0);
            }
            break;
        }
    }
    return uid == createdOwner_;
}

Look Folder::Inspect(const std::string& name) {
    Look look;
    if (::fstatat(fd_, name.c_str(), &look.st, AT_SYMLINK_NOFOLLOW) != 0) {
        look.error = errno;
        look.kind = errno == ENOENT ? Look::kMissing : Look::kFailed;
        return look;
    }
    if (!S_ISREG(look.st.st_mode)) {
        look.why = std::string(KindOf(look.st.st_mode)) + ", not a file of this converter";
    } else if (look.st.st_nlink != 1) {
        look.why = "a file with " + std::to_string(look.st.st_nlink) +
                   " links, not a file of this converter";
    } else if (!IsOurOwner(look.st.st_uid)) {
        look.why = "owned by another user (uid " + std::to_string(look.st.st_uid) + ")";
    } else {
        look.kind = Look::kOurs;
        return look;
    }
    look.kind = Look::kForeign;
    return look;
}

// --- Locks -------------------------------------------------------------------

bool TryLockFile(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file
    // Locks of the open file, not of the process: closing another descriptor
    // of the same file in this process (a sweep looking at it) keeps them.
    int command = F_OFD_SETLK;
    for (;;) {
        const int rc = fileio::RetryInterrupted([&] {
            lock.l_pid = 0;
            return ::fcntl(fd, command, &lock);
        });
        if (rc == 0)
            return true;
        if (errno == EINVAL && command == F_OFD_SETLK) {
            command = F_SETLK;  // a system without them
            continue;
        }
        // A file system without locks: converters must not share a folder
        // on it, and a lone one may take the lock as its own.
        return errno == ENOLCK || errno == ENOSYS || errno == EOPNOTSUPP;
    }
}

namespace {

// One try at the pair's lock. kHeld is retried by LockPair; `retry` asks for
// an immediate new try (the name changed under us).
PairLock TryPair(Folder& folder, const std::string& name, bool create, bool& retry) {
    PairLock result;
    retry = false;
    if (create) {
        fileio::Fd fd(::openat(folder.Fd(), name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kRecordMode));
        if (fd) {
            struct stat st {};
            const bool locked = ::fstat(fd.Get(), &st) == 0 && TryLockFile(fd.Get());
            if (locked && StillIs(folder, name, FileId::Of(st))) {
                result.outcome = PairLock::kLocked;
                result.fd = std::move(fd);
                result.id = FileId::Of(st);
                return result;
            }
            fd.Reset();
            if (locked) {
                retry = true;  // removed or replaced at once: look again
                return result;
            }
            // Another converter found it and locked it first: theirs now.
            result.outcome = PairLock::kHeld;
            result.why = "locked by another process";
            return result;
        }
        if (errno != EEXIST) {
            result.outcome = PairLock::kFailed;
            result.error = errno;
            result.why = std::strerror(errno);
            return result;
        }
    }
    const Look look = folder.Inspect(name);
    switch (look.kind) {
        case Look::kMissing:
            retry = create;  // it went; make it
            result.outcome = PairLock::kMissing;
            return result;
        case Look::kFailed:
            result.outcome = PairLock::kFailed;
            result.error = look.error;
            result.why = std::strerror(look.error);
            return result;
        case Look::kForeign: {
            result.why = look.why;
            result.outcome = PairLock::kRefused;
            if (!S_ISREG(look.st.st_mode))
                return result;
            // Another user's record, or one with more links: never ours to
            // write or roll forward. In use it is waited for, as a commit of
            // the same pair; left behind it is refused.
            fileio::Fd fd = OpenLooked(folder.Fd(), name, look, O_RDONLY);
            if (!fd) {
                if (errno == ESTALE || errno == ENOENT) {
                    retry = true;
                    return result;
                }
                result.outcome = PairLock::kHeld;
                result.why = look.why + ", which cannot be read to tell whether it is in use (" +
                             std::strerror(errno) + ")";
                return result;
            }
            const std::string holder = LockHolder(fd.Get());
            fd.Reset();
            if (!holder.empty()) {
                result.outcome = PairLock::kHeld;
                result.why = look.why + ", " + holder;
            }
            return result;
        }
        case Look::kOurs:
            break;
    }
    fileio::Fd fd = OpenLooked(folder.Fd(), name, look, O_RDWR);
    if (!fd) {
        if (errno == ESTALE || errno == ENOENT) {
            retry = true;
            return result;
        }
        result.outcome = PairLock::kFailed;
        result.error = errno;
        result.why = std::strerror(errno);
        return result;
    }
    if (!TryLockFile(fd.Get())) {
        result.outcome = PairLock::kHeld;
        result.why = LockHolder(fd.Get());
        if (result.why.empty())
            result.why = "locked by another process";
        return result;
    }
    // The record file is removed by whoever holds its lock; a file locked
    // after it was removed (or replaced) is not the pair's lock.
    struct stat held {};
    if (::fstat(fd.Get(), &held) != 0 || held.st_nlink != 1 ||
        !StillIs(folder, name, FileId::Of(held))) {
        retry = true;
        return result;
    }
    result.outcome = PairLock::kLocked;
    result.fd = std::move(fd);
    result.id = FileId::Of(held);
    return result;
}

}  // namespace

PairLock LockPair(Folder& folder, const std::string& key, bool create, Wait wait) {
    const std::string name = RecordName(key);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (int quick = 0;;) {
        bool retry = false;
        PairLock lock = TryPair(folder, name, create, retry);
        if (retry && ++quick < 1000)
            continue;
        if (retry) {
            lock.outcome = PairLock::kFailed;
            lock.error = EAGAIN;
            lock.why = "replaced again and again while being locked";
            return lock;
        }
        if (lock.outcome != PairLock::kHeld || wait == Wait::kNever)
            return lock;
        if (folder.Cancelled()) {
            lock.outcome = PairLock::kCancelled;
            return lock;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            lock.why += " (waited " + std::to_string(kLockWait.count() / 1000) + " s)";
            return lock;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kLockTry, deadline - now));
    }
}

void UnlockPair(Folder& folder, const std::string& key, PairLock& lock) {
    if (!lock.fd)
        return;
    const std::string name = RecordName(key);
    if (StillIs(folder, name, lock.id))
        ::unlinkat(folder.Fd(), name.c_str(), 0);
    ReleasePair(lock);
}

void ReleasePair(PairLock& lock) {
    lock.fd.Reset();
}

bool FailLock(Folder& folder, const std::string& key, const PairLock& lock) {
    const std::string name = RecordName(key);
    switch (lock.outcome) {
        case PairLock::kHeld:
            return folder.Fail(EWOULDBLOCK, name, lock.why);
        case PairLock::kRefused:
            folder.Refuse(name, lock.why);
            return folder.Fail(EEXIST, name, lock.why + "; left alone");
        case PairLock::kCancelled:
            return folder.Fail(ECANCELED, name, "cancelled while waiting for its lock");
        case PairLock::kFailed:
            return folder.Fail(lock.error, name, lock.why);
        case PairLock::kLocked:
        case PairLock::kMissing:
            break;
    }
    return folder.Fail(EINVAL, name, "not locked");
}

bool SyncFolder(int dirFd) {
    return fileio::SyncFd(dirFd) || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

// --- Commit ------------------------------------------------------------------

namespace {

// The files a record names, each looked at once before anything moves.
// A temporary that is not ours stops the roll-forward: left alone, named.
bool LookAtTemporary(Folder& folder, const std::string& record, const std::string& name,
                     Look& look) {
    look = folder.Inspect(name);
    if (look.kind == Look::kFailed)
        return folder.Fail(look.error, name);
    if (look.kind == Look::kForeign) {
        folder.Refuse(name, look.why);
        return folder.Fail(
            EEXIST, name,
            look.why + ", named by the commit record " + record + "; both left alone");
    }
    return true;
}

// Whether the two new files a record names are a whole pair.
bool NewFilesAreWhole(Folder& folder, const CommitNames& n, const Look& data, const Look& index) {
    fileio::ReadFile dataFile;
    fileio::ReadFile indexFile;
    std::string error;
    fileio::Fd dataFd = OpenLooked(folder.Fd(), n.dataTemp, data, O_RDONLY);
    if (!dataFd || !dataFile.Adopt(std::move(dataFd), folder.PathOf(n.dataTemp), error))
        return false;
    fileio::Fd indexFd = OpenLooked(folder.Fd(), n.indexTemp, index, O_RDONLY);
    if (!indexFd || !indexFile.Adopt(std::move(indexFd), folder.PathOf(n.indexTemp), error))
        return false;
    return CheckZiviPair(dataFile, indexFile, nullptr, nullptr, error);
}

// Moves the earlier file set aside under `backup` back to `finalName`, when
// it is ours to move. A set-aside file that is not (another user's earlier
// output, one with more links) stays where it is, named.
bool PutBack(Folder& folder, const std::string& backup, const std::string& finalName) {
    if (backup.empty())
        return true;
    const Look look = folder.Inspect(backup);
    if (look.kind == Look::kForeign) {
        folder.Refuse(backup, look.why + "; the earlier " + finalName + ", set aside");
        return true;
    }
    if (look.kind != Look::kOurs)
        return true;
    return Rename(folder.Fd(), backup, finalName) || errno == ENOENT ||
           folder.Fail(errno, backup,
                       "cannot be put back as " + finalName + ": " + std::strerror(errno));
}

}  // namespace

bool RollForward(Folder& folder, const std::string& key, int recordFd) {
    const std::string record = RecordName(key);
    std::vector<unsigned char> bytes;
    if (!ReadRecord(recordFd, bytes))
        return folder.Fail(errno, record);
    // An empty file is a lock; a record that is not whole was being written
    // when its converter ended: nothing had been renamed yet.
    if (bytes.empty())
        return true;
    CommitNames n;
    std::string why;
    switch (DecodeRecord(bytes, key, n, &why)) {
        case Decoded::kNotWhole:
            return ::ftruncate(recordFd, 0) == 0 || folder.Fail(errno, record);
        case Decoded::kOutOfShape:
            folder.Refuse(record, "a commit record this converter did not write: " + why);
            return folder.Fail(
                EEXIST, record,
                "a commit record this converter did not write: " + why + "; left alone");
        case Decoded::kWhole:
            break;
    }
    Look data;
    Look index;
    if (!LookAtTemporary(folder, record, n.dataTemp, data) ||
        !LookAtTemporary(folder, record, n.indexTemp, index))
        return false;
    // With both new files still under their temporary names, nothing has
    // been renamed yet, and the record may have reached the disk before
    // they did (a power loss): they go in only when they check out whole.
    if (data.kind == Look::kOurs && index.kind == Look::kOurs &&
        !NewFilesAreWhole(folder, n, data, index)) {
        if (!PutBack(folder, n.indexBackup, n.indexFinal) ||
            !PutBack(folder, n.dataBackup, n.dataFinal))
            return false;
        if (!SyncFolder(folder.Fd()))
            return folder.FailWith(
                errno, folder.Path() + ": cannot sync the folder: " + std::strerror(errno));
        return ::ftruncate(recordFd, 0) == 0 || folder.Fail(errno, record);
    }
    // The temporaries were complete and synced before the record was
    // written. One that is gone has been moved already. While the new index
    // is still to come, the earlier one goes aside first, as in Commit, so
    // that it never stands beside the new data file.
    if (index.kind == Look::kOurs) {
        if (n.indexBackup.empty()) {
            if (::unlinkat(folder.Fd(), n.indexFinal.c_str(), 0) != 0 && errno != ENOENT)
                return folder.Fail(errno, n.indexFinal);
        } else if (!RenameNoReplace(folder.Fd(), n.indexFinal, n.indexBackup) && errno != ENOENT) {
            const Look taken = folder.Inspect(n.indexBackup);
            if (taken.kind == Look::kForeign)
                folder.Refuse(n.indexBackup, taken.why);
            return folder.Fail(
                errno, n.indexFinal,
                "cannot be set aside as " + n.indexBackup + ": " + std::strerror(errno));
        }
    }
    // Each move looks again that what it moves is the temporary it found.
    for (const auto& [temporary, finalName, look] :
         {std::tuple{&n.dataTemp, &n.dataFinal, &data},
          std::tuple{&n.indexTemp, &n.indexFinal, &index}}) {
        if (look->kind != Look::kOurs)
            continue;
        if (!StillIs(folder, *temporary, FileId::Of(look->st)))
            return folder.Fail(ESTALE, *temporary, "changed while being rolled forward");
        if (!Rename(folder.Fd(), *temporary, *finalName) && errno != ENOENT)
            return folder.Fail(errno, *temporary,
                               "cannot be renamed to " + *finalName + ": " + std::strerror(errno));
    }
    if (!SyncFolder(folder.Fd()))
        return folder.FailWith(errno,
                               folder.Path() + ": cannot sync the folder: " + std::strerror(errno));
    RemoveIfOurs(folder, n.dataBackup);
    RemoveIfOurs(folder, n.indexBackup);
    return ::ftruncate(recordFd, 0) == 0 || folder.Fail(errno, record);
}

bool Commit(Folder& folder, int recordFd, const CommitNames& given, FileId dataId, FileId indexId,
            const std::function<bool()>& syncTemporaries, bool& keepTemporaries) {
    keepTemporaries = false;
    const int dirFd = folder.Fd();
    CommitNames n = given;
    // The earlier files: whatever stands under the final names, replaced as
    // any file the user may replace. Which files they were is kept, so that
    // only they are removed or put back later.
    FileId earlierData;
    FileId earlierIndex;
    struct stat st {};
    for (const auto& [finalName, backup, earlier] :
         {std::tuple{&n.dataFinal, &n.dataBackup, &earlierData},
          std::tuple{&n.indexFinal, &n.indexBackup, &earlierIndex}}) {
        if (::fstatat(dirFd, finalName->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                return folder.Fail(EISDIR, *finalName);
            *earlier = FileId::Of(st);
        } else if (errno == ENOENT) {
            backup->clear();  // nothing stands there to keep
        } else {
            return folder.Fail(errno, *finalName);
        }
    }
    // The record's own fsync is enough here: a journaling file system keeps
    // the order of the folder's changes, so no rename below outlives a
    // crash that the record's name does not. (Without a journal nothing
    // keeps that order; docs/durability.md says so.)
    const std::string record = folder.PathOf(RecordName(PairKey(n.dataFinal, n.indexFinal)));
    if (!WriteRecord(recordFd, EncodeRecord(n)))
        return folder.FailWith(errno, record + ": " + std::strerror(errno));
    if (!syncTemporaries())
        return false;
    if (!fileio::SyncFd(recordFd))
        return folder.FailWith(errno, record + ": " + std::strerror(errno));

    // The index goes first and comes back last, so that an index under the
    // final name is never beside data of another commit once both stand.
    // Set-aside names are never taken from another file; the new files move
    // only while their names still stand for the files this writer made.
    enum Step { kNone, kIndexAside, kDataAside, kDataIn, kIndexIn, kSynced };
    Step done = kNone;
    const auto failed = [&](const std::string& name, const std::string& what) {
        return folder.Fail(errno, name, what + ": " + std::strerror(errno));
    };
    const auto moveIn = [&](const std::string& temp, FileId id, const std::string& finalName) {
        if (!StillIs(folder, temp, id)) {
            errno = ESTALE;
            return failed(temp, "is no longer the file this converter wrote");
        }
        return Rename(dirFd, temp, finalName) || failed(temp, "cannot be renamed to " + finalName);
    };
    if (n.indexBackup.empty() || RenameNoReplace(dirFd, n.indexFinal, n.indexBackup) ||
        failed(n.indexFinal, "cannot be set aside")) {
        done = kIndexAside;
        if (n.dataBackup.empty() || RenameNoReplace(dirFd, n.dataFinal, n.dataBackup) ||
            failed(n.dataFinal, "cannot be set aside")) {
            done = kDataAside;
            if (moveIn(n.dataTemp, dataId, n.dataFinal)) {
                done = kDataIn;
                if (moveIn(n.indexTemp, indexId, n.indexFinal)) {  // the commit point
                    done = kIndexIn;
                    if (SyncFolder(dirFd))
                        done = kSynced;
                    else
                        folder.FailWith(errno, folder.Path() + ": cannot sync the folder: " +
                                                   std::strerror(errno));
                }
            }
        }
    }
    const auto removeEarlier = [&](const std::string& backup, FileId earlier) {
        if (backup.empty())
            return;
        if (StillIs(folder, backup, earlier))
            ::unlinkat(dirFd, backup.c_str(), 0);
        else
            folder.Refuse(backup, "no longer the earlier file set aside; left alone");
    };
    if (done == kSynced) {
        removeEarlier(n.dataBackup, earlierData);
        removeEarlier(n.indexBackup, earlierIndex);
        return true;
    }

    // Put the earlier pair back. The new files go back to their temporary
    // names, so that the record still describes them if this fails too.
    const auto moveBack = [&](const std::string& from, FileId id, const std::string& to) {
        return StillIs(folder, from, id) && Rename(dirFd, from, to);
    };
    bool undone = true;
    if (done >= kIndexIn)
        undone = moveBack(n.indexFinal, indexId, n.indexTemp) && undone;
    if (done >= kDataIn && undone)
        undone = moveBack(n.dataFinal, dataId, n.dataTemp) && undone;
    if (done >= kDataAside && !n.dataBackup.empty() && undone)
        undone = moveBack(n.dataBackup, earlierData, n.dataFinal);
    if (done >= kIndexAside && !n.indexBackup.empty() && undone)
        undone = moveBack(n.indexBackup, earlierIndex, n.indexFinal);
    if (undone && SyncFolder(dirFd) && ::ftruncate(recordFd, 0) == 0)
        return false;
    // The record stays: whoever takes the pair's lock next rolls the commit
    // forward from the temporaries, which must stay too.
    keepTemporaries = true;
    return false;
}

void Sweep(Folder& folder) {
    std::vector<std::string> records;                              // keys
    std::vector<std::pair<std::string, std::string>> temporaries;  // name, key
    {
        // The listing reads through a descriptor of its own: closedir ends
        // it, and the folder's stays open.
        fileio::Fd listFd(::dup(folder.Fd()));
        if (!listFd)
            return;
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd.Get()), ::closedir);
        if (dir == nullptr)
            return;
        listFd.Release();  // the listing's now
        ::rewinddir(dir.get());
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            std::string key;
            if (ParseTemporaryName(name, &key))
                temporaries.emplace_back(name, key);
            else if (ParseRecordName(name, &key))
                records.push_back(key);
        }
    }

    // Records first: the temporaries they name must stay until they are
    // rolled forward.
    for (const std::string& key : records) {
        if (folder.Cancelled())
            return;
        PairLock lock = LockPair(folder, key, false, Wait::kNever);
        if (lock.outcome == PairLock::kRefused)
            folder.Refuse(RecordName(key), lock.why);
        if (lock.outcome != PairLock::kLocked)
            continue;  // in use, gone, or not ours
        if (RollForward(folder, key, lock.fd.Get()))
            UnlockPair(folder, key, lock);
        else
            ReleasePair(lock);  // the record stays for a later try
    }

    for (const auto& [name, key] : temporaries) {
        if (folder.Cancelled())
            return;
        const Look look = folder.Inspect(name);
        if (look.kind == Look::kForeign) {
            // Another user's writer that still runs is none of our business.
            const fileio::Fd fd = S_ISREG(look.st.st_mode)
                                      ? OpenLooked(folder.Fd(), name, look, O_RDONLY)
                                      : fileio::Fd();
            const bool inUse = fd && !LockHolder(fd.Get()).empty();
            if (!inUse)
                folder.Refuse(name, look.why);
            continue;
        }
        if (look.kind != Look::kOurs)
            continue;
        // A writer holds a lock on its temporaries as long as it lives; one
        // whose commit record is still there may be needed to roll it
        // forward.
        const fileio::Fd fd = OpenLooked(folder.Fd(), name, look, O_WRONLY);
        if (!fd)
            continue;
        if (TryLockFile(fd.Get()) && folder.Inspect(RecordName(key)).kind == Look::kMissing &&
            StillIs(folder, name, FileId::Of(look.st)))
            ::unlinkat(folder.Fd(), name.c_str(), 0);
    }
}

}  // namespace paircommit
