// The commit's trust in its folder: which records it reads, which files it
// moves, how long it waits for a lock, and that what it refuses stays as it
// was and is named. Real files in a scratch folder; a forked process holds
// the locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "components/OutputWriter.h"
#include "components/PairCommit.h"
#include "support/ByteFiles.h"
#include "support/CaseName.h"
#include "support/SampleRecords.h"
#include "support/ScratchDir.h"

namespace {

using paircommit::CommitNames;
using paircommit::Decoded;
using paircommit::DecodeRecord;
using paircommit::EncodeRecord;
using paircommit::LegacyPairKey;
using paircommit::PairKey;
using paircommit::RecordName;
using paircommit::TemporaryName;

// The names a converter records for the pair BASE under `key`.
CommitNames NamesOf(const std::string& base, const std::string& key) {
    // For a base such as "run" the final names are "run.zivi" and "run.dex", and each of the four
    // other names comes from TemporaryName with its own final name, the key and a tag. The 0new0
    // tags name the files the commit moves into place and the 0old0 tags name the earlier pair it
    // sets aside, as LeaveCommit uses them below.
    CommitNames n;
    n.dataFinal = base + ".zivi";
    n.indexFinal = base + ".dex";
    n.dataTemp = TemporaryName(n.dataFinal, key, "0new0dat");
    n.indexTemp = TemporaryName(n.indexFinal, key, "0new0dex");
    n.dataBackup = TemporaryName(n.dataFinal, key, "0old0dat");
    n.indexBackup = TemporaryName(n.indexFinal, key, "0old0dex");
    return n;
}

// Each case starts from the names and key of the pair "run", changes them, encodes the record, and
// expects DecodeRecord under the changed key to give `expected`.
struct RecordCase {
    const char* name;
    // Changes the names (and the key the record is found under) of a record
    // of the pair "run".
    std::function<void(CommitNames&, std::string& key)> change;
    Decoded expected;
};

// The kWhole cases are shapes a converter itself records. Each kOutOfShape case breaks one rule: a
// name that leaves the folder, final names that are not one base's .zivi and .dex, a key that does
// not match, a temporary not made by TemporaryName from its own final name, or a name that is
// repeated or missing.
const RecordCase kRecordCases[] = {
    {"as written", [](CommitNames&, std::string&) {}, Decoded::kWhole},
    {"without an earlier pair",
     [](CommitNames& n, std::string&) { n.dataBackup = n.indexBackup = ""; }, Decoded::kWhole},
    {"names in upper case under the folded key",
     [](CommitNames& n, std::string& key) {
         // PairKey folds ASCII letter case, so this key equals the key of "run" (PairKeyTest
         // checks that), while every name in the record keeps its capitals.
         key = PairKey("Run.zivi", "Run.dex");
         n = NamesOf("Run", key);
     },
     Decoded::kWhole},
    {"names in upper case under the key of earlier versions",
     [](CommitNames& n, std::string& key) {
         // For names with capitals LegacyPairKey differs from PairKey, so this case checks that a
         // record found under the earlier key is still taken whole.
         key = LegacyPairKey("Run.zivi", "Run.dex");
         n = NamesOf("Run", key);
     },
     Decoded::kWhole},
    {"names too long for a temporary beside them",
     [](CommitNames& n, std::string& key) {
         // With a 240-byte base the long temporary form does not fit beside the final name, so
         // TemporaryName gives its short form. The decoder takes that form here but refuses it in
         // a later case where the long one fits.
         const std::string base(240, 'b');
         key = PairKey(base + ".zivi", base + ".dex");
         n = NamesOf(base, key);
     },
     Decoded::kWhole},
    {"a temporary in another folder",
     [](CommitNames& n, std::string&) { n.dataTemp = "./../far/" + n.dataTemp; },
     Decoded::kOutOfShape},
    {"a set-aside name with a slash",
     [](CommitNames& n, std::string&) { n.indexBackup = "sub/" + n.indexBackup; },
     Decoded::kOutOfShape},
    {"a final name ..", [](CommitNames& n, std::string&) { n.dataFinal = ".."; },
     Decoded::kOutOfShape},
    {"a NUL in a name", [](CommitNames& n, std::string&) { n.indexTemp.insert(3, 1, '\0'); },
     Decoded::kOutOfShape},
    {"final names of other files",
     [](CommitNames& n, std::string& key) {
         // The temporaries are built the regular way from these final names and their own key, so
         // the only fault left is that the final names are not a .zivi and .dex pair.
         key = PairKey("notes.txt", "todo.txt");
         n = NamesOf("x", key);
         n.dataFinal = "notes.txt";
         n.indexFinal = "todo.txt";
         n.dataTemp = TemporaryName("notes.txt", key, "0new0dat");
         n.indexTemp = TemporaryName("todo.txt", key, "0new0dex");
         n.dataBackup = n.indexBackup = "";
     },
     Decoded::kOutOfShape},
    {"final names of two bases",
     [](CommitNames& n, std::string& key) {
         // Everything else is derived consistently from "a.zivi" and "b.dex", so the record is
         // refused only because its two final names have different bases.
         key = PairKey("a.zivi", "b.dex");
         n = NamesOf("a", key);
         n.indexFinal = "b.dex";
         n.indexTemp = TemporaryName("b.dex", key, "0new0dex");
         n.indexBackup = "";
     },
     Decoded::kOutOfShape},
    {"found under the key of another pair",
     [](CommitNames&, std::string& key) { key = PairKey("other.zivi", "other.dex"); },
     Decoded::kOutOfShape},
    {"a temporary of another key",
     [](CommitNames& n, std::string&) {
         // This temporary comes from the right final name, but under the key of a different pair.
         n.dataTemp = TemporaryName(n.dataFinal, PairKey("x.zivi", "x.dex"), "0new0dat");
     },
     Decoded::kOutOfShape},
    {"a temporary of the other final name",
     [](CommitNames& n, std::string& key) {
         // This is a data temporary derived from the index's final name, so it matches no name the
         // writer would make for the data file.
         n.dataTemp = TemporaryName(n.indexFinal, key, "0new0dat");
     },
     Decoded::kOutOfShape},
    {"a short temporary name where the long one fits",
     [](CommitNames& n, std::string& key) { n.dataTemp = "." + key + "0new0dat.zivi-part"; },
     Decoded::kOutOfShape},
    {"a temporary that is not hidden",
     [](CommitNames& n, std::string&) { n.indexTemp.erase(0, 1); }, Decoded::kOutOfShape},
    {"one name twice", [](CommitNames& n, std::string&) { n.dataBackup = n.dataTemp; },
     Decoded::kOutOfShape},
    {"no new data file", [](CommitNames& n, std::string&) { n.dataTemp.clear(); },
     Decoded::kOutOfShape},
};

// This gives googletest the case name when it prints a parameter, instead of the raw bytes of the
// struct.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordDecodeTest : public ::testing::TestWithParam<RecordCase> {};

// The record is encoded from the changed names and decoded under the changed key. A whole record
// must give back the same names, and a refused one must say why.
TEST_P(RecordDecodeTest, TakesOnlyWhatTheWriterMakes) {
    std::string key = PairKey("run.zivi", "run.dex");
    CommitNames names = NamesOf("run", key);
    GetParam().change(names, key);
    const std::vector<unsigned char> bytes = EncodeRecord(names);
    CommitNames decoded;
    std::string why;
    // `why` is streamed into the failure message, so a wrong result shows the decoder's own
    // reason.
    EXPECT_EQ(DecodeRecord(bytes, key, decoded, &why), GetParam().expected) << why;
    if (GetParam().expected == Decoded::kWhole) {
        EXPECT_EQ(decoded.dataTemp, names.dataTemp);
        EXPECT_EQ(decoded.indexBackup, names.indexBackup);
    } else {
        EXPECT_FALSE(why.empty());
    }
    // Cut short or spoilt anywhere, it was being written when its writer ended.
    for (size_t cut : {size_t{0}, size_t{11}, bytes.size() / 2, bytes.size() - 1}) {
        const std::vector<unsigned char> part(bytes.begin(),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(DecodeRecord(part, key, decoded), Decoded::kNotWhole) << "cut at " << cut;
    }
    std::vector<unsigned char> spoilt = bytes;
    // XOR with 0x20 flips one bit in the middle byte, which switches the case of a letter if that
    // byte is one. A case-folding compare would miss that change, yet the decoder must still
    // report it as not whole.
    spoilt[bytes.size() / 2] ^= 0x20;
    EXPECT_EQ(DecodeRecord(spoilt, key, decoded), Decoded::kNotWhole);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordDecodeTest, ::testing::ValuesIn(kRecordCases),
                         CaseName<RecordCase>);

// Only ASCII letters fold, in any mix of capitals across the base and the extension. The pairs "r"
// and "s" must still get different keys.
TEST(PairKeyTest, FoldsAsciiLetterCaseOnly) {
    EXPECT_EQ(PairKey("R.zivi", "R.dex"), PairKey("r.zivi", "r.dex"));
    EXPECT_EQ(PairKey("Ab.ZIVI", "aB.Dex"), PairKey("ab.zivi", "ab.dex"));
    EXPECT_NE(PairKey("r.zivi", "r.dex"), PairKey("s.zivi", "s.dex"));
    // Lower-case names keep the key they had; others had their own.
    EXPECT_EQ(PairKey("r.zivi", "r.dex"), LegacyPairKey("r.zivi", "r.dex"));
    // Names that carry capitals get a different key under the earlier rule, which is why the
    // commit accepts records under both keys.
    EXPECT_NE(PairKey("R.zivi", "R.dex"), LegacyPairKey("R.zivi", "R.dex"));
    // Other bytes stay as they are.
    EXPECT_NE(PairKey("\xc3\x84.zivi", "\xc3\x84.dex"), PairKey("\xc3\xa4.zivi", "\xc3\xa4.dex"));
}

// ---------------------------------------------------------------------------
// Real folders: an output folder and a sibling, both watched for changes.

// Every name under `root` with its kind and contents (a link's target).
std::map<std::string, std::string> Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    // Each entry holds the file type, the link count and the contents, keyed by path relative to
    // `root`. An added hard link, a replaced file or a retargeted link therefore all change the
    // snapshot.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        const fs::file_status status = fs::symlink_status(path);
        // The relative key makes snapshots taken before and after comparable entry by entry.
        std::string& entry = files[fs::relative(path, root).string()];
        struct stat st {};
        ::lstat(path.c_str(), &st);
        entry = std::to_string(static_cast<int>(status.type())) + " " +
                std::to_string(st.st_nlink) + " ";
        // Only regular files are read. A named pipe planted as the record is never opened here,
        // because opening it would block.
        if (fs::is_symlink(status)) {
            entry += fs::read_symlink(path).string();
        } else if (fs::is_regular_file(status)) {
            const Bytes bytes = ReadBytes(path);
            entry.append(bytes.begin(), bytes.end());
        }
    }
    return files;
}

