// Which jobs of a batch are the same file, and which write one output pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/BatchPlan.h"
#include "engine/PathText.h"
#include "support/ScratchDir.h"

namespace {

constexpr size_t kNone = kNoJob;

// The plan of the listed paths (bytes), each with the identity its file
// really has (none for a path that names nothing).
BatchPlan PlanOf(const std::vector<std::string>& paths, const std::string& outputDir) {
    std::vector<std::wstring> wide;
    for (const std::string& path : paths)
        wide.push_back(PathFromBytes(path));
    std::vector<PlannedJob> jobs;
    for (size_t i = 0; i < paths.size(); ++i)
        jobs.push_back({wide[i], IdentityOf(paths[i])});
    return PlanBatch(jobs, PathFromBytes(outputDir));
}

// Real files, named in the ways a list can come to hold one file twice.
TEST(BatchPlanTest, SameFileByDeviceAndInodeAndSharedPairByBaseName) {
    ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    for (const char* folder : {"a", "b"})
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    for (const char* name : {"a/x.zova", "b/x.zova", "a/y.zova"})
        std::ofstream(dir / name) << name;
    ASSERT_EQ(::symlink((dir / "a/x.zova").c_str(), (dir / "a/link.zova").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "linked").c_str()), 0);
    const std::string x = dir / "a/x.zova";

    const struct {
        const char* what;
        std::vector<std::string> paths;
        std::vector<size_t> sameFileAs;
        std::vector<size_t> sharesOutputWith;
    } cases[] = {
        {"different files", {x, dir / "a/y.zova"}, {kNone, kNone}, {kNone, kNone}},
        {"one base name in two folders", {x, dir / "b/x.zova"}, {kNone, kNone}, {1, 0}},
        {"a doubled separator", {x, dir / "a//x.zova"}, {kNone, 0}, {1, 0}},
        {"a dot folder", {x, dir / "a/./x.zova"}, {kNone, 0}, {1, 0}},
        {"a symbolic link to the file", {x, dir / "a/link.zova"}, {kNone, 0}, {kNone, kNone}},
        {"a symbolic link to the folder", {x, dir / "linked/x.zova"}, {kNone, 0}, {1, 0}},
        {"three of one base name, one missing",
         {dir / "a/y.zova", x, dir / "b/x.zova", dir / "gone/x.zova"},
         {kNone, kNone, kNone, kNone},
         {kNone, 2, 1, 1}},
        {"a repeat after another file",
         {x, dir / "a/y.zova", dir / "a//x.zova", x},
         {kNone, kNone, 0, 0},
         {2, kNone, 0, 0}},
    };
    for (const auto& c : cases) {
        const BatchPlan plan = PlanOf(c.paths, dir / "out");
        EXPECT_EQ(plan.sameFileAs, c.sameFileAs) << c.what;
        EXPECT_EQ(plan.sharesOutputWith, c.sharesOutputWith) << c.what;
    }
}

TEST(BatchPlanTest, OnlyTheFirstOfASharedPairWritesIt) {
    const std::vector<PlannedJob> jobs = {{L"/a/x.zova", std::nullopt},
                                          {L"/b/x.zova", std::nullopt},
                                          {L"/a/y.zova", std::nullopt},
                                          {L"/c/x.zova", std::nullopt},
                                          {L"/c/x.ZOVA", std::nullopt}};
    const BatchPlan plan = PlanBatch(jobs, L"/out");
    std::vector<bool> writes;
    for (size_t i = 0; i < jobs.size(); ++i)
        writes.push_back(plan.WritesOutput(i));
    // x.ZOVA has the base name x as well.
    EXPECT_EQ(writes, std::vector<bool>({true, false, true, false, false}));
    EXPECT_EQ(PlanBatch({}, L"/out").sameFileAs.size(), 0u);
}

}  // namespace
