// What a row's status cell explains when the pointer rests on it: why a file
// failed, or the frame counts of a converted one; and the end-of-batch summary.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"

// A Chinese sentence saying why the file of `job` ended with `status`, then
// on the next line the technical detail: which file, which record, what was
// expected and what was found. For STATUS_SOURCE_READ_FAILED the source pair
// is checked again (header and index only) to find out.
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
