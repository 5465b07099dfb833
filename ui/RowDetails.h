// What a row's cells explain when the pointer rests on them: why a source
// cannot be read, why a file failed, or the frame counts of a converted one;
// and the end-of-batch summary.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"

// A reason in two parts (UTF-8): a Chinese sentence for anyone, and the
// detail lines for whoever looks into it: which file, what was expected and
// what was found, and where the system gave one, its error text as the C
// library words it.
struct Reason {
    std::string sentence;
    std::string detail;
};

// Why the source pair cannot be read: the first check that fails, on the
// files as they are now (the data file, its header, which index, the index
// and how it fits the data file). Reads the files and nothing else, so any
// thread may ask; the dialog asks on its probe thread.
Reason SourceReason(const std::wstring& dataPath, const std::wstring& indexPath);

// The sentence, then the detail on the following lines.
QString ReasonText(const Reason& reason);

// Why the file of `job` ended with `status`, as ReasonText gives it. For
// STATUS_SOURCE_READ_FAILED the source pair is checked again (SourceReason).
QString FailureReason(const ConvertJob& job, int32_t status, const std::wstring& outputDir);

// The frame counts of a converted file, one per line.
QString FrameCounts(const FileStats& stats);

// A batch's outcome: files converted and failed, frames lost or kept whole.
struct BatchSummary {
    int converted = 0;
    int failed = 0;
    uint64_t framesUnreadable = 0;
    uint64_t framesFullSize = 0;
    uint64_t framesDamaged = 0;

    void Add(const FileStats& stats);
    // Every file converted, no frame unreadable, kept at full size or damaged.
    bool Clean() const;
    // A few short lines for the end-of-batch box.
    QString Text() const;
};

// The path as the list shows it: UTF-8, each byte that is not shown as U+FFFD.
QString DisplayPath(const std::wstring& path);
