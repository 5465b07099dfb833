// Why a file of a batch failed or was refused, in the words a person reads:
// our sentence in Chinese, then the file concerned and what the system said
// about it. The worker keeps one in the file's FileStats; the command line
// prints it and the dialog shows it in the row's tooltip.
#pragma once

#include <string>

#include "components/OutputWriter.h"
#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"

// Why the source pair cannot be read: the first check that fails, on the
// files as they are now (the data file, its header, which index, the index
// and how it fits the data file), naming the file at fault. Reads the files
// and nothing else, so any thread may ask: the worker after a failed open,
// the dialog's probe thread when a file is added.
FileReason SourceReadReason(const std::wstring& dataPath, const std::wstring& indexPath);

// The source changed between its opening and the commit of its output.
FileReason SourceChangedReason(const ConvertJob& job);

// The output pair `dataOutput` would replace `source`, a source of this run.
FileReason OutputIsSourceReason(const std::string& dataOutput);

// The output pair of `job` is the one that `earlier`, another source of the
// batch, writes.
FileReason ClashReason(const ConvertJob& job, const ConvertJob& earlier,
                       const std::wstring& outputDir);

// The writer failed: `status` is STATUS_OUTPUT_CREATE_FAILED (CreateWriter),
// STATUS_SET_HEAD_FAILED or STATUS_WRITE_FAILED (SaveImage or Final), and
// `report` holds what the writer said.
FileReason WriterReason(int32_t status, const WriterReport& report, const std::string& dataOutput);

// "sentence: detail", or whichever of the two is there.
std::string ReasonText(const FileReason& reason);
