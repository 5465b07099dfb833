// Replays every stored fuzz input (seeds and any crash found) through the
// fuzz harnesses; under the asan preset the sanitizers judge each run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "ConvertHarness.h"
#include "FuzzHarness.h"

namespace {

// Runs `run` on each stored input of `folder` (with its file name).
void Replay(const std::string& folder,
            const std::function<void(const std::string&, const Bytes&)>& run) {
    const std::filesystem::path dir = std::filesystem::path(FUZZ_CORPUS_DIR) / folder;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        run(entry.path().filename().string(), input);
        ++count;
    }
    EXPECT_GT(count, 0u) << "no inputs in " << dir;
}

void Replay(const std::string& folder, void (*run)(const uint8_t*, size_t)) {
    Replay(folder,
           [run](const std::string&, const Bytes& input) { run(input.data(), input.size()); });
}

TEST(FuzzCorpusTest, ZovaInputsRunCleanly) {
    Replay("zova", RunZovaInput);
}
// The two ZIVI readers agree on every input; the seeds are pairs our writer
// wrote (some resealed, which changes nothing in a sound pair), and every one
// of them checks out.
TEST(FuzzCorpusTest, ZiviInputsRunCleanly) {
    size_t seeds = 0;
    Replay("zivi", [&](const std::string& name, const Bytes& input) {
        const ZiviVerdict verdict = RunZiviInput(input.data(), input.size());
        EXPECT_EQ(verdict.fault, "");
        if (name.starts_with("seed-")) {
            EXPECT_TRUE(verdict.checkedOut);
            ++seeds;
        }
    });
    EXPECT_GT(seeds, 0u);
}
TEST(FuzzCorpusTest, ConvertInputsRunCleanly) {
    Replay("convert", RunConvertInput);
}

}  // namespace
