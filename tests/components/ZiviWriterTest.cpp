// The ZIVI writer library: what it accepts, what it writes (read back through
// ReadZiviPair and `zovazivi info`), how it commits, and damaged pairs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "components/FileIO.h"
#include "components/Formats.h"
#include "components/OutputWriter.h"
#include "components/ZiviFile.h"
#include "support/ByteFiles.h"
#include "support/CaseName.h"
#include "support/CommandTest.h"
#include "support/Reseal.h"
#include "support/SampleRecords.h"
#include "support/ScratchDir.h"

namespace {

using fileio::StoreU32;
using fileio::StoreU64;

// Fixture that owns a scratch folder and writes pairs into it through CreateWriter. jpegs holds
// the JPEGs of the most recent Write only, because each call clears it, so a test that writes
// twice reads back the second set.
class ZiviPair : public ::testing::Test {
  protected:
    // Writes `count` images through the writer; returns Final's result.
    int Write(const std::string& name, int count, size_t firstSize = 300) {
        // Both files go into the fixture's folder under one base name, so a second Write with the
        // same name targets the pair the first one committed.
        WlomfFile* w = CreateWriter((dir / name + ".zivi").c_str(), (dir / name + ".dex").c_str());
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns int.
        // The null check then returns -1, which no test takes as success.
        EXPECT_NE(w, nullptr);
        if (w == nullptr)
            return -1;
        const UniversalTrackInfo_Ex head = SampleOutputHead();
        // SetFileHead returns 1 when it takes the header.
        EXPECT_EQ(w->SetFileHead(&head), 1);
        jpegs.clear();
        // SaveImage returns the data file's size after the save, so the expected value starts at
        // the header size and grows by one record plus its JPEG per image. With firstSize 300,
        // image 0 adds kZiviRecordSize + 300 and image 1 adds kZiviRecordSize + 313.
        int64_t size = kZiviHeadSize;
        for (int n = 0; n < count; ++n) {
            // Each JPEG is 13 bytes longer than the one before and is built from its own number,
            // so the images differ in both size and content.
            jpegs.push_back(
                FakeJpeg(firstSize + static_cast<size_t>(n) * 13, static_cast<unsigned>(n)));
            const TrackImageJPG_ image = SampleImage(n, jpegs.back());
            size += static_cast<int64_t>(kZiviRecordSize + jpegs.back().size());
            EXPECT_EQ(w->SaveImage(&image), size);
        }
        // The stored header must read back byte for byte as the one passed in, after all the
        // saves.
        EXPECT_EQ(std::memcmp(w->GetFileHead(), &head, sizeof head), 0);
        // The tests expect 1 from Final when the pair was committed and 0 when it was not.
        return w->Final();
    }

