// The ZOVA reader module against pairs written by ZovaWriter and by
// `zovazivi pack`, and against damaged pairs, one defect each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <new>
#include <stdexcept>
#include <thread>

#include "components/FileIO.h"
#include "components/Formats.h"
#include "components/SourceReader.h"
#include "components/ZovaFile.h"
#include "components/ZovaFormat.h"
#include "components/ZovaReadAhead.h"
#include "components/ZovaWriter.h"
#include "support/ByteFiles.h"
#include "support/CaseName.h"
#include "support/Reseal.h"
#include "support/SampleRecords.h"
#include "support/ScratchDir.h"

namespace {

using fileio::StoreI32;
using fileio::StoreU32;
using fileio::StoreU64;

// Wraps one reader made by ZIVI_CreateReaderLomFile and calls Release on it when the scope ends.
// That release also happens when an ASSERT leaves a test early. operator-> forwards calls, so each
// test uses `reader->` as if it held the interface pointer.
struct Reader {
    IRlomfFile* r = nullptr;
    Reader() { ZIVI_CreateReaderLomFile(&r); }
    ~Reader() { r->Release(); }
    IRlomfFile* operator->() const { return r; }
};

// Frames 10, 11 and 13 of the range 10..14 (12 and 14 are gaps).
constexpr int kFrames[] = {10, 11, 13};

// Fixture that writes a fresh valid pair for each test. The range is 10..14 and it holds frames
// 10, 11 and 13. jpegs keeps each frame's JPEG bytes in kFrames order, so jpegs[k] belongs to
// kFrames[k]. A failed ASSERT here ends the test before its body runs.
class ZovaPair : public ::testing::Test {
  protected:
    void SetUp() override {
        ZovaWriter w;
        ASSERT_TRUE(w.Open(data, index, SampleSourceHead(), 10, 14)) << w.Error();
        for (int n : kFrames) {
            // Sizes grow with the number and each JPEG is seeded by its frame: frame 10 gets 200 +
            // 70 = 270 bytes, frame 11 gets 277, frame 13 gets 291.
            jpegs.push_back(FakeJpeg(200 + static_cast<size_t>(n) * 7, static_cast<unsigned>(n)));
            ASSERT_TRUE(w.AddFrame(n, SampleValues(n), jpegs.back().data(),
                                   static_cast<uint32_t>(jpegs.back().size())))
                << w.Error();
        }
        ASSERT_TRUE(w.Close()) << w.Error();
    }

