#include "engine/FailureReasons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "components/FileIO.h"
#include "components/ZovaFormat.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"

namespace {

bool Missing(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// What a system error means for an output, in a few words.
const char* OutputErrorWords(int error) {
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

}  // namespace

FileReason SourceReadReason(const ConvertJob& job) {
    const std::string dataPath = PathToBytes(job.dataPath);
    const std::string indexPath = PathToBytes(job.indexPath);
    std::string error;
    fileio::ReadFile data;
    if (!data.Open(dataPath, error))
        return {Missing(dataPath) ? "找不到数据文件" : "无法打开数据文件", error};
    SourceFileHead head{};
    if (!ReadZovaHead(data, head, error))
        return {"数据文件头损坏", error};
    const BesideFile beside = LookUpIndexFile(job.dataPath);
    if (beside.Ambiguous()) {
        std::string names;
        for (const std::wstring& name : beside.clash)
            names += (names.empty() ? "" : ", ") + PathToBytes(name);
        return {"有多个只差大小写的索引文件",
                names + ": more than one index in another letter case; none is taken"};
    }
    fileio::ReadFile index;
    if (!index.Open(indexPath, error))
        return {Missing(indexPath) ? "找不到索引文件" : "无法打开索引文件", error};
    ZovaIndex entries;
    if (!ReadZovaIndex(index, data.Size(), entries, error))
        return {"索引文件损坏", error};
    return {"读取ZOVA文件失败",
            dataPath + ": the header and the index check out now; the file may have changed since"};
}

FileReason SourceChangedReason(const ConvertJob& job) {
    return {"转换期间源文件发生了变化，新的输出已丢弃",
            PathToBytes(job.dataPath) +
                ": the source changed while it was converted; an earlier output pair was kept"};
}

FileReason OutputIsSourceReason(const std::string& dataOutput) {
    return {"输出文件会覆盖源文件",
            dataOutput + ": is a source file of this run; nothing was written"};
}

FileReason ClashReason(const ConvertJob& job, const ConvertJob& earlier,
                       const std::wstring& outputDir) {
    const OutputPaths output = OutputPathsOf(outputDir, job.dataPath);
    return {"另一个源文件写入同一输出文件",
            PathToBytes(output.data) + ": also the output of " + PathToBytes(earlier.dataPath) +
                ", which comes before it in this batch; nothing was written"};
}

FileReason WriterReason(int32_t status, const WriterReport& report, const std::string& dataOutput) {
    int error = report.error;
    std::string detail = report.failure;
    if (detail.empty() && status == STATUS_OUTPUT_CREATE_FAILED) {
        // A writer that could not say why: the folder is the likely cause.
        const size_t slash = dataOutput.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : dataOutput.substr(0, slash);
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0)
            error = errno;
        else if (!S_ISDIR(info.st_mode))
            error = ENOTDIR;
        else if (::access(folder.c_str(), W_OK) != 0)
            error = errno;
        if (error != 0)
            detail = fileio::ErrnoText(folder, error);
    }
    if (detail.empty()) {
        detail = dataOutput + (status == STATUS_SET_HEAD_FAILED ? ": the writer refused the header"
                               : status == STATUS_OUTPUT_CREATE_FAILED
                                   ? ": could not be created"
                                   : ": the output pair could not be completed");
    }
    std::string sentence = StatusText(status);
    if (const char* words = OutputErrorWords(error))
        sentence += std::string("：") + words;
    return {sentence, detail};
}

std::string ReasonText(const FileReason& reason) {
    if (reason.detail.empty())
        return reason.sentence;
    if (reason.sentence.empty())
        return reason.detail;
    return reason.sentence + ": " + reason.detail;
}