    ScratchDir dir;
    std::vector<Bytes> jpegs;
};

TEST_F(ZiviPair, ReadsBackByteExact) {
    ASSERT_EQ(Write("out", 4), 1);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.dex", "out.zivi"})) << "no temporaries";
    ZiviContents contents;
    std::string error;
    ASSERT_TRUE(ReadZiviPair(dir / "out.zivi", dir / "out.dex", contents, error)) << error;
    const UniversalTrackInfo_Ex head = SampleOutputHead();
    EXPECT_EQ(std::memcmp(&contents.head, &head, sizeof head), 0);
    ASSERT_EQ(contents.images.size(), 4u);
    // Images lie back to back after the header. Each offset is where that image's record starts,
    // and the next one begins right after the record and its JPEG.
    uint64_t offset = kZiviHeadSize;
    for (int n = 0; n < 4; ++n) {
        const ZiviImage& image = contents.images[static_cast<size_t>(n)];
        TrackImageJPG_ expected = SampleImage(n, jpegs[static_cast<size_t>(n)]);
        // The reader gives back records with the pointer bytes zeroed, so the expected record is
        // compared with jpegData cleared.
        expected.jpegData = nullptr;
        EXPECT_EQ(std::memcmp(&image.record, &expected, sizeof expected), 0) << n;
        EXPECT_EQ(image.jpeg, jpegs[static_cast<size_t>(n)]);
        EXPECT_EQ(image.offset, offset);
        offset += kZiviRecordSize + image.jpeg.size();
    }
    // The data file is the header, then each record (pointer bytes zero) and JPEG.
    const Bytes data = ReadBytes(dir / "out.zivi");
    // After the loop, offset is the end of the last JPEG, and it must equal the data file's whole
    // size, with no trailing bytes.
    ASSERT_EQ(data.size(), offset);
    EXPECT_EQ(std::memcmp(data.data(), &head, kZiviHeadSize), 0);
    // Only the first record is checked here: its first 8 bytes, the pointer bytes, must be stored
    // as zero.
    for (size_t b = 0; b < 8; ++b)
        EXPECT_EQ(data[kZiviHeadSize + b], 0);
}

TEST_F(ZiviPair, HeaderOnlyPairIsComplete) {
    ASSERT_EQ(Write("empty", 0), 1);
    ZiviContents contents;
    std::string error;
    ASSERT_TRUE(ReadZiviPair(dir / "empty.zivi", dir / "empty.dex", contents, error)) << error;
    EXPECT_TRUE(contents.images.empty());
    // With no images, the index holds only its 32-byte header and no entries.
    EXPECT_EQ(ReadBytes(dir / "empty.dex").size(), 32u);
}

TEST_F(ZiviPair, InfoShowsWhatWasWritten) {
    ASSERT_EQ(Write("shown", 3), 1);
    // Runs the zovazivi command on the data file alone. Its JSON must match the header and the
    // records that were given to the writer.
    const zovazivi_test::Result info =
        zovazivi_test::RunZovazivi({"info", "--json", dir / "shown.zivi"});
    ASSERT_EQ(info.exitCode, 0);
    const auto json = nlohmann::json::parse(info.out);
    EXPECT_TRUE(json["intact"].get<bool>());
    EXPECT_EQ(json["header"]["textA"], "output");
    EXPECT_EQ(json["header"]["date1"], "2020-01-05");
    EXPECT_EQ(json["header"]["width1"], 640);
    ASSERT_EQ(json["images"].size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        const auto& image = json["images"][n];
        // Rebuilds what each entry CRC covers: the record with its first 8 bytes zeroed, followed
        // by the JPEG. The CRC is seeded with 0 and compared in its hex form.
        Bytes entry(kZiviRecordSize);
        TrackImageJPG_ record = SampleImage(static_cast<int>(n), jpegs[n]);
        std::memcpy(entry.data(), &record, kZiviRecordSize);
        std::memset(entry.data(), 0, 8);
        entry.insert(entry.end(), jpegs[n].begin(), jpegs[n].end());
        EXPECT_EQ(image["crc"], fileio::Hex32(fileio::Crc32(0, entry.data(), entry.size())));
        EXPECT_EQ(image["record"]["intA"], n);
        EXPECT_EQ(image["record"]["shortB"], 4464 + n);
        EXPECT_EQ(image["record"]["textA"], "image " + std::to_string(n));
        EXPECT_EQ(image["record"]["textB"], "twenty raw bytes....");
        EXPECT_EQ(image["record"]["jpegSize"], jpegs[n].size());
    }
}

TEST_F(ZiviPair, SetFileHeadRefusesAWrongOrSecondHeader) {
    WlomfFile* w = CreateWriter((dir / "h.zivi").c_str(), (dir / "h.dex").c_str());
    ASSERT_NE(w, nullptr);
    // A header is taken only with the expected signature and version, and only once. GetFileHead
    // stays null until one is taken, and a null header is refused.
    UniversalTrackInfo_Ex head = SampleOutputHead();
    head.signature[0] = 'Z';
    EXPECT_EQ(w->SetFileHead(&head), 0);
    head = SampleOutputHead();
    head.version = 1;
    EXPECT_EQ(w->SetFileHead(&head), 0);
    EXPECT_EQ(w->SetFileHead(nullptr), 0);
    EXPECT_EQ(w->GetFileHead(), nullptr);
    head = SampleOutputHead();
    EXPECT_EQ(w->SetFileHead(&head), 1);
    EXPECT_EQ(w->SetFileHead(&head), 0) << "a header is already stored";
    // A header with no images still commits, so Final returns 1.
    EXPECT_EQ(w->Final(), 1);
}

TEST_F(ZiviPair, AFailedSaveSpoilsThePairAndKeepsTheEarlierOne) {
    ASSERT_EQ(Write("keep", 2), 1);
    const Bytes oldData = ReadBytes(dir / "keep.zivi");
    const Bytes oldIndex = ReadBytes(dir / "keep.dex");
    const Bytes jpeg = FakeJpeg(50, 1);

    // Each case: what goes wrong before Final.
    const std::function<void(WlomfFile*)> cases[] = {
        [&](WlomfFile* w) {  // no header yet
            const TrackImageJPG_ image = SampleImage(0, jpeg);
            EXPECT_EQ(w->SaveImage(&image), -1);
        },
        [&](WlomfFile* w) {  // refused header, then saves
            UniversalTrackInfo_Ex head = SampleOutputHead();
            head.version = 3;
            EXPECT_EQ(w->SetFileHead(&head), 0);
        },
        [&](WlomfFile* w) {  // null JPEG, then a good save fails too
            const UniversalTrackInfo_Ex head = SampleOutputHead();
            ASSERT_EQ(w->SetFileHead(&head), 1);
            TrackImageJPG_ image = SampleImage(0, jpeg);
            image.jpegData = nullptr;
            EXPECT_EQ(w->SaveImage(&image), -1);
            const TrackImageJPG_ good = SampleImage(1, jpeg);
            EXPECT_EQ(w->SaveImage(&good), -1) << "failures stick";
        },
        [&](WlomfFile* w) {  // size 0
            const UniversalTrackInfo_Ex head = SampleOutputHead();
            ASSERT_EQ(w->SetFileHead(&head), 1);
            TrackImageJPG_ image = SampleImage(0, jpeg);
            image.jpegSize = 0;
            EXPECT_EQ(w->SaveImage(&image), -1);
            EXPECT_EQ(w->SaveImage(nullptr), -1);
        },
    };
    // Each spoiled writer targets the existing pair's names. Final must return 0, the old files
    // must stay byte for byte the same, and no temporaries may remain.
    for (const auto& spoil : cases) {
        WlomfFile* w = CreateWriter((dir / "keep.zivi").c_str(), (dir / "keep.dex").c_str());
        ASSERT_NE(w, nullptr);
        spoil(w);
        EXPECT_EQ(w->Final(), 0);
        EXPECT_EQ(ReadBytes(dir / "keep.zivi"), oldData);
        EXPECT_EQ(ReadBytes(dir / "keep.dex"), oldIndex);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"keep.dex", "keep.zivi"}));
    }
}

