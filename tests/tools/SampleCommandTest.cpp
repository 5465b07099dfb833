// zovazivi sample: the demo set, converted by the built binary.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/ConvertJob.h"
#include "support/CommandTest.h"

namespace {

using namespace zovazivi_test;
using SampleCommandTest = CommandTest;

// Every source of the demo set converts, each with exactly the frames it
// has: its range less the numbers it leaves out.
TEST_F(SampleCommandTest, SampleSetConvertsCompletely) {
    const fs::path samples = root_ / "samples";
    const Result sample = Zovazivi({"sample", "-o", samples.string()});
    ASSERT_EQ(sample.exitCode, 0) << sample.err;
    std::vector<std::string> args = {"convert", "--json", "-o", (root_ / "out").string()};
    std::map<std::string, int64_t> expected;  // frames by source path
    for (const SampleSource& source : DemoSources()) {
        const std::string path = (samples / (source.name + ".zova")).string();
        args.push_back(path);
        int64_t frames = 0;
        for (int64_t n = source.firstFrame; n <= source.lastFrame; ++n) {
            if (!source.missing || !source.missing(static_cast<int32_t>(n)))
                ++frames;
        }
        expected[path] = frames;
    }
    const Result run = Zovazivi(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, int64_t> saved;
    for (const std::string& line : Lines(run.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["status"], STATUS_DONE);
        saved[j["source"].get<std::string>()] = j["frames_saved"].get<int64_t>();
    }
    EXPECT_EQ(saved, expected);
    // The three sources of the demo set: 180 frames, 24, and 100 less 23 left out.
    int64_t total = 0;
    for (const auto& [path, frames] : saved)
        total += frames;
    EXPECT_EQ(total, 180 + 24 + 77);
}

}  // namespace