    // Declared before data and index, because members are initialized in declaration order and
    // both paths are built from dir.
    ScratchDir dir;
    std::string data = dir / "src.zova";
    std::string index = dir / "src.zoi";
    std::vector<Bytes> jpegs;
};

TEST_F(ZovaPair, ReadsBackFrameForFrameByteExact) {
    Reader reader;
    ASSERT_EQ(reader->OpenFile(data.c_str(), index.c_str(), 0), 1);

    FrameRange range;
    // Every byte is filled with 0xAB first. Any field GetFrameRange leaves unwritten then shows
    // up, and the loop below fails on any words entry not set to zero.
    std::memset(&range, 0xAB, sizeof range);
    reader->GetFrameRange(&range);
    EXPECT_EQ(range.firstFrame, 10);
    EXPECT_EQ(range.lastFrame, 14);
    for (uint16_t w : range.words)
        EXPECT_EQ(w, 0);

    // The reader reports the head with the file's own magic "ZOVA" and version 1. So the expected
    // head is the sample head the writer got, with those two fields replaced.
    SourceFileHead expected = SampleSourceHead();
    std::memcpy(expected.magic, "ZOVA", 4);
    expected.version = 1;
    EXPECT_EQ(std::memcmp(reader->GetHead(), &expected, sizeof expected), 0);

    size_t k = 0;
    for (int n = 10; n <= 14; ++n) {
        SourceFrame frame;
        // Reset gives the frame a known start, so the byte compare sees only what ReadFrame wrote.
        frame.Reset();
        const int result = reader->ReadFrame(&frame, n);
        // Numbers inside the range that have no entry read as 0, not as a damaged frame (2).
        if (n == 12 || n == 14) {
            EXPECT_EQ(result, 0) << "gap " << n;
            continue;
        }
        ASSERT_EQ(result, 1) << "frame " << n;
        const SourceFrame values = SampleValues(n);
        // Only the leading value bytes are compared. The JPEG pointer and size are checked on
        // their own below, against the k-th written JPEG.
        EXPECT_EQ(std::memcmp(&frame, &values, kSourceFrameValueBytes), 0) << "frame " << n;
        ASSERT_EQ(frame.jpegSize, jpegs[k].size());
        EXPECT_EQ(std::memcmp(frame.jpegData, jpegs[k].data(), frame.jpegSize), 0);
        ++k;
    }
    SourceFrame frame;
    // Below the range and at both int extremes, a number with no entry gives 0 without any
    // overflow in the lookup.
    EXPECT_EQ(reader->ReadFrame(&frame, 9), 0);
    EXPECT_EQ(reader->ReadFrame(&frame, INT_MIN), 0);
    EXPECT_EQ(reader->ReadFrame(&frame, INT_MAX), 0);
    reader->CloseFile();
    // After CloseFile every read gives 0, but GetHead still returns a non-null pointer.
    EXPECT_EQ(reader->ReadFrame(&frame, 10), 0) << "closed";
    EXPECT_NE(reader->GetHead(), nullptr);
}

// CheckZovaPair calls the first callback with the pair info, then the second once per frame in
// index order. That order lets seen.size() - 1 pick the matching entry of jpegs.
TEST_F(ZovaPair, CheckedReadSeesEveryFrame) {
    std::vector<int> seen;
    std::string error;
    ZovaPairInfo head{};
    ASSERT_TRUE(CheckZovaPair(
        data, index, [&](const ZovaPairInfo& info) { head = info; },
        [&](const ZovaFrameInfo& f) {
            seen.push_back(f.frameNumber);
            const Bytes& j = jpegs[seen.size() - 1];
            EXPECT_EQ(Bytes(f.frame->jpegData, f.frame->jpegData + f.frame->jpegSize), j);
        },
        error))
        << error;
    EXPECT_EQ(seen, (std::vector<int>{10, 11, 13}));
    EXPECT_EQ(head.frameCount, 3u);
    // The recorded data size must equal the real byte length of the data file.
    EXPECT_EQ(head.dataSize, ReadBytes(data).size());
}

// The next frame is read ahead while the caller uses the current one. Any
// order of calls gets the same frames, and the bytes handed out stay put
// while the next block is being read.
TEST_F(ZovaPair, AnyOrderOfReadsGetsTheSameFrames) {
    // The orders cover backward reads, repeats of one number, gaps (12, 14) and a number below the
    // range (9). A read-ahead guess that misses must still give the right frame.
    const std::vector<std::vector<int>> orders = {
        {10, 11, 13}, {13, 11, 10}, {11, 11, 10, 13, 13}, {10, 12, 11, 14, 13}, {13, 10, 9, 11},
    };
    for (const std::vector<int>& order : orders) {
        std::string name;
        for (int n : order)
            name += std::to_string(n) + " ";
        SCOPED_TRACE("order " + name);
        Reader reader;
        ASSERT_EQ(reader->OpenFile(data.c_str(), index.c_str(), 0), 1);
        for (int n : order) {
            SourceFrame frame;
            // The position of n in kFrames selects its JPEG. A number not found there must read as
            // 0.
            const int* found = std::find(std::begin(kFrames), std::end(kFrames), n);
            if (found == std::end(kFrames)) {
                EXPECT_EQ(reader->ReadFrame(&frame, n), 0) << n;
                continue;
            }
            ASSERT_EQ(reader->ReadFrame(&frame, n), 1) << n;
            // The pause lets the read ahead of the next block finish. If that read reused the
            // buffer behind this frame, the compare that follows would catch it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the next read lands
            const Bytes& jpeg = jpegs[static_cast<size_t>(found - kFrames)];
            ASSERT_EQ(Bytes(frame.jpegData, frame.jpegData + frame.jpegSize), jpeg) << n;
            const SourceFrame values = SampleValues(n);
            EXPECT_EQ(std::memcmp(&frame, &values, kSourceFrameValueBytes), 0) << n;
        }
    }
}

// Each round closes the reader while the read ahead of frame 11, started by reading 10, is still
// in flight. Reopening must start from a clean state each time, and three rounds repeat that.
TEST_F(ZovaPair, ClosesAndReopensWhileReadingAhead) {
    Reader reader;
    SourceFrame frame;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(reader->OpenFile(data.c_str(), index.c_str(), 0), 1);
        ASSERT_EQ(reader->ReadFrame(&frame, 10), 1);  // frame 11 is being read
        ASSERT_EQ(reader->CloseFile(), 1);
        EXPECT_EQ(reader->ReadFrame(&frame, 11), 0) << "closed";
    }
    ASSERT_EQ(reader->OpenFile(data.c_str(), index.c_str(), 0), 1);
    ASSERT_EQ(reader->ReadFrame(&frame, 11), 1);
    EXPECT_EQ(Bytes(frame.jpegData, frame.jpegData + frame.jpegSize), jpegs[1]);
    // After reading 10 the reader goes out of scope with a read still pending, so teardown must
    // wait for or drop it.
    ASSERT_EQ(reader->ReadFrame(&frame, 10), 1);  // released with frame 11 in flight
}

// With first frame 1 and last frame 0 the range is empty. A writer in this state accepts no frame,
// and the pair still opens with no frames.
TEST(ZovaReaderTest, EmptyRangeOpensWithNoFrames) {
    ScratchDir dir;
    ZovaWriter w;
    ASSERT_TRUE(w.Open(dir / "e.zova", dir / "e.zoi", SampleSourceHead(), 1, 0));
    SourceFrame values = SampleValues(1);
    const Bytes jpeg = FakeJpeg(10, 1);
    // Frame 1 lies outside 1..0, so AddFrame refuses it.
    EXPECT_FALSE(w.AddFrame(1, values, jpeg.data(), 10)) << "outside the empty range";
    ASSERT_FALSE(w.Close());  // the failed AddFrame spoils the pair
    // A fresh Open on the same paths starts over, and closing with no frames succeeds.
    ASSERT_TRUE(w.Open(dir / "e.zova", dir / "e.zoi", SampleSourceHead(), 1, 0));
    ASSERT_TRUE(w.Close()) << w.Error();
    // With no entries the index is its 32-byte header alone; the entries start at byte 0x20.
    EXPECT_EQ(ReadBytes(dir / "e.zoi").size(), 32u);

    Reader reader;
    ASSERT_EQ(reader->OpenFile((dir / "e.zova").c_str(), (dir / "e.zoi").c_str(), 0), 1);
    FrameRange range{};
    reader->GetFrameRange(&range);
    EXPECT_EQ(range.firstFrame, 1);
    EXPECT_EQ(range.lastFrame, 0);
}