TEST_F(ZiviPair, ReplacesAnEarlierPairWhole) {
    ASSERT_EQ(Write("again", 5), 1);
    // The second write, one image of 900 bytes, must replace the five-image pair whole, so the
    // reader finds only that image, and jpegs holds only its JPEG.
    ASSERT_EQ(Write("again", 1, 900), 1);
    ZiviContents contents;
    std::string error;
    ASSERT_TRUE(ReadZiviPair(dir / "again.zivi", dir / "again.dex", contents, error)) << error;
    ASSERT_EQ(contents.images.size(), 1u);
    EXPECT_EQ(contents.images[0].jpeg, jpegs[0]);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"again.dex", "again.zivi"}));
}

TEST_F(ZiviPair, DiscardKeepsTheEarlierPairAndLeavesNothing) {
    ASSERT_EQ(Write("kept", 3), 1);
    const Bytes oldData = ReadBytes(dir / "kept.zivi");
    const Bytes oldIndex = ReadBytes(dir / "kept.dex");
    // Discard is tried on a writer with nothing written, and on one with a header and a saved
    // image. In both cases the old pair must be left untouched.
    for (const bool withHead : {false, true}) {
        WlomfFile* w = CreateWriter((dir / "kept.zivi").c_str(), (dir / "kept.dex").c_str());
        ASSERT_NE(w, nullptr);
        if (withHead) {
            const UniversalTrackInfo_Ex head = SampleOutputHead();
            ASSERT_EQ(w->SetFileHead(&head), 1);
            const Bytes jpeg = FakeJpeg(400, 1);
            const TrackImageJPG_ image = SampleImage(0, jpeg);
            ASSERT_GT(w->SaveImage(&image), 0);
        }
        w->Discard();
        EXPECT_EQ(w->Final(), 0);
        EXPECT_EQ(ReadBytes(dir / "kept.zivi"), oldData);
        EXPECT_EQ(ReadBytes(dir / "kept.dex"), oldIndex);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"kept.dex", "kept.zivi"}));
    }
}

