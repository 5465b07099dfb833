// zovazivi convert: the dialog's batch from the command line. The same engine,
// jobs and messages; the messages are queued to this (the main) thread and
// printed as they arrive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/BatchPlan.h"
#include "engine/ConvertEngine.h"
#include "engine/FailureReasons.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"
#include "engine/TextEscape.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/FinishedOutput.h"
#include "tools/zovazivi/Interrupt.h"
#include "tools/zovazivi/JsonPath.h"
#include "tools/zovazivi/ProgressBar.h"
#include "tools/zovazivi/SourceList.h"

namespace {

struct ConvertOptions {
    std::string outputDir;
    std::vector<std::string> sources;
    bool json = false;
    int threads = 0;  // frame halving threads; 0: one per core
    SourceListOptions list;
};

// The worker's messages, queued for the main thread. Post never waits for it.
class MessageQueue final : public ConvertNotifyTarget {
  public:
    struct Message {
        uint32_t message;
        int64_t wParam;
        int64_t lParam;
    };

    void Post(uint32_t message, int64_t wParam, int64_t lParam) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({message, wParam, lParam});
        }
        ready_.notify_one();
    }

    // The next message, or nothing when none came within `timeout`.
    std::optional<Message> Next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); }))
            return std::nullopt;
        Message m = queue_.front();
        queue_.pop_front();
        return m;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> queue_;
};

// Several index files differ from the expected name only in letter case: none
// is taken, and the file fails when it is opened.
void ReportIndexClash(const std::wstring& dataPath, const BesideFile& index) {
    std::string names;
    for (const std::wstring& path : index.clash)
        names += (names.empty() ? "" : ", ") + PathToBytes(path);
    PrintEscapedLine(stderr, "zovazivi convert: " + PathToBytes(dataPath) + ": index file " +
                                 PathToBytes(index.path) + " not found; " +
                                 std::to_string(index.clash.size()) +
                                 " differ only in letter case, none used: " + names);
}

// One file's outcome, as its line shows it.
struct FileOutcome {
    const ConvertJob& job;
    const std::string& outputDir;  // the folder of its output pair
    const std::string& sizeText;   // empty when the source could not be read
    int64_t status;                // 0: it never ended (a cancel)
    const std::string& text;       // "完成", "skipped", "cancelled", ...
    const FileStats& stats;
    const std::string* skipReason;  // why it was not converted; null when it was
    const std::string& reason;      // why it failed; empty when it did not
};

// The form of convert's output, chosen once for the run: a line per file and
// the summary after them.
class ConvertOutput {
  public:
    virtual ~ConvertOutput() = default;
    // Whether a progress bar may go to stderr when that is a terminal.
    virtual bool ShowsProgress() const = 0;
    // One file's line on stdout.
    virtual void File(const FileOutcome& file) = 0;
    // The summary of the run, one line.
    virtual void Summary(const std::string& line) = 0;
};

