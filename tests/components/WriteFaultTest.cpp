// The writer under write faults: a full disk (ENOSPC) and failing fsync or
// rename, injected with strace into a helper that writes one pair. Final must
// return 0, nothing new may appear under the final names, and an earlier
// pair of that name must survive byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "FormatTestUtil.h"
#include "components/OutputWriter.h"
#include "components/ZiviFile.h"

namespace {

bool StraceWorks() {
    static const bool works = std::system(
                                  "strace -f -o /dev/null -e inject=fsync:error=EIO:when=1 true "
                                  ">/dev/null 2>&1") == 0;
    return works;
}

// Runs the helper, with `inject` as strace's -e inject=... when not empty.
int RunHelper(const ScratchDir& dir, const std::string& inject, int images, size_t imageSize) {
    std::string command;
    if (!inject.empty())
        command += "strace -f -o /dev/null -e inject=" + inject + " ";
    command += std::string(WRITE_FAULT_HELPER) + " '" + dir / "out.zivi" + "' '" + dir / "out.dex" +
               "' " + std::to_string(images) + " " + std::to_string(imageSize);
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fault {
    const char* name;
    const char* inject;
    int images;
    size_t imageSize;
    int exitCode;  // 10 + Final (+2 when a save failed)
};

// Small images: all data reaches the disk in Final (write 1 the data file,
// write 2 the index entries, pwrite64 the index header; fsync 1 the data
// file, 2 the index, 3 the folder; rename 1 the data file, 2 the index).
// Large images: the writes happen during the saves.
const Fault kFaults[] = {
    {"full disk on the data file", "write:error=ENOSPC:when=1", 3, 1000, 10},
    {"full disk on the index", "write:error=ENOSPC:when=2", 3, 1000, 10},
    {"full disk on the index header", "pwrite64:error=ENOSPC:when=1", 3, 1000, 10},
    {"full disk during a save", "write:error=ENOSPC:when=2", 4, 3 << 20, 12},
    {"short disk during a save", "write:error=EDQUOT:when=3+", 4, 3 << 20, 12},
    {"failing fsync of the data file", "fsync:error=EIO:when=1", 3, 1000, 10},
    {"failing fsync of the index", "fsync:error=EIO:when=2", 3, 1000, 10},
    {"failing fsync of the folder", "fsync:error=EIO:when=3", 3, 1000, 10},
    {"failing rename of the index", "rename:error=EIO:when=2", 3, 1000, 10},
    // The data file's writeback is started every 8 MiB; its error must not
    // be lost on the way to the fsync.
    {"failing early writeback", "sync_file_range:error=EIO:when=1", 4, 3 << 20, 12},
};

// Shows the case by its name in test output.
void PrintTo(const Fault& c, std::ostream* os) {
    *os << c.name;
}

class WriteFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(WriteFaultTest, FinalFailsAndTheEarlierPairSurvives) {
    if (!StraceWorks())
        GTEST_SKIP() << "strace cannot inject faults here (not installed or no ptrace)";
    const Fault& fault = GetParam();
    for (const bool earlier : {false, true}) {
        ScratchDir dir;
        Bytes oldData;
        Bytes oldIndex;
        if (earlier) {
            ASSERT_EQ(RunHelper(dir, "", 2, 500), 11);
            oldData = ReadBytes(dir / "out.zivi");
            oldIndex = ReadBytes(dir / "out.dex");
        }
        EXPECT_EQ(RunHelper(dir, fault.inject, fault.images, fault.imageSize), fault.exitCode)
            << (earlier ? "over an earlier pair" : "in an empty folder");
        if (earlier) {
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.dex", "out.zivi"}));
            EXPECT_EQ(ReadBytes(dir / "out.zivi"), oldData);
            EXPECT_EQ(ReadBytes(dir / "out.dex"), oldIndex);
        } else {
            EXPECT_TRUE(dir.Names().empty()) << "left: " << ::testing::PrintToString(dir.Names());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WriteFaultTest, ::testing::ValuesIn(kFaults), CaseName<Fault>);

TEST(WriteFaultHelperTest, WritesAGoodPairWithoutFaults) {
    ScratchDir dir;
    ASSERT_EQ(RunHelper(dir, "", 4, 3 << 20), 11);
    ZiviContents contents;
    std::string error;
    ASSERT_TRUE(ReadZiviPair(dir / "out.zivi", dir / "out.dex", contents, error)) << error;
    EXPECT_EQ(contents.images.size(), 4u);
}

// Early writeback is only a hint: a file system without it still gets its
// pair, synced by Final.
TEST(WriteFaultHelperTest, WritesAGoodPairWithoutEarlyWriteback) {
    if (!StraceWorks())
        GTEST_SKIP() << "strace cannot inject faults here (not installed or no ptrace)";
    ScratchDir dir;
    ASSERT_EQ(RunHelper(dir, "sync_file_range:error=EINVAL", 6, 3 << 20), 11);
    ZiviContents contents;
    std::string error;
    ASSERT_TRUE(ReadZiviPair(dir / "out.zivi", dir / "out.dex", contents, error)) << error;
    EXPECT_EQ(contents.images.size(), 6u);
}

}  // namespace
