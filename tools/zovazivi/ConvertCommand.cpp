// zovazivi convert: the dialog's batch from the command line. The same engine,
// jobs and messages; the messages are queued to this (the main) thread and
// printed as they arrive.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/ConvertEngine.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"
#include "tools/zovazivi/Commands.h"

namespace {

struct ConvertOptions {
    std::string outputDir;
    std::vector<std::string> sources;
    bool json = false;
    int threads = 0;  // frame halving threads; 0: one per core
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
                     StatusText(permille).c_str(), name.c_str());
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

std::wstring OutputPath(const std::wstring& outputDir, const ConvertJob& job,
                        const wchar_t* extension) {
    return outputDir + L"/" + BaseNameOf(job.dataPath) + extension;
}

int RunConvert(const ConvertOptions& options) {
    // The jobs, probed as the file list probes a file it adds.
    std::vector<ConvertJob> jobs(options.sources.size());
    std::vector<std::string> sizeTexts(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        ConvertJob& job = jobs[i];
        job.dataPath = Utf8ToWide(options.sources[i]);
        job.indexPath = IndexPathFor(job.dataPath);
        job.sequence = static_cast<int32_t>(i);
        if (ProbeSourceFile(job))
            sizeTexts[i] = SizeText(job.width, job.height);
    }

    MessageQueue queue;
    ConvertEngine engine;
    engine.m_outputDir = Utf8ToWide(options.outputDir);
    engine.m_hWndNotify = &queue;
    engine.m_threads = options.threads;
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].row = static_cast<int32_t>(i);
        engine.m_jobs.push_back(&jobs[i]);
    }

    g_interrupted.store(false);
    InterruptGuard interruptGuard;
    if (!engine.StartBatch()) {
        std::fprintf(stderr, "zovazivi convert: cannot start the conversion thread\n");
        return 1;
    }

    ProgressBar progress(!options.json && isatty(STDERR_FILENO) != 0);
    std::vector<bool> reported(jobs.size(), false);
    bool cancelled = false;

    auto report = [&](size_t row, int64_t status) {
        const ConvertJob& job = jobs[row];
        const FileStats& stats = engine.Stats(static_cast<int32_t>(row));
        const std::string text = status == 0 ? std::string("cancelled") : StatusText(status);
        progress.Clear();
        if (options.json) {
            nlohmann::json outputs = nlohmann::json::array();
            if (status == STATUS_DONE) {
                outputs.push_back(WideToUtf8(OutputPath(engine.m_outputDir, job, L".zivi")));
                outputs.push_back(WideToUtf8(OutputPath(engine.m_outputDir, job, L".dex")));
            }
            const nlohmann::json line = {
                {"sequence", job.sequence},
                {"source", WideToUtf8(job.dataPath)},
                {"index", WideToUtf8(job.indexPath)},
                {"width", job.width},
                {"height", job.height},
                {"size", sizeTexts[row]},
                {"status", status},
                {"text", text},
                {"outputs", outputs},
                {"frames_saved", stats.framesSaved},
                {"frames_skipped", stats.framesSkipped},
                {"frames_full_size", stats.framesFullSize},
                {"frames_damaged", stats.framesDamaged},
            };
            std::printf(
                "%s\n",
                line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            std::printf("%d\t%s\t%s\t%s\t%s\n", job.sequence, sizeTexts[row].c_str(), text.c_str(),
                        WideToUtf8(job.dataPath).c_str(), WideToUtf8(job.indexPath).c_str());
        }
        std::fflush(stdout);
        reported[row] = true;
    };

    for (;;) {
        if (g_interrupted.load() && !engine.m_cancel.load()) {
            // As closing the window: the file under way ends at its next
            // frame and no later file starts.
            engine.m_cancel.store(true);
            cancelled = true;
        }
        const std::optional<MessageQueue::Message> m = queue.Next(std::chrono::milliseconds(50));
        if (!m)
            continue;
        if (m->message == WM_CONVERT_FINISHED)
            break;
        const auto row = static_cast<size_t>(m->wParam);
        if (row >= jobs.size())
            continue;
        if (m->lParam >= STATUS_SOURCE_READ_FAILED) {
            report(row, m->lParam);
        } else {
            progress.Show(row, jobs.size(), WideToUtf8(BaseNameOf(jobs[row].dataPath)), m->lParam);
        }
    }
    engine.CancelAndJoin();
    progress.Clear();

    // Files that a cancel left without an outcome.
    for (size_t row = 0; row < jobs.size(); ++row) {
        if (!reported[row])
            report(row, 0);
    }

    size_t done = 0;
    FileStats total;
    for (size_t row = 0; row < jobs.size(); ++row) {
        const FileStats& stats = engine.Stats(static_cast<int32_t>(row));
        if (stats.status == STATUS_DONE)
            ++done;
        total.framesSaved += stats.framesSaved;
        total.framesSkipped += stats.framesSkipped;
        total.framesFullSize += stats.framesFullSize;
        total.framesDamaged += stats.framesDamaged;
    }
    const size_t failed = jobs.size() - done;
    // The summary goes with the per-file lines, or to stderr beside JSON lines.
    std::FILE* summary = options.json ? stderr : stdout;
    std::fprintf(summary,
                 "%s%zu done, %zu failed; frames saved %llu, skipped %llu, kept at full size "
                 "%llu, damaged %llu\n",
                 cancelled ? "cancelled: " : "", done, failed,
                 static_cast<unsigned long long>(total.framesSaved),
                 static_cast<unsigned long long>(total.framesSkipped),
                 static_cast<unsigned long long>(total.framesFullSize),
                 static_cast<unsigned long long>(total.framesDamaged));
    if (cancelled)
        return 130;  // as the shell reports a command ended by Ctrl-C
    return failed == 0 ? 0 : 1;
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
    command->add_option("sources", options->sources, "ZOVA data files (.zova)")->required();
    command->callback([options, &exitCode] { exitCode = RunConvert(*options); });
}