// Tab-separated lines for a person, the summary with them on stdout. Each
// column is escaped, so that a file is always one line of its columns.
class TextOutput final : public ConvertOutput {
  public:
    bool ShowsProgress() const override { return true; }
    void File(const FileOutcome& file) override {
        const ConvertJob& job = file.job;
        std::string line = std::to_string(job.sequence);
        for (const std::string& column :
             {file.sizeText, file.text, PathToBytes(job.dataPath), PathToBytes(job.indexPath)})
            line += '\t' + EscapedText(column);
        // Why it failed or was skipped, as a last column.
        const std::string& why = file.skipReason != nullptr ? *file.skipReason : file.reason;
        if (!why.empty())
            line += '\t' + EscapedText(why);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    void Summary(const std::string& line) override { std::fputs(line.c_str(), stdout); }
};

// One JSON object per file per line on stdout; the summary goes to stderr so
// that stdout holds JSON lines only.
class JsonOutput final : public ConvertOutput {
  public:
    bool ShowsProgress() const override { return false; }
    void File(const FileOutcome& file) override {
        const ConvertJob& job = file.job;
        const int64_t status = file.status;
        const FileStats& stats = file.stats;
        std::vector<std::wstring> outputPaths;
        uint64_t bytesOut = 0;
        if (status == STATUS_DONE) {
            const OutputPaths output = OutputPathsOf(PathFromBytes(file.outputDir), job.dataPath);
            for (const std::wstring& path : {output.data, output.index}) {
                outputPaths.push_back(path);
                bytesOut += FileBytes(PathToBytes(path));
            }
        }
        nlohmann::json outputs = nlohmann::json::array();
        nlohmann::json outputsHex = nlohmann::json::array();
        bool outputsExact = true;
        for (const std::wstring& path : outputPaths) {
            outputs.push_back(WideToUtf8(path));
            outputsHex.push_back(PathHex(path));
            outputsExact = outputsExact && PathIsUtf8(path);
        }
        nlohmann::json line = {
            {"sequence", job.sequence},
            {"width", job.width},
            {"height", job.height},
            {"size", file.sizeText},
            {"status", status},
            {"text", file.text},
            {"outputs", outputs},
            {"frames_saved", stats.frames.saved},
            {"frames_skipped", stats.frames.skipped},
            {"frames_unreadable", stats.frames.unreadable},
            {"frames_full_size", stats.frames.fullSize},
            {"frames_damaged", stats.frames.damaged},
            // As the conversion opened the source; a source it did not open
            // as it stands now.
            {"bytes_in", stats.bytesIn != 0 ? stats.bytesIn
                                            : FileBytes(PathToBytes(job.dataPath)) +
                                                  FileBytes(PathToBytes(job.indexPath))},
            {"bytes_out", bytesOut},
        };
        // The object's keys are sorted, so these land where they belong.
        PutPath(line, "source", job.dataPath);
        PutPath(line, "index", job.indexPath);
        if (!outputsExact)
            line["outputs_hex"] = outputsHex;
        if (file.skipReason != nullptr)
            line["skipped"] = *file.skipReason;
        if (!file.reason.empty())
            line["reason"] = file.reason;
        // Why frames were kept at full size: a count for every reason, zeros
        // included, as every other count is always there; and the first frame
        // of each reason that occurred, with the halving's particulars.
        nlohmann::json byReason = nlohmann::json::object();
        nlohmann::json firstByReason = nlohmann::json::object();
        for (size_t r = 0; r < kFullSizeReasons; ++r) {
            const char* key = FullSizeReasonKey(static_cast<FullSizeReason>(r));
            byReason[key] = stats.frames.fullSizeBy[r];
            const FullSizeExample& example = stats.fullSizeExamples[r];
            if (example.frame < 0)
                continue;
            firstByReason[key] = {{"frame", example.frame}};
            if (!example.detail.empty())
                firstByReason[key]["detail"] = example.detail;
        }
        line["frames_full_size_by_reason"] = byReason;
        if (!firstByReason.empty())
            line["frames_full_size_first"] = firstByReason;
        std::printf("%s\n",
                    line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    void Summary(const std::string& line) override { std::fputs(line.c_str(), stderr); }
};

std::unique_ptr<ConvertOutput> MakeConvertOutput(bool json) {
    if (json)
        return std::make_unique<JsonOutput>();
    return std::make_unique<TextOutput>();
}

// "[cancelled: ][K skipped, ]D done, F failed[, C cancelled]; frames ...\n"
std::string SummaryLine(bool cancelled, size_t kept, size_t done, size_t failed, size_t notFinished,
                        const FileStats& total) {
    std::string line = cancelled ? "cancelled: " : "";
    if (kept > 0)
        line += std::to_string(kept) + " skipped, ";
    line += std::to_string(done) + " done, " + std::to_string(failed) + " failed";
    if (notFinished > 0)
        line += ", " + std::to_string(notFinished) + " cancelled";
    line += "; frames saved " + std::to_string(total.frames.saved) + ", skipped " +
            std::to_string(total.frames.skipped) + ", unreadable " +
            std::to_string(total.frames.unreadable) + ", kept at full size " +
            std::to_string(total.frames.fullSize) + ", damaged " +
            std::to_string(total.frames.damaged) + "\n";
    return line;
}

// One run of `convert`: its files in the order of the plan, each with what
// the run learns of it, and the steps from the plan to the exit status.
class ConvertRun {
  public:
    ConvertRun(const ConvertOptions& options, std::vector<PlannedSource> plan)
        : options_(options), plan_(std::move(plan)), files_(plan_.size()) {}

    int Run() {
        MakeJobs();
        FindRepeats();
        ProbeAndCheckFinished();
        ReportSettled();
        for (const std::vector<size_t>& batch : Batches()) {
            if (Interrupted()) {
                cancelled_ = true;
                break;
            }
            if (!RunBatch(batch))
                return 1;
        }
        progress_.Clear();
        ReportUnfinished();
        return Summarize();
    }

  private:
    // What the run learns of one file, by its place in the plan.
    struct File {
        ConvertJob job;
        std::string sizeText;         // empty when the source could not be read
        bool refused = false;         // --tree cannot place it: it fails alone
        bool skipped = false;         // not converted: a repeat, or --skip-done
        std::string skipReason;       // why it is skipped
        bool isRepeat = false;        // another spelling of an earlier file
        std::vector<size_t> repeats;  // the later files that repeat this one
        FileStats outcome;            // status 0 while it has none
        bool reported = false;
    };

    // The jobs: paths as bytes carried through the wide job records, each
    // index found with one listing per source folder.
    void MakeJobs() {
        BesideFileFinder finder;
        for (size_t i = 0; i < files_.size(); ++i) {
            ConvertJob& job = files_[i].job;
            job.dataPath = PathFromBytes(plan_[i].path);
            const BesideFile index = finder.IndexOf(job.dataPath);
            job.indexPath = index.path;
            if (index.Ambiguous())
                ReportIndexClash(job.dataPath, index);
            job.sequence = plan_[i].sequence;
            files_[i].refused = !plan_[i].refusal.empty();
        }
    }

    // A source given twice (another spelling, a link) is converted once, for
    // the whole run: its repeats tell that conversion's outcome. A source that
    // --tree cannot place claims nothing.
    void FindRepeats() {
        std::vector<PlanEntry> entries;
        entries.reserve(files_.size());
        for (size_t i = 0; i < files_.size(); ++i)
            entries.push_back({files_[i].job.dataPath, PathFromBytes(plan_[i].outputDir),
                               files_[i].refused ? std::nullopt : IdentityOf(plan_[i].path),
                               false});
        const std::vector<PlannedJob> verdicts = PlanBatch(entries);
        for (size_t i = 0; i < files_.size(); ++i) {
            if (verdicts[i].verdict != JobVerdict::SameFile)
                continue;
            files_[verdicts[i].earlier].repeats.push_back(i);
            files_[i].isRepeat = true;
            files_[i].skipped = true;
            files_[i].skipReason = "same file as " + plan_[verdicts[i].earlier].path;
        }
    }

    // Each source probed as the file list probes a file it adds, and with
    // --skip-done, its finished output looked at.
    void ProbeAndCheckFinished() {
        for (size_t i = 0; i < files_.size(); ++i) {
            File& file = files_[i];
            if (Interrupted())
                break;  // no file starts; it is reported as cancelled
            if (ProbeSourceFile(file.job))
                file.sizeText = SizeText(file.job.width, file.job.height);
            if (options_.list.skipDone && !file.isRepeat && !file.refused) {
                file.skipReason = FinishedOutputReason(file.job, plan_[i].outputDir);
                file.skipped = !file.skipReason.empty();
            }
        }
    }

    // The lines of the files that get no job: skipped, or refused by --tree
    // (their output has no place: as when the output pair cannot be created).
    void ReportSettled() {
        for (size_t i = 0; i < files_.size(); ++i) {
            File& file = files_[i];
            if (file.isRepeat)
                continue;  // its line follows the file it repeats
            if (file.skipped) {
                file.outcome.status = STATUS_DONE;
                Report(i, STATUS_DONE);
            } else if (file.refused) {
                file.outcome.status = STATUS_OUTPUT_CREATE_FAILED;
                file.outcome.reason = {StatusText(STATUS_OUTPUT_CREATE_FAILED) +
                                           "：源文件不在 --tree 指定的根文件夹之下",
                                       plan_[i].refusal};
                Report(i, STATUS_OUTPUT_CREATE_FAILED);
            }
        }
    }

    // The engine writes into one folder per batch: one batch per output
    // folder, of the files that have a job.
    std::vector<std::vector<size_t>> Batches() const {
        std::vector<bool> noJob(files_.size());
        for (size_t i = 0; i < files_.size(); ++i)
            noJob[i] = files_[i].skipped || files_[i].refused;
        return GroupByOutputFolder(plan_, noJob);
    }

    // Device and inode of every source's files (skipped ones too), taken once
    // for all batches: no output of one batch may replace a source that
    // another converts, before or after it. A batch's own sources are in the
    // list too, which changes nothing for it.
    const std::vector<std::pair<uint64_t, uint64_t>>& SourceFiles() {
        if (!sourceFilesKnown_) {
            for (const File& file : files_) {
                for (const std::wstring* path : {&file.job.dataPath, &file.job.indexPath}) {
                    struct stat st {};
                    if (stat(PathToBytes(*path).c_str(), &st) == 0)
                        sourceFiles_.emplace_back(st.st_dev, st.st_ino);
                }
            }
            std::sort(sourceFiles_.begin(), sourceFiles_.end());
            sourceFilesKnown_ = true;
        }
        return sourceFiles_;
    }

    // Runs one batch on an engine of its own, printing its files' lines as
    // their outcomes arrive. False when its worker could not start.
    bool RunBatch(const std::vector<size_t>& batch) {
        const std::string& outputDir = plan_[batch.front()].outputDir;
        MakeFoldersBelow(options_.outputDir, outputDir);
        ConvertEngine engine;
        engine.m_outputDir = PathFromBytes(outputDir);
        engine.m_hWndNotify = &queue_;
        engine.m_threads = options_.threads;
        for (size_t i = 0; i < batch.size(); ++i) {
            files_[batch[i]].job.row = static_cast<int32_t>(i);
            engine.m_jobs.push_back(&files_[batch[i]].job);
        }
        engine.m_otherSourceFiles = &SourceFiles();
        if (!engine.StartBatch()) {
            std::fprintf(stderr, "zovazivi convert: cannot start the conversion thread\n");
            return false;
        }
        for (;;) {
            if (Interrupted() && !engine.m_cancel.load()) {
                // As closing the window: the file under way ends at its next
                // frame and no later file starts.
                engine.m_cancel.store(true);
                cancelled_ = true;
            }
            const std::optional<MessageQueue::Message> m =
                queue_.Next(std::chrono::milliseconds(50));
            if (!m)
                continue;
            if (m->message == WM_CONVERT_FINISHED)
                break;
            const auto local = static_cast<size_t>(m->wParam);
            if (local >= batch.size())
                continue;
            const size_t i = batch[local];
            if (IsStatusCode(m->lParam)) {
                files_[i].outcome = engine.Stats(static_cast<int32_t>(local));
                Report(i, m->lParam);
            } else {
                progress_.Show(
                    i + 1, files_.size(), m->lParam,
                    StatusText(m->lParam) + " " + PathToBytes(BaseNameOf(files_[i].job.dataPath)));
            }
        }
        engine.CancelAndJoin();
        for (const std::string& left : engine.Refused())
            PrintEscapedLine(stderr, "zovazivi convert: left alone: " + left);
        return true;
    }

    // The files that a cancel left without an outcome (their repeats with them).
    void ReportUnfinished() {
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!files_[i].reported && !files_[i].isRepeat)
                Report(i, 0);
        }
    }