// `out` is the folder under test. Its sibling `far` holds "victim", which the planted links and
// names point at, so any reach outside `out` shows up in Snapshot(far).
class CommitTrust : public ::testing::Test {
  public:
    void SetUp() override {
        out = root / "out";
        far = root / "far";
        std::filesystem::create_directory(out);
        std::filesystem::create_directory(far);
        WriteBytes(far + "/victim", Bytes{'k', 'e', 'e', 'p'});
    }

    // Writes the pair BASE into `folder`; Final's result.
    static int Write(const std::string& folder, const std::string& base, int count,
                     WriterReport* report = nullptr) {
        // The pair is written with a sample head and `count` fake images, and Final's result is
        // returned. A writer that cannot be created gives -1, and the tests expect 1 from a good
        // Final.
        WlomfFile* w = CreateWriterIn((folder + "/" + base + ".zivi").c_str(),
                                      (folder + "/" + base + ".dex").c_str(), {nullptr, report});
        if (w == nullptr)
            return -1;
        const UniversalTrackInfo_Ex head = SampleOutputHead();
        w->SetFileHead(&head);
        for (int n = 0; n < count; ++n) {
            // Sizes of 200 + n bytes and a seed of n make every image different, so two pairs with
            // different counts never share bytes.
            const Bytes jpeg = FakeJpeg(200 + static_cast<size_t>(n), static_cast<unsigned>(n));
            const TrackImageJPG_ image = SampleImage(n, jpeg);
            w->SaveImage(&image);
        }
        return w->Final();
    }

