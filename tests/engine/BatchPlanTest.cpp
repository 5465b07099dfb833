// Which jobs of a batch repeat a source or share an output pair.
#include "engine/BatchPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ScratchDir.h"

namespace {

PlanEntry Entry(const wchar_t* dataPath, uint64_t inode, bool foldsCase = false,
                const wchar_t* outputDir = L"/out") {
    return {dataPath, outputDir, {1, inode, inode != 0}, foldsCase};
}

TEST(BatchPlanTest, VerdictsInBatchOrder) {
    struct Case {
        const char* name;
        std::vector<PlanEntry> entries;
        std::vector<JobVerdict> verdicts;
        std::vector<size_t> earlier;
    };
    using V = JobVerdict;
    const Case cases[] = {
        {"distinct",
         {Entry(L"/a/x.zova", 1), Entry(L"/a/y.zova", 2)},
         {V::Convert, V::Convert},
         {0, 0}},
        {"same base name",
         {Entry(L"/a/run.zova", 1), Entry(L"/b/run.zova", 2)},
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
        // A source that cannot be looked at fails on its own and claims nothing.
        {"unknown first",
         {Entry(L"/a/run.zova", 0), Entry(L"/b/run.zova", 2)},
         {V::Convert, V::Convert},
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PlannedJob> plan = PlanBatch(c.entries);
        ASSERT_EQ(plan.size(), c.verdicts.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].verdict, c.verdicts[i]) << i;
            if (plan[i].verdict != JobVerdict::Convert) {
                EXPECT_EQ(plan[i].earlier, c.earlier[i]) << i;
            }
        }
    }
}

TEST(BatchPlanTest, CaseFoldingIsProbedAndLeavesNothing) {
    ScratchDir dir;
    EXPECT_FALSE(FolderFoldsCase(dir.Path()));  // the test machine's folders keep case
    EXPECT_TRUE(dir.Names().empty());
    EXPECT_FALSE(FolderFoldsCase(dir / "missing"));
}

}  // namespace
