/*
 * Builds the FileReason a person reads when a file fails: SourceReadReason repeats the source
 * checks on the files as they are now and names the first that fails, while the writer, clash and
 * changed-source reasons put the status text together with the output file's path. WriterReason
 * uses the writer's own failure text and errno when it has them; otherwise it looks at the output
 * folder itself. All sentences are Chinese; the details start with the path concerned, and
 * ReasonText joins the two into one line.
 */
#include "engine/FailureReasons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What a system error means for an output, in a few words.
const char* OutputErrorWords(int error) {
    // Only these errno values get words. Any other gives nullptr, and WriterReason then shows the
    // status text alone.
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return "磁盘已满";
        case EROFS:
            return "输出文件夹是只读的";
        case EACCES:
        case EPERM:
            return "没有写入输出文件夹的权限";
        case EWOULDBLOCK:
            return "另一个转换进程正在写入同一输出文件";
        case ENOENT:
            return "找不到输出文件夹";
        case ENOTDIR:
            return "输出路径不是文件夹";
        case EIO:
            return "磁盘读写错误";
        default:
            return nullptr;
    }
}

// 4096 gives "4096 字节".
std::string Bytes(uint64_t count) {
    return std::to_string(count) + " 字节";
}

// "<path>：<the C library's text for errnum>"
std::string SystemError(const std::string& path, int errnum) {
    // Callers copy errno right after the failing call, before any other call can change it.
    return path + "：" + std::strerror(errnum);
}

// Why `path` cannot be opened for reading as a regular file; nothing when it can.
std::optional<FileReason> CannotOpen(const std::string& path, const char* missing,
                                     const char* unopenable) {
    // stat comes first so that ENOENT can be told apart as `missing`: every other stat error, a
    // folder, or anything but a regular file gives `unopenable` with its own detail.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        return FileReason{error == ENOENT ? missing : unopenable, SystemError(path, error)};
    }
    if (S_ISDIR(info.st_mode)) {
        return FileReason{unopenable, path + "：这是一个文件夹"};
    }
    if (!S_ISREG(info.st_mode)) {
        return FileReason{unopenable, path + "：不是普通文件"};
    }
    // Without O_NONBLOCK a named pipe put there meanwhile would wait for a writer.
    const fileio::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int error = errno;
        return FileReason{unopenable, SystemError(path, error)};
    }
    return std::nullopt;
}

// The head of the index file, when it has the magic and version of one.
std::optional<ZovaIndexHead> IndexHead(const fileio::ReadFile& index) {
    // Used only to learn the data size the index recorded, so a short or unreadable index just
    // gives nothing.
    unsigned char bytes[kZovaIndexHeadSize];
    std::string error;
    if (index.Size() < kZovaIndexHeadSize || !index.ReadAt(0, bytes, sizeof bytes, error)) {
        return std::nullopt;
    }
    ByteReader in(bytes);
    const ZovaIndexHead head = ZovaIndexHead::Decode(in);
    // A wrong magic or version means the recorded size is not trusted.
    if (std::memcmp(head.magic, kZovaIndexMagic, 4) != 0 || head.version != kZovaIndexVersion) {
        return std::nullopt;
    }
    return head;
}

