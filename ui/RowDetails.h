// What a row's cells explain when the pointer rests on them: why a source
// cannot be read or a file failed (the reasons come from engine/
// FailureReasons), or the frame counts of a converted one; and the
// end-of-batch summary.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"

// A reason as a tooltip shows it: the sentence, then the detail on the
// following lines.
QString ReasonTooltip(const FileReason& reason);

// Why the file of a batch row did not convert (its reason from the worker),
// and what in the output folder was left alone, one per line.
QString FailureNote(const FileStats& stats);

// The frame counts of a converted file, one per line.
QString FrameCounts(const FileStats& stats);

// A batch's outcome: files converted and failed, frames lost or kept whole.
struct BatchSummary {
    int converted = 0;
    int failed = 0;
    FrameCounters frames;
    // Files in the output folder that the batch did not trust and left alone.
    std::vector<std::string> leftAlone;

    void Add(const FileStats& stats);
    // Every file converted, no frame unreadable, kept at full size or
    // damaged, and nothing in the output folder left alone.
    bool Clean() const;
    // A few short lines for the end-of-batch box.
    QString Text() const;
};

// The path as the list shows it: UTF-8, each byte that is not shown as U+FFFD.
QString DisplayPath(const std::wstring& path);