// Frame 0 gets a 5000-byte JPEG and frame 1 a 70-byte one. The second read must not spoil a copy
// made from the first.
TEST(ZovaReaderTest, JpegStaysValidUntilTheNextCall) {
    ScratchDir dir;
    ZovaWriter w;
    ASSERT_TRUE(w.Open(dir / "j.zova", dir / "j.zoi", SampleSourceHead(), 0, 1));
    const Bytes a = FakeJpeg(5000, 1);
    const Bytes b = FakeJpeg(70, 2);
    ASSERT_TRUE(w.AddFrame(0, SampleValues(0), a.data(), 5000));
    ASSERT_TRUE(w.AddFrame(1, SampleValues(1), b.data(), 70));
    ASSERT_TRUE(w.Close());
    Reader reader;
    ASSERT_EQ(reader->OpenFile((dir / "j.zova").c_str(), (dir / "j.zoi").c_str(), 0), 1);
    SourceFrame f0;
    SourceFrame f1;
    ASSERT_EQ(reader->ReadFrame(&f0, 0), 1);
    // The copy is made before any further call, while f0's bytes are sure to be valid.
    const Bytes copy(f0.jpegData, f0.jpegData + f0.jpegSize);
    FrameRange range{};
    reader->GetFrameRange(&range);  // a call that reads no frame keeps the bytes
    EXPECT_EQ(Bytes(f0.jpegData, f0.jpegData + f0.jpegSize), a);
    ASSERT_EQ(reader->ReadFrame(&f1, 1), 1);
    EXPECT_EQ(Bytes(f1.jpegData, f1.jpegData + f1.jpegSize), b);
    // The copy was taken while f0's bytes were still valid, so it must still equal the first JPEG.
    EXPECT_EQ(copy, a);
}

// A frame's bytes are handed over once, right after the frame was read: they
// then outlive the reader's later reads (read ahead or not), and the buffer
// given in exchange is read into instead. Nothing is handed over without a
// frame just read.
TEST_F(ZovaPair, TakeFrameBytesHandsTheFrameOver) {
    // TakeFrameBytes swaps its argument with the buffer holding the frame just read. It returns 1
    // when it handed bytes over and 0 when there was nothing to hand over.
    Reader reader;
    ASSERT_EQ(reader->OpenFile(data.c_str(), index.c_str(), 0), 1);
    std::vector<unsigned char> none;
    // No frame has been read yet, so nothing is handed over.
    EXPECT_EQ(reader->TakeFrameBytes(none), 0);
    std::vector<SourceFrame> frames(std::size(kFrames));
    std::vector<std::vector<unsigned char>> taken;
    for (size_t i = 0; i < std::size(kFrames); ++i) {
        ASSERT_EQ(reader->ReadFrame(&frames[i], kFrames[i]), 1);
        // The buffer given in exchange is 100 bytes of 0xEE. The reader keeps it and reads later
        // frames into it.
        std::vector<unsigned char> buffer(100, 0xEE);
        ASSERT_EQ(reader->TakeFrameBytes(buffer), 1);
        // A second take right after the first finds nothing left to give.
        EXPECT_EQ(reader->TakeFrameBytes(buffer), 0) << "handed over twice";
        const unsigned char* jpeg = frames[i].jpegData;
        // After the swap the frame's jpegData points inside the buffer the caller now owns.
        EXPECT_TRUE(jpeg >= buffer.data() &&
                    jpeg + frames[i].jpegSize <= buffer.data() + buffer.size());
        taken.push_back(std::move(buffer));
    }
    SourceFrame again;
    // This read lands in a buffer the reader got in exchange, and must still give the right bytes.
    ASSERT_EQ(reader->ReadFrame(&again, kFrames[0]), 1);  // read back into a traded buffer
    EXPECT_EQ(Bytes(again.jpegData, again.jpegData + again.jpegSize), jpegs[0]);
    // Reading gap 12 gives 0. Because no frame was just read, the take that follows hands nothing
    // over.
    EXPECT_EQ(reader->ReadFrame(&again, 12), 0);
    EXPECT_EQ(reader->TakeFrameBytes(none), 0);
    // Each taken buffer still holds its frame's JPEG, even though the reader has read three more
    // times since.
    for (size_t i = 0; i < std::size(kFrames); ++i)
        EXPECT_EQ(Bytes(frames[i].jpegData, frames[i].jpegData + frames[i].jpegSize), jpegs[i]);
    // Refused takes leave their argument untouched.
    EXPECT_TRUE(none.empty());
}

// Each bad frame is refused by a writer on its own. The cases are 10 above 0..9, -1 below it, a
// null JPEG, a zero size and a size one past the largest. A fresh writer for each keeps an earlier
// refusal from spoiling the next case.
TEST(ZovaWriterTest, RefusesWhatTheReaderWouldRefuse) {
    ScratchDir dir;
    ZovaWriter w;
    ASSERT_TRUE(w.Open(dir / "w.zova", dir / "w.zoi", SampleSourceHead(), 0, 9));
    const Bytes jpeg = FakeJpeg(20, 0);
    struct Case {
        int number;
        const unsigned char* jpeg;
        uint32_t size;
    } cases[] = {{10, jpeg.data(), 20},
                 {-1, jpeg.data(), 20},
                 {2, nullptr, 20},
                 {2, jpeg.data(), 0},
                 {2, jpeg.data(), kZovaMaxJpegSize + 1}};
    for (const Case& c : cases) {
        ZovaWriter fresh;
        ASSERT_TRUE(fresh.Open(dir / "w.zova", dir / "w.zoi", SampleSourceHead(), 0, 9));
        EXPECT_FALSE(fresh.AddFrame(c.number, SampleValues(1), c.jpeg, c.size)) << c.number;
    }
    ZovaWriter order;
    ASSERT_TRUE(order.Open(dir / "w.zova", dir / "w.zoi", SampleSourceHead(), 0, 9));
    ASSERT_TRUE(order.AddFrame(3, SampleValues(3), jpeg.data(), 20));
    // Numbers must rise, so a second frame 3 is refused.
    EXPECT_FALSE(order.AddFrame(3, SampleValues(3), jpeg.data(), 20)) << "repeated number";
}

