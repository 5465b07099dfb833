// Runs the built zovazivi program (the test's ZOVAZIVI_BIN) for the
// command-line tests: the CommandTest fixture gives each test a folder of its
// own; RunZovazivi runs it from any test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScratchDir.h"
#include "tools/samples/SampleSources.h"

extern char** environ;

namespace zovazivi_test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Result {
    int exitCode = -1;
    std::string out, err;
};

// Starts zovazivi with `args`, its stdout and stderr going to the files
// `stdout` and `stderr` in `captureFolder`.
inline pid_t StartZovazivi(const std::vector<std::string>& args, const fs::path& captureFolder) {
    std::vector<std::string> all = {ZOVAZIVI_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (captureFolder / "stdout").string(),
                      err = (captureFolder / "stderr").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a zovazivi started by StartZovazivi; its exit code (128 + the
// signal when a signal ended it) and what it wrote.
inline Result FinishZovazivi(pid_t pid, const fs::path& captureFolder) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    Result run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(captureFolder / "stdout");
    run.err = ReadText(captureFolder / "stderr");
    return run;
}

// Runs zovazivi with `args` to its end; its output is caught in a folder of
// its own.
inline Result RunZovazivi(const std::vector<std::string>& args) {
    const ScratchDir capture;
    return FinishZovazivi(StartZovazivi(args, capture.Path()), capture.Path());
}

// A test of the zovazivi program, with the folders `src` and `out` in a
// folder of its own.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("zovazivi-cli-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Starts zovazivi with `args`, its stdout and stderr going to files.
    pid_t Start(const std::vector<std::string>& args) { return StartZovazivi(args, root_); }
    Result Finish(pid_t pid) { return FinishZovazivi(pid, root_); }
    Result Zovazivi(const std::vector<std::string>& args) { return Finish(Start(args)); }

    std::string Source(const std::string& name, int width, int32_t last,
                       const fs::path& folder = {}) {
        SampleSource source;
        source.name = name;
        source.width = width;
        source.height = 40;
        source.firstFrame = 0;
        source.lastFrame = last;
        source.pictureCycle = 3;
        const fs::path dir = folder.empty() ? root_ / "src" : folder;
        std::string error;
        EXPECT_GE(WriteSampleSource(dir.string(), source, error), 0) << error;
        return (dir / (name + ".zova")).string();
    }

    fs::path root_;
};

}  // namespace zovazivi_test
