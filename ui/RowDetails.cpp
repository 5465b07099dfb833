#include "ui/RowDetails.h"

#include <QStringList>

#include "engine/PathText.h"

QString ReasonTooltip(const FileReason& reason) {
    return QString::fromStdString(reason.sentence) + QLatin1Char('\n') +
           QString::fromStdString(reason.detail);
}

QString FailureNote(const FileStats& stats) {
    QStringList lines;
    if (!stats.reason.Empty())
        lines << ReasonTooltip(stats.reason);
    if (!stats.refused.empty()) {
        lines << QStringLiteral("输出文件夹中有以下文件不是本程序写的或不可信，没有动它们：");
        for (const std::string& refused : stats.refused)
            lines << QString::fromStdString(refused);
    }
    return lines.join(QLatin1Char('\n'));
}

QString FrameCounts(const FileStats& stats) {
    QStringList lines;
    lines << QStringLiteral("已保存 %1 帧").arg(stats.frames.saved);
    lines << QStringLiteral("没有数据的帧号 %1 个").arg(stats.frames.skipped);
    lines << QStringLiteral("无法读取的帧 %1 个").arg(stats.frames.unreadable);
    lines << QStringLiteral("保持原尺寸的帧 %1 个").arg(stats.frames.fullSize);
    lines << QStringLiteral("解码有警告的帧 %1 个").arg(stats.frames.damaged);
    return lines.join(QLatin1Char('\n'));
}

void BatchSummary::Add(const FileStats& stats) {
    if (stats.status == STATUS_DONE) {
        ++converted;
    } else {
        ++failed;
    }
    frames.Add(stats.frames);
    leftAlone.insert(leftAlone.end(), stats.refused.begin(), stats.refused.end());
}

bool BatchSummary::Clean() const {
    return failed == 0 && !frames.NeedALook() && leftAlone.empty();
}

QString BatchSummary::Text() const {
    QStringList lines;
    lines << QStringLiteral("成功 %1 个文件，失败 %2 个文件。").arg(converted).arg(failed);
    if (frames.unreadable > 0) {
        lines << QStringLiteral("无法读取的帧：%1").arg(frames.unreadable);
    }
    if (frames.fullSize > 0) {
        lines << QStringLiteral("保持原尺寸的帧：%1").arg(frames.fullSize);
    }
    if (frames.damaged > 0) {
        lines << QStringLiteral("解码有警告的帧：%1").arg(frames.damaged);
    }
    if (!leftAlone.empty()) {
        lines << QStringLiteral("输出文件夹中有 %1 个文件不是本程序写的或不可信，没有动它们。")
                     .arg(leftAlone.size());
    }
    return lines.join(QLatin1Char('\n'));
}

QString DisplayPath(const std::wstring& path) {
    const std::string bytes = PathToBytes(path);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