    // A commit of the pair BASE under `key` that its converter left: the
    // new files (a whole pair of `count` images) under their temporary
    // names, the earlier pair set aside, and the record.
    CommitNames LeaveCommit(const std::string& base, const std::string& key, int count) {
        // This builds the folder as a converter leaves it after writing its record: the new pair
        // under temporary names, any final files renamed to their set-aside names, then the
        // record. No final names remain, so only a roll forward can restore the pair.
        const CommitNames n = NamesOf(base, key);
        // The new pair is written in `far` and moved in, so no writer runs in `out` while the
        // state is built.
        EXPECT_EQ(Write(far, "new", count), 1);
        std::filesystem::rename(far + "/new.zivi", out + "/" + n.dataTemp);
        std::filesystem::rename(far + "/new.dex", out + "/" + n.indexTemp);
        if (Exists(out + "/" + n.indexFinal))
            std::filesystem::rename(out + "/" + n.indexFinal, out + "/" + n.indexBackup);
        if (Exists(out + "/" + n.dataFinal))
            std::filesystem::rename(out + "/" + n.dataFinal, out + "/" + n.dataBackup);
        Plant(key, n);
        return n;
    }

    // The record is written as encoded, without checking that the files it names exist, so a case
    // can plant a record naming anything.
    void Plant(const std::string& key, const CommitNames& n) const {
        WriteBytes(out + "/" + RecordName(key), EncodeRecord(n));
    }

