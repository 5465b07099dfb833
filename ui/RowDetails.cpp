#include "ui/RowDetails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <cerrno>
#include <cstring>
#include <optional>

#include "components/ByteCursor.h"
#include "components/FileIO.h"
#include "components/Formats.h"
#include "components/ZovaFormat.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"

namespace {

std::string Bytes(uint64_t count) {
    return std::to_string(count) + " 字节";
}

// "<path>：<the C library's text for errnum>"
std::string SystemError(const std::string& path, int errnum) {
    return path + "：" + std::strerror(errnum);
}

// Why `path` cannot be opened for reading as a regular file; nothing when it can.
std::optional<Reason> CannotOpen(const std::string& path, const char* missing,
                                 const char* unopenable) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        return Reason{error == ENOENT ? missing : unopenable, SystemError(path, error)};
    }
    if (S_ISDIR(info.st_mode)) {
        return Reason{unopenable, path + "：这是一个文件夹"};
    }
    if (!S_ISREG(info.st_mode)) {
        return Reason{unopenable, path + "：不是普通文件"};
    }
    // Without O_NONBLOCK a named pipe put there meanwhile would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        return Reason{unopenable, SystemError(path, error)};
    }
    ::close(fd);
    return std::nullopt;
}

// The head of the index file, when it has the magic and version of one.
std::optional<ZovaIndexHead> IndexHead(const fileio::ReadFile& index) {
    unsigned char bytes[kZovaIndexHeadSize];
    std::string error;
    if (index.Size() < kZovaIndexHeadSize || !index.ReadAt(0, bytes, sizeof bytes, error)) {
        return std::nullopt;
    }
    ByteReader in(bytes);
    const ZovaIndexHead head = ZovaIndexHead::Decode(in);
    if (std::memcmp(head.magic, kZovaIndexMagic, 4) != 0 || head.version != kZovaIndexVersion) {
        return std::nullopt;
    }
    return head;
}

// A data file whose size is not the one its index recorded: cut short (a
// copy that stopped), or longer. The index is not to blame either way.
Reason DataSizeDiffers(const std::string& data, uint64_t recorded, uint64_t found) {
    if (found < recorded) {
        return {"数据文件比索引记录的短", data + "：索引记录的长度为 " + Bytes(recorded) +
                                              "，文件只有 " + Bytes(found) + "，少了 " +
                                              Bytes(recorded - found)};
    }
    return {"数据文件比索引记录的长", data + "：索引记录的长度为 " + Bytes(recorded) +
                                          "，文件却有 " + Bytes(found) + "，多了 " +
                                          Bytes(found - recorded)};
}

// Why the data file's header was refused by ReadZovaHead.
Reason HeadReason(const std::string& data, const SourceFileHead& head, const std::string& error) {
    if (std::memcmp(head.magic, kSourceFileMagic, 4) != 0) {
        return {"数据文件头损坏",
                data + "：文件开头应为 \"ZOVA\"，实际为 " +
                    fileio::MagicText(reinterpret_cast<const unsigned char*>(head.magic), 4)};
    }
    if (head.version != kSourceFileVersion) {
        return {"数据文件的版本不受支持",
                data + "：文件头的版本应为 1，实际为 " + std::to_string(head.version)};
    }
    return {"无法读取数据文件", error};
}

// Why the index was refused by ReadZovaIndex (its text is `error`): the
// checks of the index head in their order, then the one that compares it
// with the data file, then whatever the entries say.
Reason IndexReason(const fileio::ReadFile& index, const std::string& data, uint64_t dataSize,
                   const std::string& error) {
    const std::string& path = index.Path();
    if (index.Size() < kZovaIndexHeadSize) {
        return {"索引文件损坏", path + "：文件只有 " + Bytes(index.Size()) + "，索引头就要 " +
                                    Bytes(kZovaIndexHeadSize)};
    }
    unsigned char bytes[kZovaIndexHeadSize];
    std::string readError;
    if (!index.ReadAt(0, bytes, sizeof bytes, readError)) {
        return {"无法读取索引文件", readError};
    }
    ByteReader in(bytes);
    const ZovaIndexHead head = ZovaIndexHead::Decode(in);
    if (std::memcmp(head.magic, kZovaIndexMagic, 4) != 0) {
        return {"索引文件损坏",
                path + "：文件开头应为 \"ZOIX\"，实际为 " + fileio::MagicText(head.magic, 4)};
    }
    if (head.version != kZovaIndexVersion) {
        return {"索引文件的版本不受支持",
                path + "：索引头的版本应为 1，实际为 " + std::to_string(head.version)};
    }
    const uint64_t expected = kZovaIndexHeadSize + uint64_t{head.count} * kZovaIndexEntrySize;
    if (index.Size() != expected) {
        return {"索引文件损坏", path + "：索引头记录了 " + std::to_string(head.count) +
                                    " 帧，文件应为 " + Bytes(expected) + "，实际为 " +
                                    Bytes(index.Size())};
    }
    if (head.dataSize != dataSize) {
        return DataSizeDiffers(data, head.dataSize, dataSize);
    }
    return {"索引文件损坏", path + "：索引表与数据文件不符\n" + error};
}

std::string OutputPair(const ConvertJob& job, const std::wstring& outputDir) {
    const OutputPaths output = OutputPathsOf(outputDir, job.dataPath);
    return PathToBytes(output.data) + " + " + PathToBytes(output.index);
}

