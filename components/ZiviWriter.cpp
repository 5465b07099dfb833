#include "components/ZiviWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "components/Formats.h"
#include "components/PairCommit.h"
#include "components/ZiviFormat.h"

namespace {

constexpr size_t kNameMax = 255;

// Final fsyncs the data file; writing it back in steps of this size while the
// images come in leaves that fsync only the tail to wait for.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

struct SplitPath {
    std::string dir;   // "." when the path has no folder part
    std::string name;  // the last component
};

SplitPath Split(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// A short random-looking suffix; uniqueness is settled by O_EXCL.
std::string UniqueSuffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 8; ++i) {
        s += digits[x % 36];
        x /= 36;
    }
    return s;
}

bool UsableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= kNameMax;
}

int OpenFolder(const std::string& dir) {
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

ZiviWriter* ZiviWriter::Create(const char* dataPath, const char* indexPath) {
    if (dataPath == nullptr || indexPath == nullptr || *dataPath == 0 || *indexPath == 0)
        return nullptr;
    const SplitPath data = Split(dataPath);
    const SplitPath index = Split(indexPath);
    if (!UsableName(data.name) || !UsableName(index.name) || data.name == index.name)
        return nullptr;
    auto* writer = new ZiviWriter();
    writer->dir_ = data.dir;
    writer->dataName_ = data.name;
    writer->indexName_ = index.name;
    writer->key_ = paircommit::PairKey(data.name, index.name);
    writer->dirFd_ = OpenFolder(data.dir);
    // Both files live in one folder: the commit renames inside it.
    struct stat dataDir {};
    struct stat indexDir {};
    const int indexFd = index.dir == data.dir ? -1 : OpenFolder(index.dir);
    const bool oneFolder =
        writer->dirFd_ >= 0 && ::fstat(writer->dirFd_, &dataDir) == 0 &&
        (index.dir == data.dir ||
         (indexFd >= 0 && ::fstat(indexFd, &indexDir) == 0 && indexDir.st_dev == dataDir.st_dev &&
          indexDir.st_ino == dataDir.st_ino));
    if (indexFd >= 0)
        ::close(indexFd);
    if (!oneFolder) {
        delete writer;
        return nullptr;
    }
    // Whatever ended converters left in this folder is set right first.
    paircommit::Sweep(writer->dirFd_, writer->dir_);
    if (!writer->CreateTemporary(data.name, writer->dataTemp_, writer->data_) ||
        !writer->CreateTemporary(index.name, writer->indexTemp_, writer->index_)) {
        delete writer;  // removes whatever temporary was made
        return nullptr;
    }
    writer->data_.StartWritebackEvery(kWritebackStep);
    // The index header is written last, over this placeholder.
    const unsigned char placeholder[kZiviIndexHeadSize] = {};
    writer->index_.Write(placeholder, sizeof placeholder);
    return writer;
}

bool ZiviWriter::CreateTemporary(const std::string& finalName, std::string& tempName,
                                 fileio::BufferedWriter& out) {
    struct stat st {};
    if (::fstatat(dirFd_, finalName.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = paircommit::TemporaryName(finalName, key_, UniqueSuffix());
        if (!out.Open(Join(dir_, tempName), O_CREAT | O_EXCL)) {
            if (out.ErrorNumber() != EEXIST)
                break;
            continue;
        }
        // The lock tells a sweep that this writer lives. A sweep that got
        // the file between its creation and the lock has removed it.
        const bool locked = paircommit::LockFile(out.Descriptor(), true);
        struct stat held {};
        const bool there = ::fstat(out.Descriptor(), &held) == 0 && held.st_nlink > 0;
        if (locked && there)
            return true;
        if (there)
            ::unlinkat(dirFd_, tempName.c_str(), 0);
        out.Abandon();
    }
    tempName.clear();
    return false;
}

ZiviWriter::~ZiviWriter() {
    RemoveTemporaries();
}

void ZiviWriter::RemoveTemporaries() {
    // Removed while still locked, so that no sweep takes them meanwhile.
    if (!dataTemp_.empty())
        ::unlinkat(dirFd_, dataTemp_.c_str(), 0);
    if (!indexTemp_.empty())
        ::unlinkat(dirFd_, indexTemp_.c_str(), 0);
    dataTemp_.clear();
    indexTemp_.clear();
    data_.Abandon();
    index_.Abandon();
    if (dirFd_ >= 0)
        ::close(dirFd_);
    dirFd_ = -1;
}

int ZiviWriter::SetFileHead(const UniversalTrackInfo_Ex* head) {
    if (head == nullptr || haveHead_ || std::memcmp(head->signature, kOutputSignature, 4) != 0 ||
        head->version != kOutputVersion)
        return 0;
    head_ = *head;
    haveHead_ = true;
    if (!data_.Write(&head_, sizeof head_))
        failed_ = true;
    return 1;
}

int64_t ZiviWriter::SaveImage(const TrackImageJPG_* image) {
    if (failed_ || !haveHead_ || image == nullptr || image->jpegData == nullptr ||
        image->jpegSize == 0) {
        failed_ = true;
        return -1;
    }
    unsigned char record[kZiviRecordSize];
    std::memcpy(record, reinterpret_cast<const unsigned char*>(image), sizeof record);
    std::memset(record, 0, kImageRecordPointerBytes);  // no pointer on disk
    uint32_t crc = fileio::Crc32(0, record, sizeof record);
    crc = fileio::Crc32(crc, image->jpegData, image->jpegSize);

    const uint64_t offset = data_.Size();
    unsigned char entry[kZiviIndexEntrySize];
    ByteWriter entryOut(entry);
    ZiviIndexEntry{offset, image->jpegSize, crc}.Encode(entryOut);
    if (!data_.Write(record, sizeof record) || !data_.Write(image->jpegData, image->jpegSize) ||
        !index_.Write(entry, sizeof entry)) {
        failed_ = true;
        return -1;
    }
    tableCrc_ = fileio::Crc32(tableCrc_, entry, sizeof entry);
    ++count_;
    return static_cast<int64_t>(data_.Size());
}

const UniversalTrackInfo_Ex* ZiviWriter::GetFileHead() {
    return haveHead_ ? &head_ : nullptr;
}

void ZiviWriter::Discard() {
    discarded_ = true;
}

int ZiviWriter::Final() {
    const bool committed = !discarded_ && !failed_ && haveHead_ && Commit();
    RemoveTemporaries();
    delete this;
    return committed ? 1 : 0;
}

bool ZiviWriter::Commit() {
    ZiviIndexHead head{};
    std::memcpy(head.magic, kZiviIndexMagic, 4);
    head.version = kZiviIndexVersion;
    head.count = count_;
    head.dataSize = data_.Size();
    head.headCrc = fileio::Crc32(0, &head_, sizeof head_);
    head.tableCrc = tableCrc_;
    unsigned char headBytes[kZiviIndexHeadSize];
    ByteWriter headOut(headBytes);
    head.Encode(headOut);
    // Both files stay open until the renames are done: their locks say that
    // this writer still lives.
    if (!index_.WriteAt(0, headBytes, sizeof headBytes))
        return false;

    const int recordFd = paircommit::LockPair(dirFd_, key_);
    if (recordFd < 0)
        return false;
    if (!paircommit::RollForward(dirFd_, dir_, key_, recordFd)) {
        ::close(recordFd);  // an earlier commit's record stays for a later try
        return false;
    }
    paircommit::CommitNames names;
    names.dataTemp = dataTemp_;
    names.indexTemp = indexTemp_;
    names.dataFinal = dataName_;
    names.indexFinal = indexName_;
    names.dataBackup = paircommit::TemporaryName(dataName_, key_, UniqueSuffix());
    names.indexBackup = paircommit::TemporaryName(indexName_, key_, UniqueSuffix());
    bool keepTemporaries = false;
    const bool committed = paircommit::Commit(
        dirFd_, recordFd, names, [this] { return data_.Sync() && index_.Sync(); }, keepTemporaries);
    if (committed || keepTemporaries) {
        dataTemp_.clear();  // moved, or left for the roll-forward
        indexTemp_.clear();
    }
    if (keepTemporaries)
        ::close(recordFd);
    else
        paircommit::UnlockPair(dirFd_, key_, recordFd);
    return committed;
}

WlomfFile* CreateWriter(const char* dataPath, const char* indexPath) {
    return ZiviWriter::Create(dataPath, indexPath);
}

WlomfFile* CreateWriterIn(const char* dataPath, const char* indexPath,
                          const WriterContext& /*context*/) {
    return ZiviWriter::Create(dataPath, indexPath);
}

void SweepOutputFolder(const char* /*dir*/, const WriterContext& /*context*/) {
    // Every writer sweeps its folder when it is created.
}