// The value bytes listed in kSourceFrameUnsetRanges are filled with 0xEE before writing. The file
// must hold zero there and the caller's bytes everywhere else.
TEST(ZovaWriterTest, UnsetValueBytesAreWrittenAsZero) {
    ScratchDir dir;
    SourceFrame values = SampleValues(4);
    auto* bytes = reinterpret_cast<unsigned char*>(&values);
    for (const ByteRange& r : kSourceFrameUnsetRanges)
        std::memset(bytes + r.begin, 0xEE, r.end - r.begin);
    ZovaWriter w;
    const Bytes jpeg = FakeJpeg(30, 4);
    ASSERT_TRUE(w.Open(dir / "u.zova", dir / "u.zoi", SampleSourceHead(), 4, 4));
    ASSERT_TRUE(w.AddFrame(4, values, jpeg.data(), 30));
    ASSERT_TRUE(w.Close());
    const Bytes file = ReadBytes(dir / "u.zova");
    // The data file is a 256-byte header, one block's 0xB8 bytes of head and values, and the 30
    // JPEG bytes: 256 + 184 + 30 = 470.
    ASSERT_EQ(file.size(), 256u + 0xB8 + 30);
    // The frame values start 0x10 into the block, after its 16-byte head.
    const unsigned char* stored = file.data() + 256 + 0x10;
    for (size_t i = 0; i < kSourceFrameValueBytes; ++i) {
        bool unset = false;
        for (const ByteRange& r : kSourceFrameUnsetRanges)
            unset = unset || (i >= r.begin && i < r.end);
        EXPECT_EQ(stored[i], unset ? 0 : bytes[i]) << "value byte 0x" << std::hex << i;
    }
}

// ---------------------------------------------------------------------------
// Damaged pairs: each case spoils one thing of a valid pair (frames 10, 11,
// 13 of 10..14). `reseal` repairs the CRCs and recorded size afterwards, so
// that the defect itself is what the checks meet.

struct Damage {
    // Each case names one defect, spoils the bytes, says whether to reseal and what the reader and
    // CheckZovaPair must report.
    const char* name;
    std::function<void(Bytes& data, Bytes& index)> spoil;
    bool reseal;
    int open;             // OpenFile result
    int readFrame;        // ReadFrame(11) when the pair opens
    const char* message;  // part of CheckZovaPair's message
};

// Index entries are 16 bytes. Each holds the frame number as i32 at +0, the block length as u32 at
// +4 and the block offset as u64 at +8.
constexpr size_t kEntry0 = 0x20;  // first index entry
constexpr size_t kEntry1 = 0x30;  // frame 11
// Reads entry 1's offset, which is where frame 11's block starts in the data file.
size_t Block11(const Bytes& index) {
    return fileio::LoadU64(index.data() + kEntry1 + 8);
}

