// Replays every stored fuzz input (seeds and any crash found) through the
// fuzz harnesses; under the asan preset the sanitizers judge each run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ConvertHarness.h"
#include "FuzzHarness.h"

namespace {

void Replay(const std::string& folder, void (*run)(const uint8_t*, size_t)) {
    const std::filesystem::path dir = std::filesystem::path(FUZZ_CORPUS_DIR) / folder;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        run(input.data(), input.size());
        ++count;
    }
    EXPECT_GT(count, 0u) << "no inputs in " << dir;
}

TEST(FuzzCorpusTest, ZovaInputsRunCleanly) {
    Replay("zova", RunZovaInput);
}
TEST(FuzzCorpusTest, ZiviInputsRunCleanly) {
    Replay("zivi", RunZiviInput);
}
TEST(FuzzCorpusTest, ConvertInputsRunCleanly) {
    Replay("convert", RunConvertInput);
}

}  // namespace
