#include "engine/ConvertEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "engine/FramePipeline.h"
#include "engine/OutputHead.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"

namespace {

void TakeCounters(FileStats& stats, const FrameCounters& counters) {
    stats.framesSaved = counters.saved;
    stats.framesSkipped = counters.skipped;
    stats.framesFullSize = counters.fullSize;
    stats.framesDamaged = counters.damaged;
}

}  // namespace

ConvertEngine::ConvertEngine(ComponentFactories components) : components_(std::move(components)) {}

ConvertEngine::~ConvertEngine() {
    CancelAndJoin();
}

bool ConvertEngine::StartBatch() {
    if (m_worker.joinable())
        m_worker.join();
    // One slot per row, written by the worker once per job.
    size_t rows = 0;
    for (const ConvertJob* job : m_jobs) {
        if (job->row >= 0)
            rows = std::max(rows, static_cast<size_t>(job->row) + 1);
    }
    stats_.assign(rows, FileStats{});
    try {
        m_worker = LaunchWorker();
    } catch (const std::system_error&) {
        m_worker = std::thread();
        return false;
    }
    return m_worker.joinable();
}

std::thread ConvertEngine::LaunchWorker() {
    return std::thread([this] { ConvertThreadProc(); });
}

void ConvertEngine::CancelAndJoin() {
    m_cancel.store(true);
    if (m_worker.joinable())
        m_worker.join();
}

const FileStats& ConvertEngine::Stats(int32_t row) const {
    static const FileStats kNone{};
    if (row < 0 || static_cast<size_t>(row) >= stats_.size())
        return kNone;
    return stats_[static_cast<size_t>(row)];
}

void ConvertEngine::ConvertThreadProc() {
    sourceFilesKnown_ = false;
    for (ConvertJob* job : m_jobs) {
        // After a cancel no further job starts: it would create, and so
        // replace, its output pair only to end at its first frame.
        if (m_cancel.load())
            break;
        ConvertFile(job);
    }
    m_hWndNotify->Post(WM_CONVERT_FINISHED, 0, 0);
}

bool ConvertEngine::IsSourceFile(const char* path) {
    if (!sourceFilesKnown_) {
        // Taken once per batch, before its first output is created.
        sourceFiles_.clear();
        for (const ConvertJob* job : m_jobs) {
            for (const std::wstring* source : {&job->dataPath, &job->indexPath}) {
                char* narrow = nullptr;
                WideToOem(*source, &narrow);
                struct stat st {};
                if (::stat(narrow, &st) == 0)
                    sourceFiles_.emplace_back(st.st_dev, st.st_ino);
                delete[] narrow;
            }
        }
        std::sort(sourceFiles_.begin(), sourceFiles_.end());
        sourceFilesKnown_ = true;
    }
    struct stat st {};
    if (::stat(path, &st) != 0)
        return false;  // nothing there yet, so no source either
    return std::binary_search(sourceFiles_.begin(), sourceFiles_.end(),
                              std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino));
}

void ConvertEngine::PostStatus(const ConvertJob* job, const FileStats& stats) {
    KeepStats(job, stats);
    m_hWndNotify->Post(WM_CONVERT_STATUS, job->row, stats.status);
}

void ConvertEngine::KeepStats(const ConvertJob* job, const FileStats& stats) {
    if (job->row < 0)
        return;
    const auto row = static_cast<size_t>(job->row);
    // StartBatch sizes the table; only a direct call can need more room.
    if (row >= stats_.size())
        stats_.resize(row + 1);
    stats_[row] = stats;
}

void ConvertEngine::ConvertFile(ConvertJob* job) {
    FileStats stats;
    const std::wstring baseName = BaseNameOf(job->dataPath);

    IRlomfFile* reader = nullptr;
    components_.createReader(&reader);

    char* dataPath = nullptr;
    char* indexPath = nullptr;
    WideToOem(job->dataPath, &dataPath);
    WideToOem(job->indexPath, &indexPath);
    const int opened = reader->OpenFile(dataPath, indexPath, 0);
    delete[] dataPath;
    delete[] indexPath;
    if (opened == 0) {
        reader->Release();
        stats.status = STATUS_SOURCE_READ_FAILED;
        PostStatus(job, stats);
        return;
    }

    FrameRange range;
    std::memset(&range, 0, sizeof range);
    reader->GetFrameRange(&range);
    const SourceFileHead* sourceHead = reader->GetHead();

    const std::wstring outputData = m_outputDir + L"/" + baseName + L".zivi";
    const std::wstring outputIndex = m_outputDir + L"/" + baseName + L".dex";
    WideToOem(outputData, &dataPath);
    WideToOem(outputIndex, &indexPath);
    // An output that would replace a source of this batch is refused as an
    // output that cannot be created, before anything is written.
    const bool replacesSource = IsSourceFile(dataPath) || IsSourceFile(indexPath);
    WlomfFile* writer = replacesSource ? nullptr : components_.createWriter(dataPath, indexPath);
    delete[] dataPath;
    delete[] indexPath;
    if (writer == nullptr) {
        reader->CloseFile();
        reader->Release();
        stats.status = STATUS_OUTPUT_CREATE_FAILED;
        PostStatus(job, stats);
        return;
    }

    // Stays alive and unchanged until Final has returned.
    UniversalTrackInfo_Ex outputHead;
    BuildOutputHead(sourceHead, &outputHead);
    if (writer->SetFileHead(&outputHead) == 0) {
        writer->Final();
        reader->CloseFile();
        reader->Release();
        stats.status = STATUS_SET_HEAD_FAILED;
        PostStatus(job, stats);
        return;
    }

    const FrameLoopResult loop = RunFrameLoop(
        reader, writer, range, job->width, job->height, m_cancel,
        [&](int32_t permille) { m_hWndNotify->Post(WM_CONVERT_STATUS, job->row, permille); },
        m_threads);
    TakeCounters(stats, loop.counters);
    if (loop.cancelled) {
        // A cancelled file's pair is not wanted: whatever stood under its
        // names before stays as it was.
        writer->Discard();
        writer->Final();
        reader->CloseFile();
        reader->Release();
        KeepStats(job, stats);  // nothing is posted for a cancelled job
        return;
    }
    if (loop.writeFailed) {
        // The pair cannot be completed; Final discards it.
        writer->Final();
        reader->CloseFile();
        reader->Release();
        stats.status = STATUS_WRITE_FAILED;
        PostStatus(job, stats);
        return;
    }

    writer->GetFileHead();
    const int finished = writer->Final();
    reader->CloseFile();
    reader->Release();
    stats.status = finished == 0 ? STATUS_WRITE_FAILED : STATUS_DONE;
    PostStatus(job, stats);
}