// The index header holds the magic at 0, version at 4, first frame at 8, last at 12, entry count
// at 16, entry-table CRC at 20 and data size at 24. Each block is at least 0xB9 bytes: 0xB8 of
// head and values plus at least one JPEG byte. In the last case, 3 entries need 256 + 3 × 185 =
// 811 bytes, but the file keeps only 626.
const Damage kDamages[] = {
    {"zero-length data file", [](Bytes& d, Bytes&) { d.clear(); }, false, 0, 0, "file header"},
    {"zero-length index", [](Bytes&, Bytes& i) { i.clear(); }, false, 0, 0, "index header"},
    {"data magic", [](Bytes& d, Bytes&) { d[0] = 'X'; }, false, 0, 0, "magic expected \"ZOVA\""},
    {"data version", [](Bytes& d, Bytes&) { d[4] = 2; }, false, 0, 0, "version expected 1"},
    {"index magic", [](Bytes&, Bytes& i) { i[3] = 'Y'; }, false, 0, 0, "magic expected \"ZOIX\""},
    {"index version", [](Bytes&, Bytes& i) { StoreU32(&i[4], 2); }, false, 0, 0,
     "version expected 1"},
    {"truncated index", [](Bytes&, Bytes& i) { DropLast(i, 8); }, false, 0, 0, "needs a file of"},
    {"index one byte long", [](Bytes&, Bytes& i) { i.push_back(0); }, false, 0, 0,
     "needs a file of"},
    {"count overflow", [](Bytes&, Bytes& i) { StoreU32(&i[0x10], 0xFFFFFFFF); }, false, 0, 0,
     "entry count 4294967295"},
    {"table CRC", [](Bytes&, Bytes& i) { i[0x14] ^= 1; }, false, 0, 0, "entry table CRC"},
    {"data size mismatch", [](Bytes& d, Bytes&) { d.push_back(0); }, false, 0, 0, "data file size"},
    {"descending numbers",
     [](Bytes&, Bytes& i) {
         // Swapping the two numbers keeps the set of numbers but breaks the rising order at entry
         // 1.
         StoreI32(&i[kEntry0], 11);
         StoreI32(&i[kEntry1], 10);
     },
     true, 0, 0, "expected above"},
    {"repeated number", [](Bytes&, Bytes& i) { StoreI32(&i[kEntry1], 10); }, true, 0, 0,
     "expected above"},
    {"number above the range", [](Bytes&, Bytes& i) { StoreI32(&i[0x40], 15); }, true, 0, 0,
     "expected inside 10..14"},
    {"number below the range", [](Bytes&, Bytes& i) { StoreI32(&i[kEntry0], 9); }, true, 0, 0,
     "expected inside 10..14"},
    {"entries with an empty range", [](Bytes&, Bytes& i) { StoreI32(&i[0x0c], 9); }, true, 0, 0,
     "is empty but"},
    {"offset past the end", [](Bytes& d, Bytes& i) { StoreU64(&i[kEntry1 + 8], d.size()); }, true,
     0, 0, "expected inside the data file"},
    {"block running past the end",
     [](Bytes& d, Bytes& i) { StoreU64(&i[kEntry1 + 8], d.size() - 0xB8); }, true, 0, 0,
     "expected inside the data file"},
    {"offset overflowing with the length",
     [](Bytes&, Bytes& i) { StoreU64(&i[kEntry1 + 8], UINT64_MAX - 100); }, true, 0, 0,
     "expected inside the data file"},
    {"offset inside the file header", [](Bytes&, Bytes& i) { StoreU64(&i[kEntry1 + 8], 16); }, true,
     0, 0, "expected inside the data file"},
    {"block length without a JPEG", [](Bytes&, Bytes& i) { StoreU32(&i[kEntry1 + 4], 0xB8); }, true,
     0, 0, "block length expected"},
    {"block length above 256 MiB",
     [](Bytes&, Bytes& i) { StoreU32(&i[kEntry1 + 4], 0xB8 + kZovaMaxJpegSize + 1); }, true, 0, 0,
     "block length expected"},
    {"missing trailing block bytes", [](Bytes& d, Bytes&) { DropLast(d, 1); }, true, 0, 0,
     "expected inside the data file"},
    {"block magic", [](Bytes& d, Bytes& i) { d[Block11(i)] = 'z'; }, true, 1, 2,
     "magic expected \"ZFRM\""},
    {"block frame number", [](Bytes& d, Bytes& i) { StoreI32(&d[Block11(i) + 4], 12); }, true, 1, 2,
     "frame number expected 11, found 12"},
    {"block JPEG size", [](Bytes& d, Bytes& i) { d[Block11(i) + 8] ^= 4; }, true, 1, 2,
     "JPEG size expected"},
    {"block CRC", [](Bytes& d, Bytes& i) { d[Block11(i) + 0xB8 + 5] ^= 0x40; }, false, 1, 2,
     "CRC expected"},
    {"values CRC", [](Bytes& d, Bytes& i) { d[Block11(i) + 0x10] ^= 1; }, false, 1, 2,
     "CRC expected"},
    {"two damaged blocks",
     [](Bytes& d, Bytes& i) {
         // Flips the first JPEG byte of the blocks of frames 10 and 13. No reseal is done, so
         // their CRCs fail while frame 11 still reads.
         d[fileio::LoadU64(i.data() + kEntry0 + 8) + 0xB8] ^= 1;
         d[fileio::LoadU64(i.data() + kEntry1 + 16 + 8) + 0xB8] ^= 1;
     },
     false, 1, 1, "(and 1 more unreadable frames)"},
    // The blocks must lie back to back from byte 256 in index order, up to
    // the end of the data file: no two entries can share a byte.
    {"trailing bytes after the last block", [](Bytes& d, Bytes&) { d.insert(d.end(), 10, 0); },
     true, 0, 0, "expected to end after"},
    {"blocks out of order",
     [](Bytes&, Bytes& i) {
         // Swaps the length and offset fields of entries 0 and 1 but leaves their numbers. Entry 0
         // then no longer starts at byte 256.
         Bytes e0(i.begin() + kEntry0 + 4, i.begin() + kEntry0 + 16);
         std::copy(i.begin() + kEntry1 + 4, i.begin() + kEntry1 + 16, i.begin() + kEntry0 + 4);
         std::copy(e0.begin(), e0.end(), i.begin() + kEntry1 + 4);
     },
     true, 0, 0, "block offset expected 256"},
    {"two entries for one block",
     [](Bytes&, Bytes& i) {
         // Entry 1 takes entry 0's length and offset, so both name the block at 256.
         std::copy(i.begin() + kEntry0 + 4, i.begin() + kEntry0 + 16, i.begin() + kEntry1 + 4);
     },
     true, 0, 0, "index entry 1 (frame 11): block offset expected"},
    {"overlapping blocks", [](Bytes&, Bytes& i) { StoreU64(&i[kEntry1 + 8], Block11(i) - 1); },
     true, 0, 0, "index entry 1 (frame 11): block offset expected"},
    {"bytes between two blocks",
     [](Bytes& d, Bytes& i) {
         // Inserts 8 zero bytes before frame 11's block and moves the offsets of entries 1 and 2
         // by 8 to keep them pointing at their blocks. Resealing then fixes the recorded size, so
         // only the gap remains.
         d.insert(d.begin() + static_cast<std::ptrdiff_t>(Block11(i)), 8, 0);
         StoreU64(&i[kEntry1 + 8], Block11(i) + 8);
         StoreU64(&i[kEntry1 + 16 + 8], fileio::LoadU64(i.data() + kEntry1 + 16 + 8) + 8);
     },
     true, 0, 0, "index entry 1 (frame 11): block offset expected"},
    {"more entries than the data file can hold", [](Bytes& d, Bytes&) { d.resize(256 + 2 * 0xB9); },
     true, 0, 0, "entry count 3 needs a data file of at least 811 bytes"},
};

// Shows the case by its name in test output.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

// ZovaPair writes a fresh valid pair for each case before the case spoils it.
class ZovaDamageTest : public ZovaPair, public ::testing::WithParamInterface<Damage> {};

