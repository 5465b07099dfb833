#include "components/ZiviWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "components/Formats.h"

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

// A short random-looking suffix; uniqueness is settled by O_EXCL / link().
std::string UniqueSuffix() {
    static uint64_t counter = 0;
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

// A hidden name beside `finalPath`: ".NAME.SUFFIX~", or ".zivi.SUFFIX~" when
// that would be too long.
std::string TemporaryName(const std::string& finalPath) {
    const SplitPath p = Split(finalPath);
    const std::string suffix = UniqueSuffix();
    if (p.name.size() + suffix.size() + 3 <= kNameMax)
        return Join(p.dir, "." + p.name + "." + suffix + "~");
    return Join(p.dir, ".zivi." + suffix + "~");
}

bool CreateTemporary(const std::string& finalPath, std::string& tempPath,
                     fileio::BufferedWriter& out) {
    const SplitPath p = Split(finalPath);
    if (p.name.empty() || p.name == "." || p.name == ".." || p.name.size() > kNameMax)
        return false;
    struct stat st {};
    if (::stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = TemporaryName(finalPath);
        if (out.Open(tempPath, O_CREAT | O_EXCL))
            return true;
        if (out.ErrorNumber() != EEXIST)
            break;
    }
    tempPath.clear();
    return false;
}

// Links an existing file to a hidden backup name; empty when there is none.
bool LinkBackup(const std::string& finalPath, std::string& backup) {
    backup.clear();
    struct stat st {};
    if (::lstat(finalPath.c_str(), &st) != 0)
        return errno == ENOENT;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(finalPath);
        if (::link(finalPath.c_str(), name.c_str()) == 0) {
            backup = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool SyncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    const bool ok = rc == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return ok;
}

}  // namespace

ZiviWriter* ZiviWriter::Create(const char* dataPath, const char* indexPath) {
    if (dataPath == nullptr || indexPath == nullptr || *dataPath == 0 || *indexPath == 0 ||
        std::strcmp(dataPath, indexPath) == 0)
        return nullptr;
    auto* writer = new ZiviWriter();
    writer->dataPath_ = dataPath;
    writer->indexPath_ = indexPath;
    if (!CreateTemporary(writer->dataPath_, writer->dataTemp_, writer->data_) ||
        !CreateTemporary(writer->indexPath_, writer->indexTemp_, writer->index_)) {
        delete writer;  // removes whatever temporary was made
        return nullptr;
    }
    writer->data_.StartWritebackEvery(kWritebackStep);
    // The index header is written last, over this placeholder.
    const unsigned char placeholder[kZiviIndexHeadSize] = {};
    writer->index_.Write(placeholder, sizeof placeholder);
    return writer;
}

ZiviWriter::~ZiviWriter() {
    RemoveTemporaries();
}

void ZiviWriter::RemoveTemporaries() {
    data_.Abandon();
    index_.Abandon();
    if (!dataTemp_.empty())
        ::unlink(dataTemp_.c_str());
    if (!indexTemp_.empty())
        ::unlink(indexTemp_.c_str());
    dataTemp_.clear();
    indexTemp_.clear();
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
    fileio::StoreU64(entry, offset);
    fileio::StoreU32(entry + 8, image->jpegSize);
    fileio::StoreU32(entry + 12, crc);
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

int ZiviWriter::Final() {
    const bool committed = !failed_ && haveHead_ && Commit();
    RemoveTemporaries();
    delete this;
    return committed ? 1 : 0;
}

bool ZiviWriter::Commit() {
    unsigned char head[kZiviIndexHeadSize] = {};
    std::memcpy(head, kZiviIndexMagic, 4);
    fileio::StoreU32(head + 0x04, kZiviIndexVersion);
    fileio::StoreU64(head + 0x08, count_);
    fileio::StoreU64(head + 0x10, data_.Size());
    fileio::StoreU32(head + 0x18, fileio::Crc32(0, &head_, sizeof head_));
    fileio::StoreU32(head + 0x1c, tableCrc_);
    if (!data_.Sync() || !data_.Close() || !index_.WriteAt(0, head, sizeof head) ||
        !index_.Sync() || !index_.Close())
        return false;

    // An earlier pair under the final names is kept under hidden backup links
    // until the new pair stands, so that a failure part way puts it back.
    std::string dataBackup;
    std::string indexBackup;
    if (!LinkBackup(dataPath_, dataBackup) || !LinkBackup(indexPath_, indexBackup)) {
        if (!dataBackup.empty())
            ::unlink(dataBackup.c_str());
        return false;
    }
    const std::string dataDir = Split(dataPath_).dir;
    const std::string indexDir = Split(indexPath_).dir;
    bool dataMoved = false;
    bool indexMoved = false;
    bool ok = ::rename(dataTemp_.c_str(), dataPath_.c_str()) == 0;
    if (ok) {
        dataMoved = true;
        dataTemp_.clear();
        ok = ::rename(indexTemp_.c_str(), indexPath_.c_str()) == 0;  // the commit point
    }
    if (ok) {
        indexMoved = true;
        indexTemp_.clear();
        ok = SyncFolder(dataDir) && (indexDir == dataDir || SyncFolder(indexDir));
    }
    if (ok) {
        if (!dataBackup.empty())
            ::unlink(dataBackup.c_str());
        if (!indexBackup.empty())
            ::unlink(indexBackup.c_str());
        return true;
    }
    // Undo: the index first, so that no new index ever pairs with old data.
    auto restore = [](bool moved, const std::string& finalPath, const std::string& backup) {
        if (moved && !backup.empty()) {
            ::rename(backup.c_str(), finalPath.c_str());
        } else if (moved) {
            ::unlink(finalPath.c_str());
        } else if (!backup.empty()) {
            ::unlink(backup.c_str());  // the final name still holds the earlier file
        }
    };
    restore(indexMoved, indexPath_, indexBackup);
    restore(dataMoved, dataPath_, dataBackup);
    SyncFolder(dataDir);
    if (indexDir != dataDir)
        SyncFolder(indexDir);
    return false;
}

WlomfFile* CreateWriter(const char* dataPath, const char* indexPath) {
    return ZiviWriter::Create(dataPath, indexPath);
}