// The sweep of a folder (once per batch, before its first writer) removes
// what ended writers left there, and nothing of a writer that still runs,
// nor files that are not ours.
TEST_F(ZiviPair, TheSweepRemovesOnlyWhatEndedWritersLeft) {
    // A leftover of an ended writer: a leading dot, a data file name, a 24-character hex part and
    // the .zivi-part suffix.
    const std::string dead = ".old.zivi.0123456789abcdef0a1b2c3d.zivi-part";
    // Names close to that shape but not of it: one without the leading dot, one with non-hex
    // letters in the hex part, a .zivi-commit- name whose tail is not hex, and an unrelated backup
    // name. The sweep must keep every one of them.
    const std::vector<std::string> foreign = {".notes.txt~", "x.zivi-part",
                                              ".a.zivi.0123456789abcdefXYZ12345.zivi-part",
                                              ".zivi-commit-nothex"};
    WriteBytes(dir / dead, Bytes(5000, 7));
    for (const std::string& name : foreign)
        WriteBytes(dir / name, Bytes{1});
    SweepOutputFolder(dir.Path().c_str(), {});
    WlomfFile* running = CreateWriter((dir / "run.zivi").c_str(), (dir / "run.dex").c_str());
    ASSERT_NE(running, nullptr);
    const UniversalTrackInfo_Ex head = SampleOutputHead();
    ASSERT_EQ(running->SetFileHead(&head), 1);
    // After SetFileHead, the running writer has its two temporaries in the folder, which the size
    // check counts.
    const std::vector<std::string> withRunning = dir.Names();
    EXPECT_EQ(std::count(withRunning.begin(), withRunning.end(), dead), 0) << "swept";
    EXPECT_EQ(withRunning.size(), foreign.size() + 2) << "the running writer's two temporaries";

    // Another batch's sweep and writer in the folder while the first runs.
    SweepOutputFolder((dir.Path() + "/").c_str(), {});
    // The second sweep, given the folder with a trailing slash, ran while the first writer was
    // live. The first writer's temporaries must survive it, and the other pair adds just its two
    // final files.
    ASSERT_EQ(Write("other", 2), 1);
    EXPECT_EQ(dir.Names().size(), withRunning.size() + 2);
    const Bytes jpeg = FakeJpeg(300, 3);
    const TrackImageJPG_ image = SampleImage(0, jpeg);
    // The running writer must still be able to save and commit after both sweeps.
    EXPECT_GT(running->SaveImage(&image), 0);
    EXPECT_EQ(running->Final(), 1);
    ZiviContents contents;
    std::string error;
    EXPECT_TRUE(ReadZiviPair(dir / "run.zivi", dir / "run.dex", contents, error)) << error;
    std::vector<std::string> expected = foreign;
    for (const char* name : {"other.dex", "other.zivi", "run.dex", "run.zivi"})
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    // Every foreign file remains beside the two committed pairs, and the listing is compared with
    // the sorted list.
    EXPECT_EQ(dir.Names(), expected);
}

TEST_F(ZiviPair, CreateWriterFailsWhereNoFileCanBeMade) {
    WriteBytes(dir / "plain", Bytes{1});
    std::filesystem::create_directory(dir / "folder.zivi");
    // A name of 300 bytes goes past the usual 255-byte name limit of Linux file systems, so no
    // file of that name can be made.
    const std::string longName(300, 'n');
    // The cases: the folder is missing or is a plain file, only the index's folder is missing, the
    // name is too long, the data name is an existing folder, both files share one path, or both
    // paths are empty.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing/x.zivi", dir / "missing/x.dex"},
        {dir / "plain/x.zivi", dir / "plain/x.dex"},
        {dir / "x.zivi", dir / "missing/x.dex"},
        {dir / longName + ".zivi", dir / longName + ".dex"},
        {dir / "folder.zivi", dir / "folder.dex"},
        {dir / "same", dir / "same"},
        {"", ""},
    };
    for (const auto& [data, index] : cases) {
        EXPECT_EQ(CreateWriter(data.c_str(), index.c_str()), nullptr) << data;
    }
    EXPECT_EQ(CreateWriter(nullptr, (dir / "x.dex").c_str()), nullptr);
    // No failed call may leave a file behind, so only the two entries set up here remain.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder.zivi", "plain"})) << "nothing left";

    // Root is not held back by permission bits, so the read-only folder case runs only for other
    // users. Mode 0700 is restored afterwards so the scratch folder can be removed.
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir / "locked");
        ::chmod((dir / "locked").c_str(), 0500);
        EXPECT_EQ(CreateWriter((dir / "locked/x.zivi").c_str(), (dir / "locked/x.dex").c_str()),
                  nullptr);
        ::chmod((dir / "locked").c_str(), 0700);
    }
}

// ---------------------------------------------------------------------------
// Damaged pairs of two images, one defect each.

struct Damage {
    const char* name;
    // Edits the good pair's data bytes and index bytes in place.
    std::function<void(Bytes& data, Bytes& index)> spoil;
    // Whether ResealZivi runs over both byte sets after the edit, before they are written back.
    bool reseal;
    // Text that both the reader's error and the command's stderr must contain.
    const char* message;
};

// A pair with no images has a 32-byte index, so the first entry starts at 0x20 and the second at
// 0x30. The cases read an entry's 64-bit offset at +0 and its 32-bit JPEG size at +8.
constexpr size_t kEntry1 = 0x30;  // second index entry
// Returns the data file offset of the second image's record, read from its index entry.
size_t Image1(const Bytes& index) {
    return fileio::LoadU64(index.data() + kEntry1);
}