Reason OutputReason(const ConvertJob& job, const std::wstring& outputDir) {
    const std::string folder = PathToBytes(outputDir);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        const int error = errno;
        return {error == ENOENT ? "找不到输出文件夹" : "无法访问输出文件夹",
                SystemError(folder, error)};
    }
    if (!S_ISDIR(info.st_mode)) {
        return {"输出路径不是文件夹", folder + "：不是文件夹"};
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        const int error = errno;
        return {"输出文件夹不可写", SystemError(folder, error)};
    }
    return {"无法创建输出文件", OutputPair(job, outputDir) + "：创建失败"};
}

}  // namespace

Reason SourceReason(const std::wstring& dataPath, const std::wstring& indexPath) {
    const std::string data = PathToBytes(dataPath);
    const std::string indexName = PathToBytes(indexPath);
    if (auto reason = CannotOpen(data, "找不到数据文件", "无法打开数据文件")) {
        return *reason;
    }
    std::string error;
    fileio::ReadFile dataFile;
    if (!dataFile.Open(data, error)) {
        return {"无法打开数据文件", error};
    }
    fileio::ReadFile index;
    const bool indexOpen = index.Open(indexName, error);
    const std::optional<ZovaIndexHead> recorded =
        indexOpen ? IndexHead(index) : std::optional<ZovaIndexHead>();
    if (dataFile.Size() < kZovaHeadSize) {
        if (recorded && recorded->dataSize > dataFile.Size()) {
            return DataSizeDiffers(data, recorded->dataSize, dataFile.Size());
        }
        return {"数据文件头损坏", data + "：文件只有 " + Bytes(dataFile.Size()) + "，文件头就要 " +
                                      Bytes(kZovaHeadSize)};
    }
    SourceFileHead head{};
    if (!ReadZovaHead(dataFile, head, error)) {
        return HeadReason(data, head, error);
    }
    const BesideFile beside = LookUpIndexFile(dataPath);
    if (beside.Ambiguous()) {
        std::string names;
        for (const std::wstring& name : beside.clash) {
            names += (names.empty() ? "" : "、") + PathToBytes(name);
        }
        return {"有多个只差大小写的索引文件",
                names + "：都可能是这个数据文件的索引，一个也没有采用"};
    }
    if (!indexOpen) {
        if (auto reason = CannotOpen(indexName, "找不到索引文件", "无法打开索引文件")) {
            return *reason;
        }
        return {"无法打开索引文件", error};
    }
    ZovaIndex entries;
    if (!ReadZovaIndex(index, dataFile.Size(), entries, error)) {
        return IndexReason(index, data, dataFile.Size(), error);
    }
    return {"读取ZOVA文件失败", data + "：文件头和索引现在检查无误，文件可能刚改动过"};
}

QString ReasonText(const Reason& reason) {
    return QString::fromStdString(reason.sentence) + QLatin1Char('\n') +
           QString::fromStdString(reason.detail);
}

QString FailureReason(const ConvertJob& job, int32_t status, const std::wstring& outputDir) {
    switch (status) {
        case STATUS_SOURCE_READ_FAILED:
            return ReasonText(SourceReason(job.dataPath, job.indexPath));
        case STATUS_OUTPUT_CREATE_FAILED:
            return ReasonText(OutputReason(job, outputDir));
        case STATUS_SET_HEAD_FAILED:
            return ReasonText(
                {"无法写入输出文件头", OutputPair(job, outputDir) + "：写入器不接受这个文件头"});
        case STATUS_WRITE_FAILED:
            return ReasonText({"写入输出文件失败，磁盘可能已满",
                               OutputPair(job, outputDir) +
                                   "：写入失败，或者这对文件没能完成；新的输出没有保留"});
        default:
            return QString();
    }
}

QString FrameCounts(const FileStats& stats) {
    QStringList lines;
    lines << QStringLiteral("已保存 %1 帧").arg(stats.framesSaved);
    lines << QStringLiteral("没有数据的帧号 %1 个").arg(stats.framesSkipped);
    lines << QStringLiteral("无法读取的帧 %1 个").arg(stats.framesUnreadable);
    lines << QStringLiteral("保持原尺寸的帧 %1 个").arg(stats.framesFullSize);
    lines << QStringLiteral("解码有警告的帧 %1 个").arg(stats.framesDamaged);
    return lines.join(QLatin1Char('\n'));
}

void BatchSummary::Add(const FileStats& stats) {
    if (stats.status == STATUS_DONE) {
        ++converted;
    } else {
        ++failed;
    }
    framesUnreadable += stats.framesUnreadable;
    framesFullSize += stats.framesFullSize;
    framesDamaged += stats.framesDamaged;
}

bool BatchSummary::Clean() const {
    return failed == 0 && framesUnreadable == 0 && framesFullSize == 0 && framesDamaged == 0;
}

QString BatchSummary::Text() const {
    QStringList lines;
    lines << QStringLiteral("成功 %1 个文件，失败 %2 个文件。").arg(converted).arg(failed);
    if (framesUnreadable > 0) {
        lines << QStringLiteral("无法读取的帧：%1").arg(framesUnreadable);
    }
    if (framesFullSize > 0) {
        lines << QStringLiteral("保持原尺寸的帧：%1").arg(framesFullSize);
    }
    if (framesDamaged > 0) {
        lines << QStringLiteral("解码有警告的帧：%1").arg(framesDamaged);
    }
    return lines.join(QLatin1Char('\n'));
}

QString DisplayPath(const std::wstring& path) {
    const std::string bytes = PathToBytes(path);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
