// The writer under write faults: a full disk (ENOSPC) and failing fsync or
// rename, injected with strace into a helper that writes one pair. Final must
// return 0, nothing new may appear under the final names, and an earlier
// pair of that name must survive byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "components/OutputWriter.h"
#include "components/ZiviFile.h"
#include "support/ByteFiles.h"
#include "support/CaseName.h"
#include "support/ScratchDir.h"

namespace {

bool StraceWorks() {
    static const bool works = std::system(
                                  "strace -f -o /dev/null -e inject=fsync:error=EIO:when=1 true "
                                  ">/dev/null 2>&1") == 0;
    return works;
}

// The call a line of `strace -f -o` names: "PID  name(args) = result", the
// PID padded to a width. Empty for lines that name no call of their own
// (exits, signals, resumed calls).
std::string TracedCall(const std::string& line) {
    const size_t start = line.find_first_not_of(' ', line.find(' '));
    if (start == std::string::npos)
        return {};
    const size_t paren = line.find('(', start);
    if (paren == std::string::npos || line.compare(start, 3, "+++") == 0 ||
        line.compare(start, 3, "---") == 0 || line.compare(start, 3, "<..") == 0)
        return {};
    return line.substr(start, paren - start);
}

// Runs the helper on the pair `name`, with `inject` as strace's
// -e inject=... when not empty. -1 when it was killed. `err` receives what
// it printed on stderr: the failure and the refused files.
int RunHelper(const ScratchDir& dir, const std::string& inject, int images, size_t imageSize,
              const std::string& name = "out", const std::string& trace = "/dev/null",
              std::string* err = nullptr) {
    static const ScratchDir logs;
    std::string command = "exec ";  // no shell left to tell of a kill
    if (!inject.empty() || trace != "/dev/null")
        command +=
            "strace -f -o '" + trace + "' " + (inject.empty() ? "" : "-e inject=" + inject) + " ";
    command += std::string(WRITER_HELPER) + " '" + dir / (name + ".zivi") + "' '" +
               dir / (name + ".dex") + "' " + std::to_string(images) + " " +
               std::to_string(imageSize) + " 2>'" + logs / "err" + "'";
    const int status = std::system(command.c_str());
    if (err != nullptr) {
        const Bytes text = ReadBytes(logs / "err");
        err->assign(text.begin(), text.end());
    }
    return WIFEXITED(status) && WEXITSTATUS(status) < 128 ? WEXITSTATUS(status) : -1;
}

struct Fault {
    const char* name;
    const char* inject;
    int images;
    size_t imageSize;
    int exitCode;  // 10 + Final (+2 when a save failed)
    // The system's words the failure is told in (none where the failing
    // call is every later write, the report's own among them).
    const char* reason;
    bool overEarlierOnly = false;  // the call is made only when a pair stands
};

// Small images: all data reaches the disk in Final (write 1 the index
// entries, write 2 the data file, pwrite64 1 the index header, 2 the commit
// record; fsync 1 the data file, 2 the index, 3 the record, 4 the folder
// after the renames). Renames: renameat2 1 and 2 set the earlier index and
// data aside (over an earlier pair), renameat 1 and 2 move the new data file
// and index in. Large images: the writes happen during the saves.
const Fault kFaults[] = {
    {"full disk on the index", "write:error=ENOSPC:when=1", 3, 1000, 10, "No space left on device"},
    {"full disk on the data file", "write:error=ENOSPC:when=2", 3, 1000, 10,
     "No space left on device"},
    {"full disk on the index header", "pwrite64:error=ENOSPC:when=1", 3, 1000, 10,
     "No space left on device"},
    {"full disk during a save", "write:error=ENOSPC:when=2", 4, 3 << 20, 12,
     "No space left on device"},
    {"short disk during a save", "write:error=EDQUOT:when=3+", 4, 3 << 20, 12, nullptr},
    {"failing fsync of the data file", "fsync:error=EIO:when=1", 3, 1000, 10, "Input/output error"},
    {"failing fsync of the index", "fsync:error=EIO:when=2", 3, 1000, 10, "Input/output error"},
    {"failing fsync of the commit record", "fsync:error=EIO:when=3", 3, 1000, 10,
     "Input/output error"},
    {"failing fsync of the folder", "fsync:error=EIO:when=4", 3, 1000, 10, "Input/output error"},
    {"full disk on the commit record", "pwrite64:error=ENOSPC:when=2", 3, 1000, 10,
     "No space left on device"},
    {"failing rename of the new data", "renameat:error=EIO:when=1", 3, 1000, 10,
     "Input/output error"},
    {"failing rename of the new index", "renameat:error=EIO:when=2", 3, 1000, 10,
     "Input/output error"},
    {"failing set-aside of the earlier index", "renameat2:error=EIO:when=1", 3, 1000, 10,
     "Input/output error", true},
    {"failing set-aside of the earlier data", "renameat2:error=EIO:when=2", 3, 1000, 10,
     "Input/output error", true},
    // The data file's writeback is started every 8 MiB; its error must not
    // be lost on the way to the fsync.
    {"failing early writeback", "sync_file_range:error=EIO:when=1", 4, 3 << 20, 12,
     "Input/output error"},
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
        if (fault.overEarlierOnly && !earlier)
            continue;
        ScratchDir dir;
        Bytes oldData;
        Bytes oldIndex;
        if (earlier) {
            ASSERT_EQ(RunHelper(dir, "", 2, 500), 11);
            oldData = ReadBytes(dir / "out.zivi");
            oldIndex = ReadBytes(dir / "out.dex");
        }
        std::string err;
        EXPECT_EQ(
            RunHelper(dir, fault.inject, fault.images, fault.imageSize, "out", "/dev/null", &err),
            fault.exitCode)
            << (earlier ? "over an earlier pair" : "in an empty folder");
        // The failure names the folder or a file in it, and the system's error.
        if (fault.reason != nullptr) {
            EXPECT_EQ(err.find("failure: "), 0u) << err;
            EXPECT_NE(err.find(dir.Path()), std::string::npos) << err;
            EXPECT_NE(err.find(fault.reason), std::string::npos) << err;
        }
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

// A signal that interrupts a call is no failure: every other write, pwrite,
// fsync and lock call fails with EINTR (each is made again), and the pair is
// committed whole. The lock calls are counted from the third, the first two
// being those of the sweep's listing inside the C library.
TEST(WriteFaultHelperTest, InterruptedCallsAreMadeAgain) {
    if (!StraceWorks())
        GTEST_SKIP() << "strace cannot inject faults here (not installed or no ptrace)";
    ScratchDir dir;
    const ScratchDir logs;
    const std::string trace = logs / "trace";
    ASSERT_EQ(RunHelper(dir,
                        "write,pwrite64,fsync:error=EINTR:when=1+2 "
                        "-e inject=fcntl:error=EINTR:when=3+2",
                        4, 3 << 20, "out", trace),
              11);
    ZiviContents contents;
    std::string error;
    ASSERT_TRUE(ReadZiviPair(dir / "out.zivi", dir / "out.dex", contents, error)) << error;
    EXPECT_EQ(contents.images.size(), 4u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.dex", "out.zivi"}));
    // Each kind of call was interrupted at least once.
    std::ifstream lines(trace);
    std::map<std::string, int> interrupted;
    for (std::string line; std::getline(lines, line);)
        if (line.find("= -1 EINTR") != std::string::npos)
            ++interrupted[TracedCall(line)];
    for (const char* call : {"write", "pwrite64", "fsync", "fcntl"})
        EXPECT_GT(interrupted[call], 0) << call << " was never interrupted";
}

// A kill at any system call of a writer, over an earlier pair: the next
// writer in the folder (of another pair, or of the same one) leaves every
// pair whole, the earlier one or the new one, and removes what the killed
// one left behind.
TEST(CommitKillTest, AKillAtAnyCallLeavesWholePairsAfterTheNextRun) {
    ASSERT_TRUE(StraceWorks()) << "strace cannot inject here; this test needs it";
    struct Pair {
        Bytes data, index;
        bool operator==(const Pair&) const = default;
    };
    const auto read = [](const ScratchDir& d, const std::string& name) {
        return Pair{ReadBytes(d / (name + ".zivi")), ReadBytes(d / (name + ".dex"))};
    };
    // The three pairs: the earlier one, the killed run's, the next run's.
    ScratchDir reference;
    ASSERT_EQ(RunHelper(reference, "", 2, 500, "earlier"), 11);
    ASSERT_EQ(RunHelper(reference, "", 3, 1000, "killed"), 11);
    ASSERT_EQ(RunHelper(reference, "", 1, 700, "next"), 11);
    const Pair earlier = read(reference, "earlier");
    const Pair killed = read(reference, "killed");
    const Pair next = read(reference, "next");

    // Every system call of the run to be killed, in order.
    ScratchDir traced;
    ASSERT_EQ(RunHelper(traced, "", 2, 500), 11);
    ASSERT_EQ(RunHelper(traced, "", 3, 1000, "out", traced / "trace"), 11);
    std::vector<std::string> calls;
    {
        std::ifstream trace(traced / "trace");
        std::string line;
        while (std::getline(trace, line))
            if (std::string call = TracedCall(line); !call.empty())
                calls.push_back(std::move(call));
    }
    ASSERT_GT(calls.size(), 20u);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "renameat"), calls.end());

    std::map<std::string, int> seen;
    for (size_t k = 0; k < calls.size(); ++k) {
        const std::string& call = calls[k];
        const int n = ++seen[call];
        if (call == "execve")
            continue;  // strace does not stop the program it starts there
        const std::string inject = call + ":signal=SIGKILL:when=" + std::to_string(n);
        SCOPED_TRACE("killed at call " + std::to_string(k) + ", " + inject);
        ScratchDir dir;
        ASSERT_EQ(RunHelper(dir, "", 2, 500), 11);
        EXPECT_EQ(RunHelper(dir, inject, 3, 1000), -1);
        // Even before the next run, an index under its final name stands
        // beside its own data file.
        if (Exists(dir / "out.dex")) {
            const Pair now = read(dir, "out");
            EXPECT_TRUE(now == earlier || now == killed) << "a torn pair right after the kill";
        }
        // The next run: every other one writes the same pair again.
        const bool samePair = k % 2 == 1;
        ASSERT_EQ(RunHelper(dir, "", 1, 700, samePair ? "out" : "next"), 11);

        const Pair out = read(dir, "out");
        if (samePair) {
            EXPECT_TRUE(out == next);
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.dex", "out.zivi"}));
        } else {
            EXPECT_TRUE(out == earlier || out == killed) << "a torn pair";
            EXPECT_TRUE(read(dir, "next") == next);
            EXPECT_EQ(dir.Names(),
                      (std::vector<std::string>{"next.dex", "next.zivi", "out.dex", "out.zivi"}));
        }
        ZiviContents contents;
        std::string error;
        EXPECT_TRUE(ReadZiviPair(dir / "out.zivi", dir / "out.dex", contents, error)) << error;
    }
}

// A power loss can leave the commit record on the disk without all of the
// new files it names (the record is written before they are synced). Made
// here by a kill at the first fsync and a cut in the new data file: the next
// run must keep the earlier pair and clear the rest away.
TEST(CommitKillTest, ARecordOfNewFilesThatAreNotWholeIsDropped) {
    ASSERT_TRUE(StraceWorks()) << "strace cannot inject here; this test needs it";
    ScratchDir dir;
    ASSERT_EQ(RunHelper(dir, "", 2, 500), 11);
    const Bytes data = ReadBytes(dir / "out.zivi");
    const Bytes index = ReadBytes(dir / "out.dex");
    ASSERT_EQ(RunHelper(dir, "fsync:signal=SIGKILL:when=1", 3, 1000), -1);
    std::string newData;
    for (const std::string& name : dir.Names()) {
        if (name.rfind(".out.zivi.", 0) == 0)
            newData = name;
    }
    ASSERT_FALSE(newData.empty()) << ::testing::PrintToString(dir.Names());
    ASSERT_EQ(::truncate((dir / newData).c_str(), 1000), 0);

    ASSERT_EQ(RunHelper(dir, "", 1, 700, "next"), 11);
    EXPECT_EQ(ReadBytes(dir / "out.zivi"), data);
    EXPECT_EQ(ReadBytes(dir / "out.dex"), index);
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"next.dex", "next.zivi", "out.dex", "out.zivi"}));
}

}  // namespace
