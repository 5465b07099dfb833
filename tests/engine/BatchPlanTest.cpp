// Which jobs of a batch repeat a source or share an output pair.
#include "engine/BatchPlan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/PathText.h"
#include "support/ScratchDir.h"

namespace {

using V = JobVerdict;

// Builds a plan entry whose source identity is absent when inode is 0, so that entry has no
// identity to match on; otherwise every identity shares the first value 1 and entries differ only
// by inode.
PlanEntry Entry(const wchar_t* dataPath, uint64_t inode, bool foldsCase = false,
                const wchar_t* outputDir = L"/out") {
    std::optional<FileIdentity> source;
    if (inode != 0)
        source = FileIdentity{1, inode};
    return {dataPath, outputDir, source, foldsCase};
}

// Precondition: earlier must be at least as long as verdicts. Its value is checked only for rows
// that are not Convert, so a Convert row's slot is a placeholder.
void ExpectPlan(const std::vector<PlanEntry>& entries, const std::vector<JobVerdict>& verdicts,
                const std::vector<size_t>& earlier) {
    const std::vector<PlannedJob> plan = PlanBatch(entries);
    // Stops the test on a size mismatch before the loop can index past the end of the expected
    // vectors.
    ASSERT_EQ(plan.size(), verdicts.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].verdict, verdicts[i]) << i;
        // Only SameFile and Clash rows point back to an earlier job, so earlier is compared for
        // those alone.
        if (plan[i].verdict != JobVerdict::Convert) {
            EXPECT_EQ(plan[i].earlier, earlier[i]) << i;
        }
    }
}

// Each case lists entries in batch order; a verdict depends only on the entries before it.
TEST(BatchPlanTest, VerdictsInBatchOrder) {
    struct Case {
        const char* name;
        std::vector<PlanEntry> entries;
        std::vector<JobVerdict> verdicts;
        std::vector<size_t> earlier;
    };
    const Case cases[] = {
        {"distinct",
         {Entry(L"/a/x.zova", 1), Entry(L"/a/y.zova", 2)},
         {V::Convert, V::Convert},
         {0, 0}},
        {"same base name",
         {Entry(L"/a/run.zova", 1), Entry(L"/b/run.zova", 2)},
         {V::Convert, V::Clash},
         {0, 0}},
        {"same base name, other extension",
         {Entry(L"/a/x.zova", 1), Entry(L"/c/x.ZOVA", 2)},
         {V::Convert, V::Clash},
         {0, 0}},
        {"same file, other name",
         {Entry(L"/a/x.zova", 1), Entry(L"/a/link.zova", 1)},
         {V::Convert, V::SameFile},
         {0, 0}},
        // A repeat of a clashing job repeats it; the pair stays the first's.
        {"repeat of a clash",
         {Entry(L"/a/run.zova", 1), Entry(L"/b/run.zova", 2), Entry(L"/b//run.zova", 2)},
         {V::Convert, V::Clash, V::SameFile},
         {0, 0, 1}},
        {"case differs, case kept",
         {Entry(L"/a/R.zova", 1), Entry(L"/a/r.zova", 2)},
         {V::Convert, V::Convert},
         {0, 0}},
        {"case differs, case folded",
         {Entry(L"/a/R.zova", 1, true), Entry(L"/a/r.zova", 2, true)},
         {V::Convert, V::Clash},
         {0, 0}},
        {"other output folders",
         {Entry(L"/a/run.zova", 1, false, L"/o1"), Entry(L"/b/run.zova", 2, false, L"/o2")},
         {V::Convert, V::Convert},
         {0, 0}},
        // A source that cannot be looked up fails on its own and claims nothing.
        {"unknown first",
         {Entry(L"/a/run.zova", 0), Entry(L"/b/run.zova", 2)},
         {V::Convert, V::Convert},
         {0, 0}},
        {"empty", {}, {}, {}},
    };
    // SCOPED_TRACE tags every failure inside ExpectPlan with the case name, since the cases share
    // one test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPlan(c.entries, c.verdicts, c.earlier);
    }
}

// Real files, named in the ways a list can come to hold one file twice.
TEST(BatchPlanTest, RealFilesByDeviceAndInode) {
    // Builds a/x.zova, b/x.zova and a/y.zova, each holding its own relative name as its bytes,
    // plus a link to a/x.zova and a link to folder a.
    ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    for (const char* folder : {"a", "b"})
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    for (const char* name : {"a/x.zova", "b/x.zova", "a/y.zova"})
        std::ofstream(dir / name) << name;
    ASSERT_EQ(::symlink((dir / "a/x.zova").c_str(), (dir / "a/link.zova").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "linked").c_str()), 0);
    // x is the first spelling of a/x.zova; the other spellings in the cases must resolve to its
    // identity and become SameFile with earlier 0.
    const std::string x = dir / "a/x.zova";
    const struct {
        const char* what;
        std::vector<std::string> paths;
        std::vector<JobVerdict> verdicts;
        std::vector<size_t> earlier;
    } cases[] = {
        {"a doubled separator", {x, dir / "a//x.zova"}, {V::Convert, V::SameFile}, {0, 0}},
        {"a dot folder", {x, dir / "a/./x.zova"}, {V::Convert, V::SameFile}, {0, 0}},
        {"a symbolic link to the file",
         {x, dir / "a/link.zova"},
         {V::Convert, V::SameFile},
         {0, 0}},
        {"a symbolic link to the folder",
         {x, dir / "linked/x.zova"},
         {V::Convert, V::SameFile},
         {0, 0}},
        {"three of one base name, one missing",
         {dir / "a/y.zova", x, dir / "b/x.zova", dir / "gone/x.zova"},
         {V::Convert, V::Convert, V::Clash, V::Convert},
         {0, 0, 1, 0}},
        {"a repeat after another file",
         {x, dir / "a/y.zova", dir / "a//x.zova", x},
         {V::Convert, V::Convert, V::SameFile, V::SameFile},
         {0, 0, 0, 0}},
    };
    // For "three of one base name", gone/x.zova has no identity, so it converts despite sharing a
    // base name, while b/x.zova clashes with row 1, the first x.zova.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PlanEntry> entries;
        for (const std::string& path : c.paths)
            entries.push_back({PathFromBytes(path), PathFromBytes(dir / "out"), IdentityOf(path)});
        ExpectPlan(entries, c.verdicts, c.earlier);
    }
}

// FolderFoldsCase must report false both for a folder that keeps case and for a folder that does
// not exist.
TEST(BatchPlanTest, CaseFoldingIsProbedAndLeavesNothing) {
    ScratchDir dir;
    EXPECT_FALSE(FolderFoldsCase(dir.Path()));  // the test machine's folders keep case
    // The probe must remove whatever it creates, leaving the scratch folder empty.
    EXPECT_TRUE(dir.Names().empty());
    EXPECT_FALSE(FolderFoldsCase(dir / "missing"));
}

}  // namespace