// A data file whose size is not the one its index recorded: cut short (a
// copy that stopped), or longer. The index is not to blame either way.
FileReason DataSizeDiffers(const std::string& data, uint64_t recorded, uint64_t found) {
    // Callers only come here when the sizes differ. For example, recorded 1000 and found 600 reads
    // "少了 400 字节".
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
FileReason HeadReason(const std::string& data, const SourceFileHead& head,
                      const std::string& error) {
    // The magic is checked before the version. A header with both right was refused for another
    // reason, and ReadZovaHead's own text is shown.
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
FileReason IndexReason(const fileio::ReadFile& index, const std::string& data, uint64_t dataSize,
                       const std::string& error) {
    const std::string& path = index.Path();
    // The size is checked before the read so that the head can be decoded from a full buffer.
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
    // This is worked out in 64 bits so that a large count cannot wrap. With a head of H bytes and
    // entries of E bytes, a count of 3 expects H + 3E.
    const uint64_t expected = kZovaIndexHeadSize + uint64_t{head.count} * kZovaIndexEntrySize;
    if (index.Size() != expected) {
        return {"索引文件损坏", path + "：索引头记录了 " + std::to_string(head.count) +
                                    " 帧，文件应为 " + Bytes(expected) + "，实际为 " +
                                    Bytes(index.Size())};
    }
    // A head that is sound but whose recorded size differs blames the data file, not the index.
    if (head.dataSize != dataSize) {
        return DataSizeDiffers(data, head.dataSize, dataSize);
    }
    // The head is sound and fits the data file, so the fault is in the entries; the reader's text
    // follows on a new line.
    return {"索引文件损坏", path + "：索引表与数据文件不符\n" + error};
}

}  // namespace

// The checks come in this order: the data file opens, the data file is at least a header long, the
// header, one index name only, the index opens, the index head and entries. The first that fails
// is the reason.
FileReason SourceReadReason(const std::wstring& dataPath, const std::wstring& indexPath) {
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
    // The index is opened this early only to read its recorded size. If it fails to open, that is
    // reported later, after the header and the name checks.
    const bool indexOpen = index.Open(indexName, error);
    const std::optional<ZovaIndexHead> recorded =
        indexOpen ? IndexHead(index) : std::optional<ZovaIndexHead>();
    // A data file shorter than a header, whose index recorded more, is reported as cut short
    // rather than as a damaged header.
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
    // The names of every index candidate that differs only in case are joined with "、". None is
    // used, so the file is refused.
    if (beside.Ambiguous()) {
        std::string names;
        for (const std::wstring& name : beside.clash) {
            names += (names.empty() ? "" : "、") + PathToBytes(name);
        }
        return {"有多个只差大小写的索引文件",
                names + "：都可能是这个数据文件的索引，一个也没有采用"};
    }
    // CannotOpen says why when stat or open fails now; otherwise the text from the earlier Open is
    // shown.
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
    // Every check passes now, so the failure the worker saw came from a state of the files that
    // has since changed.
    return {"读取ZOVA文件失败", data + "：文件头和索引现在检查无误，文件可能刚改动过"};
}

FileReason SourceChangedReason(const ConvertJob& job) {
    return {"转换期间源文件发生了变化，新的输出已丢弃，原有的输出文件保持不变",
            PathToBytes(job.dataPath) + ": the source changed while it was converted"};
}

FileReason OutputIsSourceReason(const std::string& dataOutput) {
    return {"输出文件会覆盖源文件", dataOutput + "：这是本次转换的源文件；没有写入任何文件"};
}

FileReason ClashReason(const ConvertJob& job, const ConvertJob& earlier,
                       const std::wstring& outputDir) {
    // The detail names the clashing output data path of `job` and the source of the earlier job
    // that writes it.
    const OutputPaths output = OutputPathsOf(outputDir, job.dataPath);
    return {"另一个源文件写入同一输出文件", PathToBytes(output.data) + "：也是 " +
                                                PathToBytes(earlier.dataPath) +
                                                " 的输出，它在这一批中排在前面；没有写入任何文件"};
}

FileReason WriterReason(int32_t status, const WriterReport& report, const std::string& dataOutput) {
    const std::string statusText = StatusText(status);
    // A writer that reported a failure has named the file and errno; the errno words, when known,
    // go after the status text.
    if (!report.failure.empty()) {
        // The writer named the file and the call's error.
        const char* words = OutputErrorWords(report.error);
        return {words != nullptr ? statusText + "：" + words : statusText, report.failure};
    }
    // "/out/run.zivi" gives "/out", "run.zivi" gives "." and "/run.zivi" gives "/".
    const size_t slash = dataOutput.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : dataOutput.substr(0, slash);
    // dataOutput is taken to end in a five-character extension: "/out/run.zivi" pairs with
    // "/out/run.dex".
    const std::string pair = dataOutput.substr(0, dataOutput.size() - 5) + ".dex";
    switch (status) {
        case STATUS_OUTPUT_CREATE_FAILED: {
            // A writer that could not say why: the folder is the likely cause.
            struct stat info {};
            // Each check of the folder that fails names its cause. A folder that passes them all
            // leaves only the generic detail.
            if (::stat(folder.c_str(), &info) != 0) {
                const int error = errno;
                return {statusText + "：" +
                            (error == ENOENT ? "找不到输出文件夹" : "无法访问输出文件夹"),
                        SystemError(folder, error)};
            }
            if (!S_ISDIR(info.st_mode))
                return {statusText + "：输出路径不是文件夹", folder + "：不是文件夹"};
            // access checks write permission with the process's real ids.
            if (::access(folder.c_str(), W_OK) != 0) {
                const int error = errno;
                return {statusText + "：输出文件夹不可写", SystemError(folder, error)};
            }
            return {statusText, dataOutput + " + " + pair + "：创建失败"};
        }
        case STATUS_SET_HEAD_FAILED:
            return {statusText, dataOutput + "：写入器不接受这个文件头"};
        // STATUS_WRITE_FAILED and any other status end here.
        default:
            return {statusText, dataOutput + " + " + pair +
                                    "：写入失败，或者这对文件没能完成；新的输出没有保留"};
    }
}

// {"设置文件头失败", "/out/a.zivi：…"} gives "设置文件头失败: /out/a.zivi：…".
std::string ReasonText(const FileReason& reason) {
    if (reason.detail.empty())
        return reason.sentence;
    if (reason.sentence.empty())
        return reason.detail;
    return reason.sentence + ": " + reason.detail;
}
