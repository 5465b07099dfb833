// The batch: the job list, the worker thread and the conversion of one file.
// The dialog and the command line each own one engine and drive it the same
// way: fill m_jobs, m_outputDir and m_hWndNotify, call StartBatch, and read
// the worker's messages as they arrive.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BatchPlan.h"
#include "engine/Components.h"
#include "engine/ConvertJob.h"
#include "engine/FrameCounters.h"

// Why a file failed or was refused: our sentence, and the file concerned with
// the system's own words about it. Empty for a file that converted.
struct FileReason {
    std::string sentence;  // in Chinese: "写入ZIVI文件失败：磁盘已满"
    std::string detail;    // "/out/run.zivi: No space left on device"
    bool Empty() const { return sentence.empty() && detail.empty(); }
};

// What became of one file of the batch.
struct FileStats {
    int32_t status = 0;      // the last status code posted for it; 0 while none
    FrameCounters frames{};  // saved: only when its pair was committed
    // The first frame kept at full size for each reason, with the halving's
    // particulars.
    FullSizeExamples fullSizeExamples{};
    uint64_t bytesIn = 0;  // size of the data and index files when they were opened
    FileReason reason{};   // why it failed; empty when it converted
    // The row of an earlier job of the batch whose source is the same file:
    // this one was not converted again and reports that job's status. -1
    // for a job that ran itself.
    int32_t repeatOf = -1;
    // Files in the output folder that were not trusted and were left alone.
    std::vector<std::string> refused{};
};

class ConvertEngine {
  public:
    explicit ConvertEngine(ComponentFactories components = {});
    virtual ~ConvertEngine();  // cancels a running batch and joins its worker
    ConvertEngine(const ConvertEngine&) = delete;
    ConvertEngine& operator=(const ConvertEngine&) = delete;

    // What the worker reads. The owner fills them before StartBatch and leaves
    // them (and the jobs they point to) alone until WM_CONVERT_FINISHED.
    std::vector<ConvertJob*> m_jobs;  // borrowed, in row order
    // Device and inode of the source files that other batches of the same
    // run convert (the command line runs one batch per output folder): no
    // output may replace them either. Borrowed, sorted; null when none.
    const std::vector<std::pair<uint64_t, uint64_t>>* m_otherSourceFiles = nullptr;
    std::wstring m_outputDir;  // the output folder
    ConvertNotifyTarget* m_hWndNotify = nullptr;
    std::thread m_worker;  // the current or last worker
    // Set by the owner (or CancelAndJoin) to end the batch: the worker starts
    // no further job and ends the one under way at its next frame, or in a
    // wait for another converter. It stays set: an owner that runs another
    // batch clears it before StartBatch, once the worker has ended (the
    // dialog does at the start after a 停止).
    std::atomic<bool> m_cancel{false};
    // Threads that halve the frames of a wide source: 0 gives one per core,
    // 1 keeps every frame on the worker thread.
    int m_threads = 0;

    // Joins the worker of an earlier batch, then starts a new one running
    // ConvertThreadProc. Returns false, and leaves nothing running, when the
    // thread could not be started.
    bool StartBatch();

    // Sets m_cancel and waits for the worker, if one was started.
    void CancelAndJoin();

    // The outcome of the job of `row` in the current batch. Complete for a
    // row once its final status has been posted.
    const FileStats& Stats(int32_t row) const;

    // What the batch's sweep of the output folder found there and left alone
    // (files it did not trust), each with why. Complete once
    // WM_CONVERT_FINISHED has been posted.
    const std::vector<std::string>& Refused() const { return refused_; }

    // The worker's body: ConvertFile for each job, then WM_CONVERT_FINISHED.
    void ConvertThreadProc();
    // One source file to its output pair; every outcome is posted. No
    // exception leaves it: one from a component or from the engine's own
    // work fails the file with the status of the step it came from.
    void ConvertFile(ConvertJob* job);

  protected:
    // Starts the thread that runs ConvertThreadProc; throws std::system_error
    // when the system cannot start one.
    virtual std::thread LaunchWorker();

  private:
    // What the batch does with each job of m_jobs: decided once, before the
    // first output is written (BatchPlan).
    void PlanJobs();
    // A job that repeats an earlier job's source, or clashes with its output
    // pair: posted without a conversion.
    void PostRepeat(const ConvertJob* job, const ConvertJob* earlier);
    void PostClash(const ConvertJob* job, const ConvertJob* earlier);
    // ConvertFile's steps. Gives the status to post, or nothing for a
    // cancelled job; keeps in `failure` the status that an exception from the
    // current step stands for.
    std::optional<int32_t> ConvertSource(ConvertJob* job, FileStats& stats, int32_t& failure);
    // Keeps the job's outcome for Stats, then posts its final status.
    void PostStatus(const ConvertJob* job, const FileStats& stats);
    void KeepStats(const ConvertJob* job, const FileStats& stats);
    // Whether `path` names the same file (device and inode) as a data or
    // index file of any job of the batch, or a file of m_otherSourceFiles.
    bool IsSourceFile(const char* path);

    ComponentFactories components_;
    std::vector<FileStats> stats_;
    std::vector<std::string> refused_;
    std::vector<std::pair<uint64_t, uint64_t>> sourceFiles_;  // device, inode; sorted
    bool sourceFilesKnown_ = false;
    std::vector<PlannedJob> plan_;  // per job of m_jobs, for the current batch
};