    // One file's line, then the lines of the files that repeat it, with its
    // outcome.
    void Report(size_t i, int64_t status) {
        File& file = files_[i];
        const bool skip = file.skipped && status != 0;
        const std::string text = skip          ? std::string("skipped")
                                 : status == 0 ? std::string("cancelled")
                                               : StatusText(status);
        const std::string reason = ReasonText(file.outcome.reason);
        progress_.Clear();
        output_->File({file.job, plan_[i].outputDir, file.sizeText, status, text, file.outcome,
                       skip ? &file.skipReason : nullptr, reason});
        std::fflush(stdout);
        file.reported = true;
        for (const std::string& left : file.outcome.refused)
            PrintEscapedLine(stderr, "zovazivi convert: left alone: " + left);
        for (const size_t repeat : file.repeats) {
            files_[repeat].outcome.status = file.outcome.status;
            Report(repeat, file.outcome.status);
        }
    }

    // The summary line, and the exit status.
    int Summarize() {
        size_t done = 0;
        size_t kept = 0;
        size_t notFinished = 0;  // cancelled under way or never started
        FileStats total;
        for (const File& file : files_) {
            const FileStats& stats = file.outcome;
            if (file.skipped && stats.status != 0)
                ++kept;
            else if (stats.status == STATUS_DONE)
                ++done;
            else if (stats.status == 0)
                ++notFinished;
            total.frames.Add(stats.frames);
        }
        const size_t failed = files_.size() - done - kept - notFinished;
        output_->Summary(SummaryLine(cancelled_, kept, done, failed, notFinished, total));
        if (cancelled_)
            return 130;  // as the shell reports a command ended by Ctrl-C
        if (failed != 0)
            return 1;
        // Every file converted, but frames were lost or need a look.
        return total.frames.NeedALook() ? 3 : 0;
    }