TEST_P(ZovaDamageTest, HasItsExpectedOutcome) {
    const Damage& damage = GetParam();
    Bytes d = ReadBytes(data);
    Bytes i = ReadBytes(index);
    // The spoiled bytes are changed in memory and written back over the pair.
    damage.spoil(d, i);
    if (damage.reseal)
        ResealZova(d, i);
    WriteBytes(data, d);
    WriteBytes(index, i);

    Reader reader;
    // The test stops here if the open result differs from the expected value, so the frame checks
    // run only for pairs that open as expected.
    ASSERT_EQ(reader->OpenFile(data.c_str(), index.c_str(), 0), damage.open);
    // Holds the numbers from 10 to 14 for which ReadFrame gives 2 (unreadable).
    std::vector<int> unreadable;  // what conversion, reading every number, finds damaged
    if (damage.open == 1) {
        SourceFrame frame;
        EXPECT_EQ(reader->ReadFrame(&frame, 11), damage.readFrame);
        // The same, when frame 11 was read ahead while frame 10 was in use.
        Reader ahead;
        ASSERT_EQ(ahead->OpenFile(data.c_str(), index.c_str(), 0), 1);
        for (int n = 10; n <= 14; ++n) {
            // A second reader reads in order, so frame 11 is read ahead while frame 10 is in use.
            if (ahead->ReadFrame(&frame, n) == 2)
                unreadable.push_back(n);
        }
        // The count of 11 (0 or 1) must match whether the direct read found it damaged.
        EXPECT_EQ(std::count(unreadable.begin(), unreadable.end(), 11), damage.readFrame == 2)
            << "read ahead";
    }
    // The checked read of `zovazivi info` refuses at open exactly what the
    // reader refuses, and names exactly the frames the reader cannot read.
    bool opened = false;
    std::vector<int> named;
    std::string error;
    EXPECT_FALSE(CheckZovaPair(
        data, index, [&](const ZovaPairInfo&) { opened = true; },
        [&](const ZovaFrameInfo& f) {
            if (f.error != nullptr)
                named.push_back(f.frameNumber);
        },
        error));
    // CheckZovaPair reports the pair info only for pairs the reader opens.
    EXPECT_EQ(opened, damage.open == 1);
    // Frames named with an error must equal those the reader found unreadable, in the same order.
    EXPECT_EQ(named, unreadable);
    EXPECT_NE(error.find(damage.message), std::string::npos) << error;
    // The message must start with the scratch directory path, so it names the file first.
    EXPECT_EQ(error.find(dir.Path()), 0u) << "names the file: " << error;
}

// Runs the test once for each entry in kDamages.
INSTANTIATE_TEST_SUITE_P(Table, ZovaDamageTest, ::testing::ValuesIn(kDamages), CaseName<Damage>);

TEST(ZovaReaderTest, MissingFilesDoNotOpen) {
    ScratchDir dir;
    Reader reader;
    // Missing files, a folder given as both files, and null paths all fail to open.
    EXPECT_EQ(reader->OpenFile((dir / "none.zova").c_str(), (dir / "none.zoi").c_str(), 0), 0);
    EXPECT_EQ(reader->OpenFile(dir.Path().c_str(), dir.Path().c_str(), 0), 0) << "a folder";
    EXPECT_EQ(reader->OpenFile(nullptr, nullptr, 0), 0);
    FrameRange range{};
    // After the failed opens the range reads 0..0.
    reader->GetFrameRange(&range);
    EXPECT_EQ(range.firstFrame, 0);
    EXPECT_EQ(range.lastFrame, 0);
}

// A text may fill its field without a zero byte, in the header and in the
// frame values alike: written, opened and read back byte for byte.
TEST(ZovaReaderTest, TextsThatFillTheirFieldsReadBack) {
    // Each header text is filled to its full size with no zero byte. timestamp1 holds a short date
    // text padded with spaces.
    ScratchDir dir;
    SourceFileHead head = SampleSourceHead();
    std::memset(head.textA, 'A', sizeof head.textA);
    std::memset(head.timestamp1, ' ', sizeof head.timestamp1);
    std::memcpy(head.timestamp1, "2020-1-5 7:3:9", 14);
    std::memset(head.timestamp2, '9', sizeof head.timestamp2);
    std::memset(head.textD, 'D', sizeof head.textD);
    SourceFrame values = SampleValues(3);
    std::memset(values.texts.textA, 'a', sizeof values.texts.textA);
    const Bytes jpeg = FakeJpeg(50, 3);

    ZovaWriter w;
    ASSERT_TRUE(w.Open(dir / "t.zova", dir / "t.zoi", head, 3, 3)) << w.Error();
    ASSERT_TRUE(w.AddFrame(3, values, jpeg.data(), 50)) << w.Error();
    ASSERT_TRUE(w.Close()) << w.Error();

    Reader reader;
    ASSERT_EQ(reader->OpenFile((dir / "t.zova").c_str(), (dir / "t.zoi").c_str(), 0), 1);
    // The header read back carries the file's magic and version, so the expected head takes those
    // two before the compare.
    std::memcpy(head.magic, "ZOVA", 4);
    head.version = 1;
    EXPECT_EQ(std::memcmp(reader->GetHead(), &head, sizeof head), 0);
    SourceFrame frame;
    frame.Reset();
    ASSERT_EQ(reader->ReadFrame(&frame, 3), 1);
    EXPECT_EQ(std::memcmp(&frame, &values, kSourceFrameValueBytes), 0);
    std::string error;
    // Null callbacks are accepted, and the checked read passes.
    EXPECT_TRUE(CheckZovaPair(dir / "t.zova", dir / "t.zoi", nullptr, nullptr, error)) << error;
}