// Index cases edit the magic at 0, the version at 4, the image count at 8 and a byte at 0x1c that
// the table CRC check catches. Data cases edit the signature at 0 and the version at 4. The count
// case stores UINT64_MAX, whose decimal form the message quotes.
const Damage kDamages[] = {
    {"zero-length data file", [](Bytes& d, Bytes&) { d.clear(); }, false, "data file size"},
    {"zero-length index", [](Bytes&, Bytes& i) { i.clear(); }, false, "index header"},
    {"index magic", [](Bytes&, Bytes& i) { i[0] = 'z'; }, false, "magic expected \"ZDEX\""},
    {"index version", [](Bytes&, Bytes& i) { StoreU32(&i[4], 0); }, false, "version expected 1"},
    {"truncated index", [](Bytes&, Bytes& i) { DropLast(i, 1); }, false, "and a partial one"},
    {"count overflow", [](Bytes&, Bytes& i) { StoreU64(&i[8], UINT64_MAX); }, false,
     "image count 18446744073709551615"},
    {"table CRC", [](Bytes&, Bytes& i) { i[0x1c] ^= 1; }, false, "entry table CRC"},
    {"data size mismatch", [](Bytes& d, Bytes&) { d.push_back(1); }, false, "data file size"},
    {"header CRC", [](Bytes& d, Bytes&) { d[0x30] ^= 1; }, false, "file header: CRC"},
    {"header signature", [](Bytes& d, Bytes&) { d[0] = 'l'; }, true, "signature expected"},
    {"header version", [](Bytes& d, Bytes&) { d[4] = 9; }, true, "version expected 2"},
    {"data file shorter than its header", [](Bytes& d, Bytes&) { DropLast(d, d.size() - 100); },
     true, "expected 168 bytes"},
    {"offset not after the previous entry",
     [](Bytes&, Bytes& i) { StoreU64(&i[kEntry1], Image1(i) + 1); }, true, "offset expected"},
    {"offset past the end", [](Bytes& d, Bytes& i) { StoreU64(&i[kEntry1], d.size() + 5); }, true,
     "offset expected"},
    {"JPEG size zero", [](Bytes&, Bytes& i) { StoreU32(&i[kEntry1 + 8], 0); }, true,
     "JPEG size expected at least 1"},
    {"entry running past the end", [](Bytes&, Bytes& i) { StoreU32(&i[kEntry1 + 8], 0xFFFFFFFF); },
     true, "expected inside the data file"},
    {"entry CRC", [](Bytes& d, Bytes& i) { d[Image1(i) + 100] ^= 8; }, false, "CRC expected"},
    {"pointer bytes not zero", [](Bytes& d, Bytes& i) { d[Image1(i) + 3] = 1; }, true,
     "bytes 0-7 expected zero"},
    {"record jpegSize", [](Bytes& d, Bytes& i) { d[Image1(i) + 0x4c] ^= 1; }, true,
     "jpegSize expected"},
    {"trailing bytes", [](Bytes& d, Bytes&) { d.insert(d.end(), 3, 0); }, true,
     "expected to end after"},
};

// Shows the case by its name in test output.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

// Runs each Damage case on the fixture's pair.
class ZiviDamageTest : public ZiviPair, public ::testing::WithParamInterface<Damage> {};

TEST_P(ZiviDamageTest, IsReportedWithFileAndRecord) {
    // Two images are written, so the second index entry at kEntry1 exists for the cases that edit
    // it.
    ASSERT_EQ(Write("d", 2), 1);
    Bytes d = ReadBytes(dir / "d.zivi");
    Bytes i = ReadBytes(dir / "d.dex");
    GetParam().spoil(d, i);
    if (GetParam().reseal)
        ResealZivi(d, i);
    WriteBytes(dir / "d.zivi", d);
    WriteBytes(dir / "d.dex", i);
    ZiviContents contents;
    std::string error;
    EXPECT_FALSE(ReadZiviPair(dir / "d.zivi", dir / "d.dex", contents, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_EQ(error.find(dir.Path()), 0u) << "names the file: " << error;

    const zovazivi_test::Result info = zovazivi_test::RunZovazivi({"info", dir / "d.zivi"});
    // The command must report the same defect on stderr and exit with 1. An exit code of 128 or
    // more is taken as an end by a signal, not a report.
    ASSERT_LT(info.exitCode, 128) << "ended by a signal";
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.err.find(GetParam().message), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, ZiviDamageTest, ::testing::ValuesIn(kDamages), CaseName<Damage>);

}  // namespace