    const ConvertOptions& options_;
    const std::vector<PlannedSource> plan_;
    std::vector<File> files_;
    std::vector<std::pair<uint64_t, uint64_t>> sourceFiles_;  // device, inode; sorted
    bool sourceFilesKnown_ = false;
    MessageQueue queue_;
    const std::unique_ptr<ConvertOutput> output_ = MakeConvertOutput(options_.json);
    ProgressBar progress_{output_->ShowsProgress() && isatty(STDERR_FILENO) != 0};
    bool cancelled_ = false;
};

int RunConvert(const ConvertOptions& options) {
    std::vector<PlannedSource> plan;
    std::string planError;
    if (!PlanSources(options.list, options.sources, options.outputDir, plan, planError)) {
        PrintEscapedLine(stderr, "zovazivi convert: " + planError);
        return 2;
    }
    // Caught from here on: checking finished outputs for --skip-done reads
    // each of them whole, which can take long on an archive.
    InterruptGuard interruptGuard;
    return ConvertRun(options, std::move(plan)).Run();
}

}  // namespace

void AddConvertCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<ConvertOptions>();
    auto* command = app.add_subcommand(
        "convert", "Convert ZOVA sources into ZIVI output pairs, one after another");
    command->add_option("-o,--output", options->outputDir, "Output folder (must exist)")
        ->required();
    command->add_flag("--json", options->json, "One JSON object per file per line");
    command
        ->add_option("--threads", options->threads,
                     "Threads that halve wide frames (default: one per core; 1: no pool)")
        ->check(CLI::Range(1, 64));
    AddSourceListOptions(command, options->list);
    command->add_option("sources", options->sources, "ZOVA data files (.zova)");
    command->callback([options, &exitCode] {
        if (options->sources.empty() && options->list.from.empty())
            throw CLI::RequiredError("sources (or --from)");
        exitCode = RunConvert(*options);
    });
}