// 100 entries that all name one 256 MiB block: refused when the pair opens,
// by the layout of the index alone, without reading a single block.
TEST(ZovaReaderTest, EntriesSharingOneBigBlockAreRefusedAtOpen) {
    // The full length of a block holding the largest JPEG is 0xB8 + kZovaMaxJpegSize.
    ScratchDir dir;
    const uint32_t length = 0xB8 + kZovaMaxJpegSize;
    // Only the 256-byte header and the 16-byte head of one block are written: magic "ZFRM", number
    // 0 and the largest JPEG size.
    Bytes head(256, 0);
    std::memcpy(head.data(), "ZOVA", 4);
    head[4] = 1;
    Bytes block(0x10, 0);
    std::memcpy(block.data(), "ZFRM", 4);
    StoreU32(&block[8], kZovaMaxJpegSize);
    head.insert(head.end(), block.begin(), block.end());
    WriteBytes(dir / "big.zova", head);
    const uint64_t dataSize = 256 + uint64_t{length};
    // The file is extended to the size one such block needs. The rest is never written.
    std::filesystem::resize_file(dir / "big.zova", dataSize);  // sparse

    // The index has 100 entries, numbers 0..99, all with the full length at offset 256. The
    // recorded data size fits exactly one block.
    Bytes index(32 + 16 * 100, 0);
    std::memcpy(index.data(), "ZOIX", 4);
    StoreU32(&index[4], 1);
    StoreI32(&index[8], 0);
    StoreI32(&index[12], 99);
    StoreU32(&index[16], 100);
    StoreU64(&index[24], dataSize);
    for (int n = 0; n < 100; ++n) {
        unsigned char* e = &index[32 + 16 * static_cast<size_t>(n)];
        StoreI32(e, n);
        StoreU32(e + 4, length);
        StoreU64(e + 8, 256);
    }
    // The table CRC covers the entries from byte 32 on, starting from 0. It must match, so that
    // the layout check is what refuses the pair.
    StoreU32(&index[20], fileio::Crc32(0, index.data() + 32, index.size() - 32));
    WriteBytes(dir / "big.zoi", index);

    Reader reader;
    EXPECT_EQ(reader->OpenFile((dir / "big.zova").c_str(), (dir / "big.zoi").c_str(), 0), 0);
    int calls = 0;
    std::string error;
    EXPECT_FALSE(CheckZovaPair(
        dir / "big.zova", dir / "big.zoi", [&](const ZovaPairInfo&) { ++calls; },
        [&](const ZovaFrameInfo&) { ++calls; }, error));
    // Neither callback ran, so the pair was refused before its info was reported and before any
    // block was read.
    EXPECT_EQ(calls, 0) << "no block was read";
    // Entry 1 must start at 256 + length, right after entry 0's block, but names 256 again.
    EXPECT_NE(error.find("index entry 1 (frame 1): block offset expected " +
                         std::to_string(dataSize) + " (right after the previous block), found 256"),
              std::string::npos)
        << error;
}

// A block's 16-byte head is checked before its body is read: here the body
// is gone (the file was cut short after it opened), and the damaged head is
// what the read reports.
TEST_F(ZovaPair, ABlockHeadIsCheckedBeforeItsBody) {
    // Frame 11's magic is spoiled, then the data file is cut short inside the info callback, after
    // the pair has opened.
    Bytes d = ReadBytes(data);
    const Bytes i = ReadBytes(index);
    const size_t block11 = Block11(i);
    d[block11] = 'X';
    WriteBytes(data, d);
    std::vector<std::string> errors;
    std::string error;
    EXPECT_FALSE(CheckZovaPair(
        data, index, [&](const ZovaPairInfo&) { std::filesystem::resize_file(data, block11 + 16); },
        [&](const ZovaFrameInfo& f) {
            if (f.error != nullptr)
                errors.push_back(*f.error);
        },
        error));
    // Both frame 11 and frame 13 fail. The error for frame 11 is its head's bad magic, not the
    // missing body, which shows the head is checked first.
    ASSERT_EQ(errors.size(), 2u) << error;  // frames 11 and 13
    EXPECT_NE(errors[0].find("frame 11 block at " + std::to_string(block11) +
                             ": magic expected \"ZFRM\""),
              std::string::npos)
        << errors[0];
}

// The next number with an entry, across runs of numbers without one, up to
// both ends of the number line.
TEST(ZovaReaderTest, NextFrameNumberCrossesGapsInOneCall) {
    ScratchDir dir;
    ZovaWriter w;
    // The range spans every int, and the entries are INT_MIN, 0 and 5.
    ASSERT_TRUE(w.Open(dir / "n.zova", dir / "n.zoi", SampleSourceHead(), INT_MIN, INT_MAX));
    const Bytes jpeg = FakeJpeg(20, 0);
    for (int n : {INT_MIN, 0, 5})
        ASSERT_TRUE(w.AddFrame(n, SampleValues(1), jpeg.data(), 20)) << w.Error();
    ASSERT_TRUE(w.Close()) << w.Error();

    Reader reader;
    int next = 12345;
    // Before any open the call gives 0.
    EXPECT_EQ(reader->NextFrameNumber(0, &next), 0) << "not open";
    ASSERT_EQ(reader->OpenFile((dir / "n.zova").c_str(), (dir / "n.zoi").c_str(), 0), 1);
    const struct {
        int from;
        int found;  // 1 when there is a next entry
        int next;
    } cases[] = {{INT_MIN, 1, INT_MIN},
                 {INT_MIN + 1, 1, 0},
                 {-1, 1, 0},
                 {0, 1, 0},
                 {1, 1, 5},
                 {5, 1, 5},
                 {6, 0, 0},
                 {INT_MAX, 0, 0}};
    for (const auto& c : cases) {
        next = 12345;
        EXPECT_EQ(reader->NextFrameNumber(c.from, &next), c.found) << c.from;
        if (c.found == 1) {
            EXPECT_EQ(next, c.next) << c.from;
        }
    }

    // Walking the whole range the way the worker does: one call per entry
    // and one more, and every entry reads.
    std::vector<int> read;
    // from is 64-bit, so next + 1 cannot overflow when next is INT_MAX. The loop stops once from
    // passes INT_MAX.
    int64_t from = INT_MIN;
    int calls = 0;
    while (from <= INT_MAX && reader->NextFrameNumber(static_cast<int>(from), &next) == 1) {
        ++calls;
        SourceFrame frame;
        ASSERT_EQ(reader->ReadFrame(&frame, next), 1) << next;
        read.push_back(next);
        from = int64_t{next} + 1;
    }
    EXPECT_EQ(read, (std::vector<int>{INT_MIN, 0, 5}));
    // Only calls that found an entry are counted. The last call, from 6, gives 0 and ends the
    // loop.
    EXPECT_EQ(calls, 3);
}

