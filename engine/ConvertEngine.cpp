#include "engine/ConvertEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/ComponentOwners.h"
#include "engine/FailureReasons.h"
#include "engine/FramePipeline.h"
#include "engine/OutputHead.h"
#include "engine/PathRules.h"

namespace {

// The files of a source as they stood: a source that differs at the commit
// from what was opened has changed under the conversion.
struct SourceSnapshot {
    struct File {
        bool present = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0;  // nanoseconds
        bool operator==(const File&) const = default;
    };
    File data, index;
    bool operator==(const SourceSnapshot&) const = default;
    uint64_t Bytes() const { return data.size + index.size; }
};

SourceSnapshot::File Snapshot(const std::wstring& path) {
    struct stat st {};
    if (::stat(NarrowPath(path).get(), &st) != 0)
        return {};
    return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

SourceSnapshot Snapshot(const ConvertJob& job) {
    return {Snapshot(job.dataPath), Snapshot(job.indexPath)};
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
    refused_.clear();
    try {
        // Once per batch: what ended converters left in the output folder,
        // and what each job may do there.
        WriterReport sweep;
        if (!m_outputDir.empty() && !m_cancel.load())
            components_.sweepFolder(NarrowPath(m_outputDir).get(),
                                    WriterContext{&m_cancel, &sweep});
        refused_ = std::move(sweep.refused);
        PlanJobs();
    } catch (...) {
        plan_.clear();  // every job runs; each still fails on its own
    }
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        // After a cancel no further job starts: it would create, and so
        // replace, its output pair only to end at its first frame.
        if (m_cancel.load())
            break;
        const PlannedJob planned = i < plan_.size() ? plan_[i] : PlannedJob{};
        switch (planned.verdict) {
            case JobVerdict::SameFile:
                PostRepeat(m_jobs[i], m_jobs[planned.earlier]);
                break;
            case JobVerdict::Clash:
                PostClash(m_jobs[i], m_jobs[planned.earlier]);
                break;
            case JobVerdict::Convert:
                ConvertFile(m_jobs[i]);
                break;
        }
    }
    try {
        m_hWndNotify->Post(WM_CONVERT_FINISHED, 0, 0);
    } catch (...) {
        // Nowhere left to tell; the thread still ends normally.
    }
}

void ConvertEngine::PlanJobs() {
    const bool foldsCase = FolderFoldsCase(NarrowPath(m_outputDir).get());
    std::vector<PlanEntry> entries;
    entries.reserve(m_jobs.size());
    for (const ConvertJob* job : m_jobs)
        entries.push_back(
            {job->dataPath, m_outputDir, IdentityOf(NarrowPath(job->dataPath).get()), foldsCase});
    plan_ = PlanBatch(entries);
}

void ConvertEngine::PostRepeat(const ConvertJob* job, const ConvertJob* earlier) {
    // The earlier job converted this very file: this one tells its outcome.
    FileStats stats;
    stats.status = Stats(earlier->row).status;
    stats.repeatOf = earlier->row;
    if (stats.status == 0)
        return;  // the earlier job was cancelled: neither has an outcome
    PostStatus(job, stats);
}

void ConvertEngine::PostClash(const ConvertJob* job, const ConvertJob* earlier) {
    FileStats stats;
    stats.status = STATUS_OUTPUT_CREATE_FAILED;
    try {
        stats.reason = ClashReason(*job, *earlier, m_outputDir);
    } catch (...) {
    }
    PostStatus(job, stats);
}

bool ConvertEngine::IsSourceFile(const char* path) {
    if (!sourceFilesKnown_) {
        // Taken once per batch, before its first output is created.
        sourceFiles_.clear();
        for (const ConvertJob* job : m_jobs) {
            for (const std::wstring* source : {&job->dataPath, &job->indexPath}) {
                const NarrowPath narrow(*source);
                struct stat st {};
                if (::stat(narrow.get(), &st) == 0)
                    sourceFiles_.emplace_back(st.st_dev, st.st_ino);
            }
        }
        std::sort(sourceFiles_.begin(), sourceFiles_.end());
        sourceFilesKnown_ = true;
    }
    struct stat st {};
    if (::stat(path, &st) != 0)
        return false;  // nothing there yet, so no source either
    const std::pair<uint64_t, uint64_t> file(st.st_dev, st.st_ino);
    return std::binary_search(sourceFiles_.begin(), sourceFiles_.end(), file) ||
           (m_otherSourceFiles != nullptr &&
            std::binary_search(m_otherSourceFiles->begin(), m_otherSourceFiles->end(), file));
}

void ConvertEngine::PostStatus(const ConvertJob* job, const FileStats& stats) {
    try {
        KeepStats(job, stats);
        m_hWndNotify->Post(WM_CONVERT_STATUS, job->row, stats.status);
    } catch (...) {
        // The status could not be kept or posted; the batch goes on.
    }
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
    // What an exception at the current step fails the file with.
    int32_t failure = STATUS_SOURCE_READ_FAILED;
    std::optional<int32_t> status;  // none for a cancelled job
    try {
        status = ConvertSource(job, stats, failure);
    } catch (...) {
        status = failure;
    }
    if (!status) {
        stats.frames.saved = 0;  // nothing of it was kept
        try {
            KeepStats(job, stats);  // nothing is posted for a cancelled job
        } catch (...) {
        }
        return;
    }
    stats.status = *status;
    if (stats.status != STATUS_DONE) {
        stats.frames.saved = 0;  // its pair was not committed
        if (stats.reason.Empty()) {
            try {
                stats.reason =
                    stats.status == STATUS_SOURCE_READ_FAILED
                        ? SourceReadReason(job->dataPath, job->indexPath)
                        : WriterReason(
                              stats.status, WriterReport{},
                              NarrowPath(OutputPathsOf(m_outputDir, job->dataPath).data).get());
            } catch (...) {
            }
        }
    }
    PostStatus(job, stats);
}

std::optional<int32_t> ConvertEngine::ConvertSource(ConvertJob* job, FileStats& stats,
                                                    int32_t& failure) {
    // Ended in the reverse order, however this is left: the writer first, with
    // Final (while the header it was given and the report it fills are still
    // here), then the reader, closed and released.
    ReaderOwner reader;
    UniversalTrackInfo_Ex outputHead;
    WriterReport report;
    WriterOwner writer;

    components_.createReader(reader.Receive());
    if (!reader)
        throw std::bad_alloc();
    if (reader->OpenFile(NarrowPath(job->dataPath).get(), NarrowPath(job->indexPath).get(), 0) == 0)
        return STATUS_SOURCE_READ_FAILED;
    reader.MarkOpen();
    // The source as it was opened; its size is what the file brought in.
    const SourceSnapshot opened = Snapshot(*job);
    stats.bytesIn = opened.Bytes();

    FrameRange range;
    std::memset(&range, 0, sizeof range);
    reader->GetFrameRange(&range);
    const SourceFileHead* sourceHead = reader->GetHead();
    if (sourceHead == nullptr)
        return STATUS_SOURCE_READ_FAILED;
    // Whether the file is halved follows the header read now, for the output
    // header and the frames alike: the job's width was probed when the file
    // was added, and the file may have changed since.
    const int32_t width = sourceHead->imageWidth;
    const int32_t height = sourceHead->imageHeight;

    failure = STATUS_OUTPUT_CREATE_FAILED;
    const OutputPaths output = OutputPathsOf(m_outputDir, job->dataPath);
    const NarrowPath outputData(output.data);
    {
        const NarrowPath outputIndex(output.index);
        // An output that would replace a source of this batch is refused as an
        // output that cannot be created, before anything is written.
        for (const char* path : {outputData.get(), outputIndex.get()}) {
            if (IsSourceFile(path)) {
                stats.reason = OutputIsSourceReason(path);
                return STATUS_OUTPUT_CREATE_FAILED;
            }
        }
        writer.Own(components_.createWriter(outputData.get(), outputIndex.get(),
                                            WriterContext{&m_cancel, &report}));
    }
    if (!writer) {
        if (report.error == ECANCELED)
            return std::nullopt;  // a cancel ended its wait for another converter
        stats.refused = report.refused;
        stats.reason = WriterReason(STATUS_OUTPUT_CREATE_FAILED, report, outputData.get());
        return STATUS_OUTPUT_CREATE_FAILED;
    }
    stats.refused = report.refused;

    failure = STATUS_SET_HEAD_FAILED;
    BuildOutputHead(sourceHead, &outputHead);
    if (writer->SetFileHead(&outputHead) == 0) {
        stats.reason = WriterReason(STATUS_SET_HEAD_FAILED, report, outputData.get());
        return STATUS_SET_HEAD_FAILED;
    }
    writer.MarkHeadAccepted();

    failure = STATUS_WRITE_FAILED;
    const FrameLoopResult loop = RunFrameLoop(
        reader.get(), writer.get(), range, width, height, m_cancel,
        [&](int32_t permille) { m_hWndNotify->Post(WM_CONVERT_STATUS, job->row, permille); },
        m_threads);
    stats.frames = loop.counters;
    stats.fullSizeExamples = loop.fullSizeExamples;
    if (loop.cancelled)
        return std::nullopt;
    if (loop.writeFailed) {
        stats.reason = WriterReason(STATUS_WRITE_FAILED, report, outputData.get());
        return STATUS_WRITE_FAILED;
    }

    writer->GetFileHead();
    // What was read must be what was opened: a source written to, cut short
    // or replaced meanwhile gives a pair that is neither the old source nor
    // the new one. The owner discards it; an earlier pair stays.
    if (!(Snapshot(*job) == opened)) {
        stats.reason = SourceChangedReason(*job);
        return STATUS_SOURCE_READ_FAILED;
    }
    // Final is the writer's last call, whatever it does.
    if (writer.Take()->Final() != 0)
        return STATUS_DONE;
    if (report.error == ECANCELED)
        return std::nullopt;  // a cancel ended its wait for another commit
    stats.reason = WriterReason(STATUS_WRITE_FAILED, report, outputData.get());
    return STATUS_WRITE_FAILED;
}
