/*
 * Turns a file's stats from the worker into tooltip text, and adds up a batch's files into one
 * summary. FailureNote puts ReasonTooltip's text first, then the output files left alone.
 * FrameCounts walks every full-size reason by index and lists the nonzero ones beside the whole.
 * BatchSummary::Add is called once per finished file; Clean and Text then read the totals it
 * built. DisplayPath gives a path's text for the list.
 */
#include "ui/RowDetails.h"

#include <QStringList>

#include "engine/FullSizeReason.h"
#include "engine/PathText.h"

// Only a newline separates the two parts, so an empty detail still leaves a trailing newline.
QString ReasonTooltip(const FileReason& reason) {
    return QString::fromStdString(reason.sentence) + QLatin1Char('\n') +
           QString::fromStdString(reason.detail);
}

// Gives an empty string when there is no reason and nothing was refused. Otherwise the reason
// comes first, then a heading line and one line per refused name.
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

namespace {

// Why frames were kept at full size, in the words of the list.
QString FullSizeReasonWords(FullSizeReason reason) {
    switch (reason) {
        case FullSizeReason::NotJpeg:
            return QStringLiteral("不是可解码的JPEG");
        case FullSizeReason::LargerThanSource:
            return QStringLiteral("大于文件头所记的尺寸");
        case FullSizeReason::OverBudget:
            return QStringLiteral("超出解码预算");
        case FullSizeReason::DecoderError:
            return QStringLiteral("解码出错");
        case FullSizeReason::EncoderError:
            return QStringLiteral("编码出错");
        case FullSizeReason::NoMemory:
            return QStringLiteral("内存不足");
    }
    // A value outside the cases above gives an empty string: its count is still listed, but with
    // no words before it.
    return {};
}

}  // namespace

QString FrameCounts(const FileStats& stats) {
    QStringList lines;
    lines << QStringLiteral("已保存 %1 帧").arg(stats.frames.saved);
    lines << QStringLiteral("没有数据的帧号 %1 个").arg(stats.frames.skipped);
    lines << QStringLiteral("无法读取的帧 %1 个").arg(stats.frames.unreadable);
    // The count of each reason beside the whole, and the first frame of a
    // decoder or encoder error with TurboJPEG's own words.
    QString fullSize = QStringLiteral("保持原尺寸的帧 %1 个").arg(stats.frames.fullSize);
    QStringList reasons;
    QStringList errors;
    // `r` indexes both fullSizeBy and fullSizeExamples, so each needs kFullSizeReasons entries in
    // the enum's order, numbered 0 upward for the cast to hold. Reasons with a zero count are
    // skipped.
    for (size_t r = 0; r < kFullSizeReasons; ++r) {
        const auto reason = static_cast<FullSizeReason>(r);
        if (stats.frames.fullSizeBy[r] == 0)
            continue;
        reasons << QStringLiteral("%1 %2 个")
                       .arg(FullSizeReasonWords(reason))
                       .arg(stats.frames.fullSizeBy[r]);
        const FullSizeExample& example = stats.fullSizeExamples[r];
        // A frame of 0 or more with a non-empty detail marks an example as recorded. Only the
        // decoder and encoder reasons qualify, so there are at most two error lines.
        if ((reason == FullSizeReason::DecoderError || reason == FullSizeReason::EncoderError) &&
            example.frame >= 0 && !example.detail.empty())
            errors << QStringLiteral("第 %1 帧%2：%3")
                          .arg(example.frame)
                          .arg(FullSizeReasonWords(reason))
                          .arg(QString::fromStdString(example.detail));
    }
    // Example: 5 full-size frames, 3 of them not JPEG and 2 over budget, give the whole followed
    // by those two counts joined on the same line.
    if (!reasons.isEmpty())
        fullSize += QStringLiteral("，其中 ") + reasons.join(QStringLiteral("，"));
    lines << fullSize;
    lines << errors;
    lines << QStringLiteral("解码有警告的帧 %1 个").arg(stats.frames.damaged);
    return lines.join(QLatin1Char('\n'));
}

void BatchSummary::Add(const FileStats& stats) {
    // Any status other than STATUS_DONE counts as a failure.
    if (stats.status == STATUS_DONE) {
        ++converted;
    } else {
        ++failed;
    }
    frames.Add(stats.frames);
    // Names are appended without removing repeats, so Text's count includes each appearance.
    leftAlone.insert(leftAlone.end(), stats.refused.begin(), stats.refused.end());
}

bool BatchSummary::Clean() const {
    return failed == 0 && !frames.NeedALook() && leftAlone.empty();
}

QString BatchSummary::Text() const {
    QStringList lines;
    lines << QStringLiteral("成功 %1 个文件，失败 %2 个文件。").arg(converted).arg(failed);
    // Only nonzero counts get a line; skipped frame numbers are never shown here.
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
    // Invalid UTF-8 sequences in the bytes become U+FFFD in the QString.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
