#include "ui/RowDetails.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <cerrno>

#include "components/FileIO.h"
#include "components/ZovaFormat.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"

namespace {

QString Join(const char* sentence, const std::string& detail) {
    return QString::fromUtf8(sentence) + QLatin1Char('\n') + QString::fromUtf8(detail);
}

bool Missing(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Why the reader could not open the pair: the first check that fails.
QString SourceReason(const ConvertJob& job) {
    const std::string dataPath = PathToBytes(job.dataPath);
    const std::string indexPath = PathToBytes(job.indexPath);
    std::string error;
    fileio::ReadFile data;
    if (!data.Open(dataPath, error)) {
        return Join(Missing(dataPath) ? "找不到数据文件" : "无法打开数据文件", error);
    }
    SourceFileHead head{};
    if (!ReadZovaHead(data, head, error)) {
        return Join("数据文件头损坏", error);
    }
    const BesideFile beside = LookUpIndexFile(job.dataPath);
    if (beside.Ambiguous()) {
        std::string names;
        for (const std::wstring& name : beside.clash) {
            names += (names.empty() ? "" : ", ") + PathToBytes(name);
        }
        return Join("有多个只差大小写的索引文件", names +
                                                      ": more than one index in another "
                                                      "letter case; none is taken");
    }
    fileio::ReadFile index;
    if (!index.Open(indexPath, error)) {
        return Join(Missing(indexPath) ? "找不到索引文件" : "无法打开索引文件", error);
    }
    ZovaIndex entries;
    if (!ReadZovaIndex(index, data.Size(), entries, error)) {
        return Join("索引文件损坏", error);
    }
    return Join("读取ZOVA文件失败", dataPath +
                                        ": the header and the index check out now; the "
                                        "file may have changed since");
}

std::string OutputPair(const ConvertJob& job, const std::wstring& outputDir) {
    const OutputPaths output = OutputPathsOf(outputDir, job.dataPath);
    return PathToBytes(output.data) + " + " + PathToBytes(output.index);
}

QString OutputReason(const ConvertJob& job, const std::wstring& outputDir) {
    const std::string folder = PathToBytes(outputDir);
    const std::string pair = OutputPair(job, outputDir);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return Join("找不到输出文件夹", fileio::ErrnoText(folder, errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return Join("输出路径不是文件夹", folder + ": not a directory");
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        return Join("输出文件夹不可写", fileio::ErrnoText(folder, errno));
    }
    return Join("无法创建输出文件", pair + ": could not be created");
}

}  // namespace

QString FailureReason(const ConvertJob& job, int32_t status, const std::wstring& outputDir) {
    switch (status) {
        case STATUS_SOURCE_READ_FAILED:
            return SourceReason(job);
        case STATUS_OUTPUT_CREATE_FAILED:
            return OutputReason(job, outputDir);
        case STATUS_SET_HEAD_FAILED:
            return Join("无法写入输出文件头", OutputPair(job, outputDir) + ": SetFileHead failed");
        case STATUS_WRITE_FAILED:
            return Join(
                "写入输出文件失败，磁盘可能已满",
                OutputPair(job, outputDir) +
                    ": a write failed or the pair could not be completed; nothing was kept");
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