  protected:
    ScratchDir root;
    std::string out;
    std::string far;
};

// A record of an ended converter is rolled forward by the writer of its own
// pair and by the sweep, under today's key and under the key of earlier
// versions.
TEST_F(CommitTrust, AnEndedCommitRollsForwardUnderEitherKey) {
    // The four runs cover both keys and both ways of rolling forward. `out` is rebuilt each time,
    // so no run sees what an earlier one left.
    for (const bool legacy : {false, true}) {
        for (const bool bySweep : {false, true}) {
            SCOPED_TRACE(std::string(legacy ? "earlier key" : "folded key") +
                         (bySweep ? ", the sweep" : ", the pair's writer"));
            std::filesystem::remove_all(out);
            std::filesystem::create_directory(out);
            // The earlier pair has 2 images and the left commit has 3, so the data compare below
            // shows which pair ended up in place.
            ASSERT_EQ(Write(out, "Run", 2), 1);
            const std::string key =
                legacy ? LegacyPairKey("Run.zivi", "Run.dex") : PairKey("Run.zivi", "Run.dex");
            LeaveCommit("Run", key, 3);
            // The new data is read now because rolling forward renames the temporary away.
            const Bytes newData = ReadBytes(out + "/" + NamesOf("Run", key).dataTemp);
            WriterReport report;
            if (bySweep) {
                SweepOutputFolder(out.c_str(), {nullptr, &report});
            } else {
                // Creating the pair's writer is what finishes the left commit. Discard and Final
                // then end the writer without replacing the rolled-forward pair, as the data
                // compare expects.
                WlomfFile* w = CreateWriterIn((out + "/Run.zivi").c_str(),
                                              (out + "/Run.dex").c_str(), {nullptr, &report});
                ASSERT_NE(w, nullptr) << report.failure;
                w->Discard();
                w->Final();
            }
            // googletest evaluates the message only on failure, so refused[0] is read only when an
            // entry exists.
            EXPECT_TRUE(report.refused.empty()) << report.refused[0];
            EXPECT_EQ(ReadBytes(out + "/Run.zivi"), newData);
            // Only Run.zivi and Run.dex may remain: the temporaries, the set-aside files and the
            // record are all gone.
            EXPECT_EQ(Snapshot(out).size(), 2u) << "the pair alone";
        }
    }
}