// What is not a regular file is refused as the data file or as the index,
// at once: a named pipe without a writer must not block the open.
TEST(ZovaReaderTest, PipesDevicesSocketsAndFoldersAreRefusedWithoutBlocking) {
    // The valid pair is written first. Each odd path then replaces one of its two files.
    ScratchDir dir;
    {
        ZovaWriter w;
        ASSERT_TRUE(w.Open(dir / "good.zova", dir / "good.zoi", SampleSourceHead(), 0, 0));
        const Bytes jpeg = FakeJpeg(20, 0);
        ASSERT_TRUE(w.AddFrame(0, SampleValues(0), jpeg.data(), 20));
        ASSERT_TRUE(w.Close());
    }
    const std::string fifo = dir / "pipe";
    // The named pipe has no writer, so a plain blocking open for reading would wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding creates the socket file at socketPath.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const std::string& odd : {fifo, std::string("/dev/null"), socketPath, dir.Path()}) {
        for (const bool asIndex : {false, true}) {
            SCOPED_TRACE(odd + (asIndex ? " as the index" : " as the data file"));
            const std::string data = asIndex ? dir / "good.zova" : odd;
            const std::string index = asIndex ? odd : dir / "good.zoi";
            // Each open runs on its own thread, so a blocking open shows up as a timeout, not a
            // hung test.
            auto check = std::async(std::launch::async, [&] {
                Reader reader;
                EXPECT_EQ(reader->OpenFile(data.c_str(), index.c_str(), 0), 0);
                std::string error;
                EXPECT_FALSE(CheckZovaPair(data, index, nullptr, nullptr, error));
                EXPECT_NE(error.find(odd), std::string::npos) << error;
            });
            // After 30 seconds without a result the open counts as blocked.
            if (check.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << "blocked in open";
                // Give the waiting opens a writer, so that the test ends.
                while (check.wait_for(std::chrono::milliseconds(100)) !=
                       std::future_status::ready) {
                    // A write-only non-blocking open of a pipe succeeds only while a reader waits
                    // in its open, and that frees the waiting reader. Otherwise it fails and the
                    // loop tries again.
                    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
            // get rethrows anything the thread threw.
            check.get();
        }
    }
    ::close(sock);
    Reader reader;
    // The good pair still opens after all the refusals.
    EXPECT_EQ(reader->OpenFile((dir / "good.zova").c_str(), (dir / "good.zoi").c_str(), 0), 1);
}

// No exception leaves the read-ahead thread: a read that throws is a failed
// read of that frame, and the thread goes on serving the next one.
int throwsLeft = 0;
// throwsLeft and throwKind are set before each Start. They tell the next read to throw, and what.
int throwKind = 0;
// Stands in for ReadZovaBlock. While throwsLeft is above zero it throws std::bad_alloc (kind 0),
// std::runtime_error (kind 1) or a plain int (any other kind). After that it reads the block
// normally.
bool ThrowingRead(const fileio::ReadFile& data, const ZovaIndexEntry& entry,
                  std::vector<unsigned char>& block, std::string& error) {
    if (throwsLeft > 0) {
        --throwsLeft;
        if (throwKind == 0)
            throw std::bad_alloc();
        if (throwKind == 1)
            throw std::runtime_error("disk on fire");
        throw 42;
    }
    return ReadZovaBlock(data, entry, block, error);
}

TEST_F(ZovaPair, ReadAheadSurvivesAReadThatThrows) {
    fileio::ReadFile dataFile;
    fileio::ReadFile indexFile;
    SourceFileHead head;
    ZovaIndex table;
    std::string error;
    // The pair is opened at the lower level, so the test drives ZovaReadAhead on its own with the
    // throwing read.
    ASSERT_TRUE(OpenZovaPair(data, index, dataFile, indexFile, head, table, error)) << error;
    ZovaReadAhead ahead(dataFile, ThrowingRead);
    for (throwKind = 0; throwKind < 3; ++throwKind) {
        SCOPED_TRACE(throwKind);
        throwsLeft = 1;
        std::vector<unsigned char> block;
        bool ok = true;
        // Each round, the read for frame 10 throws exactly once.
        ASSERT_TRUE(ahead.Start(table.entries[0]));
        // Take still returns a result. ok is false, and the error names the data file.
        ASSERT_TRUE(ahead.Take(10, block, ok, error));
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(data), std::string::npos) << error;
        // The same thread then serves frame 11 normally, whatever was thrown before.
        ASSERT_TRUE(ahead.Start(table.entries[1]));
        ASSERT_TRUE(ahead.Take(11, block, ok, error));
        EXPECT_TRUE(ok) << error;
        SourceFrame frame;
        // The raw block is decoded into a frame, and its JPEG must match frame 11's.
        FillSourceFrame(block, frame);
        EXPECT_EQ(Bytes(frame.jpegData, frame.jpegData + frame.jpegSize), jpegs[1]);
    }
}

}  // namespace
