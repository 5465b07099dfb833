// zovazivi sample: the demo set, converted by the built binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/ConvertJob.h"
#include "support/CommandTest.h"

namespace {

using namespace zovazivi_test;
using SampleCommandTest = CommandTest;

TEST_F(SampleCommandTest, SampleSetConvertsCompletely) {
    const fs::path samples = root_ / "samples";
    const Result sample = Zovazivi({"sample", "-o", samples.string()});
    ASSERT_EQ(sample.exitCode, 0) << sample.err;
    std::vector<std::string> args = {"convert", "--json", "-o", (root_ / "out").string()};
    for (const SampleSource& source : DemoSources())
        args.push_back((samples / (source.name + ".zova")).string());
    const Result run = Zovazivi(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    int64_t frames = 0;
    for (const std::string& line : Lines(run.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["status"], STATUS_DONE);
        frames += j["frames_saved"].get<int64_t>();
    }
    EXPECT_GE(frames, 200);
}

}  // namespace