struct PlantCase {
    const char* name;
    // Plants something in `out` (the output folder) for the pair "run",
    // maybe pointing into `far`.
    std::function<void(CommitTrust&, const std::string& out, const std::string& far)> plant;
    // The same text must appear in the sweep's refused entry and in the writer's failure.
    const char* why;  // in the failure and the refused entry
    // Giving a file to another user needs root, so these cases are skipped without it.
    bool needsRoot = false;
};

// A folder in which each case plants one thing at or in the record of the
// pair "run" (with an earlier pair standing): the sweep refuses it and
// changes nothing; the pair's writer fails naming it and changes nothing.
class RefusalTest : public CommitTrust, public ::testing::WithParamInterface<PlantCase> {
  public:
    // This is the record name of "run" under the folded key, the name both the sweep and the
    // writer look for.
    static std::string Record() { return RecordName(PairKey("run.zivi", "run.dex")); }
};

const PlantCase kPlants[] = {
    {"record with a second link",
     [](CommitTrust& t, const std::string& out, const std::string& far) {
         // LeaveCommit makes a genuine record first, so the only fault is the hard link in `far`,
         // which raises the record's link count to 2.
         t.LeaveCommit("run", PairKey("run.zivi", "run.dex"), 1);
         ASSERT_EQ(::link((out + "/" + RefusalTest::Record()).c_str(), (far + "/link").c_str()), 0);
     },
     "2 links"},
    {"record as a symbolic link",
     [](CommitTrust&, const std::string& out, const std::string& far) {
         // If the commit followed this link, it would read or change "victim" in `far`.
         std::filesystem::create_symlink(far + "/victim", out + "/" + RefusalTest::Record());
     },
     "a symbolic link"},
    {"record as a named pipe",
     [](CommitTrust&, const std::string& out, const std::string&) {
         // A reader that opened this pipe would block, so refusing it must not involve reading it.
         ASSERT_EQ(::mkfifo((out + "/" + RefusalTest::Record()).c_str(), 0644), 0);
     },
     "a named pipe"},
    {"record as a folder",
     [](CommitTrust&, const std::string& out, const std::string&) {
         std::filesystem::create_directory(out + "/" + RefusalTest::Record());
     },
     "a folder"},
    {"record of another user",
     [](CommitTrust& t, const std::string& out, const std::string&) {
         t.LeaveCommit("run", PairKey("run.zivi", "run.dex"), 1);
         // The uid is the one the expected refusal text names.
         ASSERT_EQ(::chown((out + "/" + RefusalTest::Record()).c_str(), 65534, 65534), 0);
     },
     "owned by another user (uid 65534)", true},
    {"new data file as a symbolic link",
     [](CommitTrust& t, const std::string& out, const std::string& far) {
         const CommitNames n = t.LeaveCommit("run", PairKey("run.zivi", "run.dex"), 1);
         std::filesystem::remove(out + "/" + n.dataTemp);
         // A roll forward would move this link into place as run.zivi, pointing outside `out`.
         std::filesystem::create_symlink(far + "/victim", out + "/" + n.dataTemp);
     },
     "a symbolic link"},
    {"new index of another user",
     [](CommitTrust& t, const std::string& out, const std::string&) {
         const CommitNames n = t.LeaveCommit("run", PairKey("run.zivi", "run.dex"), 1);
         ASSERT_EQ(::chown((out + "/" + n.indexTemp).c_str(), 65534, 65534), 0);
     },
     "owned by another user", true},
    {"record naming a file in another folder",
     [](CommitTrust& t, const std::string&, const std::string&) {
         const std::string key = PairKey("run.zivi", "run.dex");
         CommitNames n = NamesOf("run", key);
         // This record is planted directly and names a path into `far`, so it is out of shape and
         // its refusal says the writer did not write it.
         n.dataTemp = "./../far/victim";
         t.Plant(key, n);
     },
     "did not write"},
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

// An earlier pair stands, one thing is planted, and both folders are snapshotted. The sweep and
// then the pair's writer each meet the plant, and neither may change either folder.
TEST_P(RefusalTest, LeftAloneAndNamed) {
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    ASSERT_EQ(Write(out, "run", 2), 1);
    GetParam().plant(*this, out, far);
    const auto outBefore = Snapshot(out);
    const auto farBefore = Snapshot(far);

    WriterReport swept;
    SweepOutputFolder(out.c_str(), {nullptr, &swept});
    // The sweep records a refusal in `refused` and leaves `failure` empty, so one bad pair does
    // not fail the whole sweep.
    EXPECT_TRUE(swept.failure.empty()) << "the sweep fails nothing: " << swept.failure;
    ASSERT_FALSE(swept.refused.empty());
    EXPECT_NE(swept.refused[0].find(GetParam().why), std::string::npos) << swept.refused[0];
    // The refused entry starts with the full path into `out`.
    EXPECT_EQ(swept.refused[0].find(out + "/"), 0u) << swept.refused[0];

    WriterReport report;
    WlomfFile* w =
        CreateWriterIn((out + "/run.zivi").c_str(), (out + "/run.dex").c_str(), {nullptr, &report});
    // If a writer is wrongly created, it is still ended so that nothing stays open.
    EXPECT_EQ(w, nullptr);
    if (w != nullptr)
        w->Final();
    EXPECT_EQ(report.error, EEXIST);
    EXPECT_NE(report.failure.find(GetParam().why), std::string::npos) << report.failure;
    EXPECT_NE(report.failure.find("left alone"), std::string::npos) << report.failure;
    EXPECT_FALSE(report.refused.empty());

    // These snapshots are taken after both the sweep and the failed creation.
    EXPECT_EQ(Snapshot(out), outBefore);
    EXPECT_EQ(Snapshot(far), farBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(kPlants), CaseName<PlantCase>);

// ---------------------------------------------------------------------------
// Locks held by another process.

// A process that holds a process lock (which tells its holder) on `path`
// until it is ended.
class LockHolder {
  public:
    // fcntl locks belong to a process, and a second lock taken by the same process does not
    // conflict with the first. The holder therefore has to be a forked child. The parent blocks on
    // the pipe until the child reports, so the lock is already held, or known to have failed, when
    // the constructor returns.
    explicit LockHolder(const std::string& path) {
        int ready[2];
        // If the pipe fails, `pid_` stays -1 and Held() is false, so the test's ASSERT stops the
        // test.
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // The zeroed flock has l_start and l_len of 0, which locks the whole file. F_SETLK
            // does not wait, so a lock held elsewhere gives 'n'. O_CREAT creates the record file
            // if it is missing, which is why the tests unlink it afterwards.
            const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            // The child never returns into the test's code. It sleeps until the destructor's
            // SIGKILL ends it, and its lock is released when it exits.
            for (;;)
                ::pause();
        }
        // 'n' is the default, so a failed read counts as no lock held.
        char held = 'n';
        (void)!::read(ready[0], &held, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        held_ = held == 'y';
    }
    // The child is killed and then reaped, so the lock is gone before the next step of the test
    // runs.
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(CommitTrust, AHeldLockFailsThePairAfterTheWaitAndNamesItsHolder) {
    ASSERT_EQ(Write(out, "run", 2), 1);
    const auto before = Snapshot(out);
    const std::string record = out + "/" + RecordName(PairKey("run.zivi", "run.dex"));

    // Taken before the writer is made: the writer waits, then fails.
    {
        const LockHolder holder(record);
        ASSERT_TRUE(holder.Held());
        WriterReport swept;
        SweepOutputFolder(out.c_str(), {nullptr, &swept});
        // A lock in use is skipped, not refused.
        EXPECT_TRUE(swept.refused.empty()) << "a lock in use is skipped, not refused";

        WriterReport report;
        EXPECT_EQ(CreateWriterIn((out + "/run.zivi").c_str(), (out + "/run.dex").c_str(),
                                 {nullptr, &report}),
                  nullptr);
        // The writer waits, then fails with EWOULDBLOCK. The failure names the holder's pid and
        // the wait, which means the code under test asks who holds the lock.
        EXPECT_EQ(report.error, EWOULDBLOCK);
        EXPECT_EQ(report.failure,
                  record + ": locked by process " + std::to_string(holder.Pid()) + " (waited 5 s)");
    }
    // The holder created the record file when it opened it. Removing it returns `out` to its
    // earlier state.
    ASSERT_EQ(::unlink(record.c_str()), 0);

    // Taken while the writer writes: Final waits, then commits nothing.
    WriterReport report;
    WlomfFile* w =
        CreateWriterIn((out + "/run.zivi").c_str(), (out + "/run.dex").c_str(), {nullptr, &report});
    ASSERT_NE(w, nullptr) << report.failure;
    const UniversalTrackInfo_Ex head = SampleOutputHead();
    // With the head set, Final has a pair to commit, so the lock taken next is what stops it.
    ASSERT_EQ(w->SetFileHead(&head), 1);
    {
        const LockHolder holder(record);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(w->Final(), 0);
        EXPECT_EQ(report.error, EWOULDBLOCK);
        EXPECT_NE(report.failure.find("locked by process " + std::to_string(holder.Pid())),
                  std::string::npos)
            << report.failure;
    }
    ASSERT_EQ(::unlink(record.c_str()), 0);
    // Final returned 0 and the folder matches the first snapshot, so the failed commit moved
    // nothing and left no files behind.
    EXPECT_EQ(Snapshot(out), before) << "the earlier pair stands, nothing left";
}

TEST_F(CommitTrust, TheCancelFlagEndsTheWaitForALock) {
    ASSERT_EQ(Write(out, "run", 2), 1);
    const auto before = Snapshot(out);
    const std::string record = out + "/" + RecordName(PairKey("run.zivi", "run.dex"));
    // The flag is shared with the writer through its options and is watched while the writer waits
    // for a lock.
    std::atomic<bool> cancel{false};
    WriterReport report;
    WlomfFile* w =
        CreateWriterIn((out + "/run.zivi").c_str(), (out + "/run.dex").c_str(), {&cancel, &report});
    ASSERT_NE(w, nullptr) << report.failure;
    const UniversalTrackInfo_Ex head = SampleOutputHead();
    ASSERT_EQ(w->SetFileHead(&head), 1);
    {
        const LockHolder holder(record);
        ASSERT_TRUE(holder.Held());
        // The flag is set after 100 ms, well inside the wait that otherwise ends after 5 s, so
        // Final can only return that early by seeing the flag.
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancel.store(true);
        });
        EXPECT_EQ(w->Final(), 0);
        // The thread is joined before any later check, so the thread has finished and the flag is
        // set.
        canceller.join();
        EXPECT_EQ(report.error, ECANCELED);
        EXPECT_EQ(report.failure, record + ": cancelled while waiting for its lock");

        // Already cancelled: a new writer of the pair does not wait at all.
        EXPECT_EQ(CreateWriterIn((out + "/run.zivi").c_str(), (out + "/run.dex").c_str(),
                                 {&cancel, &report}),
                  nullptr);
        EXPECT_EQ(report.error, ECANCELED);
    }
    // The holder's open created this record file, and removing it makes the final snapshot
    // comparable.
    ASSERT_EQ(::unlink(record.c_str()), 0);
    EXPECT_EQ(Snapshot(out), before);
}

// Names that differ only in letter case share the pair's lock: a commit of
// one waits for a commit of the other.
TEST_F(CommitTrust, NamesDifferingInCaseShareTheLock) {
    // No pair is written first, and the record exists only because the holder opened it. The
    // writer of "R" must still find this lowercase-keyed record, because PairKey folds case.
    const std::string record = out + "/" + RecordName(PairKey("r.zivi", "r.dex"));
    const LockHolder holder(record);
    ASSERT_TRUE(holder.Held());
    WriterReport report;
    EXPECT_EQ(
        CreateWriterIn((out + "/R.zivi").c_str(), (out + "/R.dex").c_str(), {nullptr, &report}),
        nullptr);
    EXPECT_NE(report.failure.find(record + ": locked by process"), std::string::npos)
        << report.failure;
}

}  // namespace
