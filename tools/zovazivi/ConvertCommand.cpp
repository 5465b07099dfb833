// zovazivi convert: the dialog's batch from the command line. The same engine,
// jobs and messages; the messages are queued to this (the main) thread and
// printed as they arrive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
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
#include "tools/zovazivi/JsonPath.h"
#include "tools/zovazivi/SourceList.h"

namespace {

struct ConvertOptions {
    std::string outputDir;
    std::vector<std::string> sources;
    bool json = false;
    int threads = 0;  // frame halving threads; 0: one per core
    SourceListOptions list;
};

// Set by SIGINT or SIGTERM; the main thread turns it into a cancel.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    g_interrupted.store(true);
}

// Catches the first SIGINT and SIGTERM for the life of the object; a second
// one ends the process the usual way.
class InterruptGuard {
  public:
    InterruptGuard() {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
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

// One progress line on stderr, redrawn in place; only on a terminal.
class ProgressBar {
  public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}

    void Show(size_t row, size_t rows, const std::string& name, int64_t permille) {
        if (!enabled_)
            return;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(permille * kWidth / 1000);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r\033[K[%zu/%zu] [%s] %s %s", row + 1, rows, bar.c_str(),
                     StatusText(permille).c_str(), EscapedText(name).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

  private:
    bool enabled_;
    bool shown_ = false;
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

int RunConvert(const ConvertOptions& options) {
    std::vector<PlannedSource> plan;
    std::string planError;
    if (!PlanSources(options.list, options.sources, options.outputDir, plan, planError)) {
        PrintEscapedLine(stderr, "zovazivi convert: " + planError);
        return 2;
    }

    // Caught from here on: checking finished outputs for --skip-done reads
    // each of them whole, which can take long on an archive.
    g_interrupted.store(false);
    InterruptGuard interruptGuard;

    // The jobs, probed as the file list probes a file it adds.
    std::vector<ConvertJob> jobs(plan.size());
    std::vector<std::string> sizeTexts(jobs.size());
    std::vector<std::string> skipReasons(jobs.size());  // why it is not converted
    std::vector<bool> skipped(jobs.size(), false);
    BesideFileFinder finder;  // each source folder listed once at most
    // Sources that --tree cannot place fail alone, without a job.
    std::vector<bool> refused(jobs.size(), false);
    for (size_t i = 0; i < jobs.size(); ++i) {
        ConvertJob& job = jobs[i];
        // Paths are bytes: carried through the wide job records unchanged.
        job.dataPath = PathFromBytes(plan[i].path);
        const BesideFile index = finder.IndexOf(job.dataPath);
        job.indexPath = index.path;
        if (index.Ambiguous())
            ReportIndexClash(job.dataPath, index);
        job.sequence = plan[i].sequence;
        refused[i] = !plan[i].refusal.empty();
    }

    // A source given twice (another spelling, a link) is converted once, for
    // the whole run: its repeats tell that conversion's outcome.
    std::vector<std::vector<size_t>> repeats(jobs.size());  // per job, the rows repeating it
    std::vector<bool> isRepeat(jobs.size(), false);
    {
        std::vector<PlanEntry> entries;
        entries.reserve(jobs.size());
        // A source that --tree cannot place fails alone and claims nothing.
        for (size_t i = 0; i < jobs.size(); ++i)
            entries.push_back({jobs[i].dataPath, PathFromBytes(plan[i].outputDir),
                               refused[i] ? std::nullopt : IdentityOf(plan[i].path), false});
        const std::vector<PlannedJob> verdicts = PlanBatch(entries);
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (verdicts[i].verdict != JobVerdict::SameFile)
                continue;
            repeats[verdicts[i].earlier].push_back(i);
            isRepeat[i] = true;
            skipped[i] = true;
            skipReasons[i] = "same file as " + plan[verdicts[i].earlier].path;
        }
    }

    for (size_t i = 0; i < jobs.size(); ++i) {
        ConvertJob& job = jobs[i];
        if (g_interrupted.load())
            break;  // no file starts; it is reported as cancelled
        if (ProbeSourceFile(job))
            sizeTexts[i] = SizeText(job.width, job.height);
        if (options.list.skipDone && !isRepeat[i] && !refused[i]) {
            skipReasons[i] = FinishedOutputReason(job, plan[i].outputDir);
            skipped[i] = !skipReasons[i].empty();
        }
    }

    // The engine writes into one folder per batch: one batch per output folder.
    std::vector<bool> noJob(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i)
        noJob[i] = skipped[i] || refused[i];
    const std::vector<std::vector<size_t>> batches = GroupByOutputFolder(plan, noJob);
    // Device and inode of every source's files (skipped ones too), taken once
    // for all batches: no output of one batch may replace a source that
    // another converts, before or after it. A batch's own sources are in the
    // list too, which changes nothing for it.
    std::vector<std::pair<uint64_t, uint64_t>> sourceFiles;
    for (const ConvertJob& job : jobs) {
        for (const std::wstring* path : {&job.dataPath, &job.indexPath}) {
            struct stat st {};
            if (stat(PathToBytes(*path).c_str(), &st) == 0)
                sourceFiles.emplace_back(st.st_dev, st.st_ino);
        }
    }
    std::sort(sourceFiles.begin(), sourceFiles.end());

    MessageQueue queue;

    const std::unique_ptr<ConvertOutput> output = MakeConvertOutput(options.json);
    ProgressBar progress(output->ShowsProgress() && isatty(STDERR_FILENO) != 0);
    std::vector<bool> reported(jobs.size(), false);
    std::vector<FileStats> outcomes(jobs.size());
    bool cancelled = false;

    std::function<void(size_t, int64_t)> report = [&](size_t row, int64_t status) {
        const bool skip = skipped[row] && status != 0;
        const std::string text = skip          ? std::string("skipped")
                                 : status == 0 ? std::string("cancelled")
                                               : StatusText(status);
        const std::string reason = ReasonText(outcomes[row].reason);
        progress.Clear();
        output->File({jobs[row], plan[row].outputDir, sizeTexts[row], status, text, outcomes[row],
                      skip ? &skipReasons[row] : nullptr, reason});
        std::fflush(stdout);
        reported[row] = true;
        for (const std::string& file : outcomes[row].refused)
            std::fprintf(stderr, "zovazivi convert: left alone: %s\n", EscapedText(file).c_str());
        // Its repeats follow it, with its outcome.
        for (const size_t repeat : repeats[row]) {
            outcomes[repeat].status = outcomes[row].status;
            report(repeat, outcomes[row].status);
        }
    };

    for (size_t row = 0; row < jobs.size(); ++row) {
        if (skipped[row] && !isRepeat[row]) {
            outcomes[row].status = STATUS_DONE;
            report(row, STATUS_DONE);
        } else if (refused[row] && !isRepeat[row]) {
            // Its output has no place: as when the output pair cannot be created.
            outcomes[row].status = STATUS_OUTPUT_CREATE_FAILED;
            outcomes[row].reason = {
                StatusText(STATUS_OUTPUT_CREATE_FAILED) + "：源文件不在 --tree 指定的根文件夹之下",
                plan[row].refusal};
            report(row, STATUS_OUTPUT_CREATE_FAILED);
        }
    }

    for (const std::vector<size_t>& batch : batches) {
        if (g_interrupted.load()) {
            cancelled = true;
            break;
        }
        MakeFoldersBelow(options.outputDir, plan[batch.front()].outputDir);
        ConvertEngine engine;
        engine.m_outputDir = PathFromBytes(plan[batch.front()].outputDir);
        engine.m_hWndNotify = &queue;
        engine.m_threads = options.threads;
        for (size_t i = 0; i < batch.size(); ++i) {
            jobs[batch[i]].row = static_cast<int32_t>(i);
            engine.m_jobs.push_back(&jobs[batch[i]]);
        }
        engine.m_otherSourceFiles = &sourceFiles;
        if (!engine.StartBatch()) {
            std::fprintf(stderr, "zovazivi convert: cannot start the conversion thread\n");
            return 1;
        }
        for (;;) {
            if (g_interrupted.load() && !engine.m_cancel.load()) {
                // As closing the window: the file under way ends at its next
                // frame and no later file starts.
                engine.m_cancel.store(true);
                cancelled = true;
            }
            const std::optional<MessageQueue::Message> m =
                queue.Next(std::chrono::milliseconds(50));
            if (!m)
                continue;
            if (m->message == WM_CONVERT_FINISHED)
                break;
            const auto local = static_cast<size_t>(m->wParam);
            if (local >= batch.size())
                continue;
            const size_t row = batch[local];
            if (IsStatusCode(m->lParam)) {
                outcomes[row] = engine.Stats(static_cast<int32_t>(local));
                report(row, m->lParam);
            } else {
                progress.Show(row, jobs.size(), PathToBytes(BaseNameOf(jobs[row].dataPath)),
                              m->lParam);
            }
        }
        engine.CancelAndJoin();
        for (const std::string& file : engine.Refused())
            std::fprintf(stderr, "zovazivi convert: left alone: %s\n", EscapedText(file).c_str());
    }
    progress.Clear();

    // Files that a cancel left without an outcome (their repeats with them).
    for (size_t row = 0; row < jobs.size(); ++row) {
        if (!reported[row] && !isRepeat[row])
            report(row, 0);
    }

    size_t done = 0;
    size_t kept = 0;
    size_t notFinished = 0;  // cancelled under way or never started
    FileStats total;
    for (size_t row = 0; row < jobs.size(); ++row) {
        const FileStats& stats = outcomes[row];
        if (skipped[row] && stats.status != 0)
            ++kept;
        else if (stats.status == STATUS_DONE)
            ++done;
        else if (stats.status == 0)
            ++notFinished;
        total.frames.Add(stats.frames);
    }
    const size_t failed = jobs.size() - done - kept - notFinished;
    output->Summary(SummaryLine(cancelled, kept, done, failed, notFinished, total));
    if (cancelled)
        return 130;  // as the shell reports a command ended by Ctrl-C
    if (failed != 0)
        return 1;
    // Every file converted, but frames were lost or need a look.
    return total.frames.NeedALook() ? 3 : 0;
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
