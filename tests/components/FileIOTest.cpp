// The file helpers under the readers and writers: the CRC-32 against zlib's
// crc32 (the CRC both formats name), the buffered writer's byte stream
// when small pieces, large pieces and early writeback mix, reads that run
// past the end, and the owned descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <utility>

#include "components/FileIO.h"
#include "support/ByteFiles.h"
#include "support/SampleRecords.h"
#include "support/ScratchDir.h"

namespace {

uint32_t ZlibCrc(uint32_t crc, const unsigned char* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

TEST(Crc32Test, KnownValue) {
    EXPECT_EQ(fileio::Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(fileio::Crc32(0, nullptr, 0), 0u);
}

// Every length and alignment class the fast paths split on, whole and
// continued across a cut.
TEST(Crc32Test, AgreesWithZlibWholeAndContinued) {
    Bytes data = FakeJpeg((size_t{1} << 20) + 100, 7);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(data[i] ^ (i * 2654435761u >> 24));
    const size_t lengths[] = {1,  3,  8,   15,  16,   17,        63,
                              64, 65, 255, 256, 4099, 65536 + 5, (size_t{1} << 20) + 91};
    for (const size_t length : lengths) {
        for (const size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
            const unsigned char* p = data.data() + start;
            const uint32_t expected = ZlibCrc(0, p, length);
            EXPECT_EQ(fileio::Crc32(0, p, length), expected) << length << " at +" << start;
            const size_t cut = length / 3;
            EXPECT_EQ(fileio::Crc32(fileio::Crc32(0, p, cut), p + cut, length - cut), expected)
                << length << " at +" << start << " cut at " << cut;
        }
    }
}

// Pieces on both sides of the direct-write size and of the buffer size, in an
// order that leaves bytes buffered before every large piece; a writeback step
// far smaller than the file so that writeback starts many times.
TEST(BufferedWriterTest, MixedPiecesKeepTheirOrder) {
    using W = fileio::BufferedWriter;
    const size_t sizes[] = {168,
                            80,
                            W::kDirectSize - 1,
                            80,
                            W::kDirectSize,
                            1,
                            W::kDirectSize + 1,
                            W::kBufferSize - 10,
                            80,
                            W::kBufferSize + 3,
                            W::kDirectSize - 1,
                            W::kDirectSize - 1,
                            3 * W::kBufferSize,
                            7};
    ScratchDir dir;
    W out;
    ASSERT_TRUE(out.Open(dir / "f", O_CREAT | O_EXCL)) << out.Error();
    out.StartWritebackEvery(4096);
    Bytes expected;
    unsigned seed = 1;
    for (const size_t size : sizes) {
        const Bytes piece = FakeJpeg(size, seed++);
        ASSERT_TRUE(out.Write(piece.data(), piece.size())) << out.Error();
        expected.insert(expected.end(), piece.begin(), piece.end());
        EXPECT_EQ(out.Size(), expected.size());
    }
    const unsigned char patch[4] = {'Z', 'D', 'E', 'X'};
    ASSERT_TRUE(out.WriteAt(100, patch, sizeof patch)) << out.Error();
    std::memcpy(expected.data() + 100, patch, sizeof patch);
    ASSERT_TRUE(out.Sync()) << out.Error();
    ASSERT_TRUE(out.Close()) << out.Error();
    EXPECT_TRUE(ReadBytes(dir / "f") == expected);
}

// A read that runs past the end fails and says where the file ends and how
// much was missing; the bytes before the end are read whole.
TEST(ReadFileTest, ReadsPastTheEndSayWhereTheFileEnds) {
    ScratchDir dir;
    const Bytes bytes = FakeJpeg(1000, 3);
    WriteBytes(dir / "f", bytes);
    fileio::ReadFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir / "f", error)) << error;
    EXPECT_EQ(file.Size(), 1000u);
    Bytes got(300);
    ASSERT_TRUE(file.ReadAt(700, got.data(), got.size(), error)) << error;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 700));
    EXPECT_FALSE(file.ReadAt(900, got.data(), got.size(), error));
    EXPECT_EQ(error, dir / "f" + ": file ends at byte 1000, 200 more bytes expected");
    EXPECT_FALSE(file.ReadAt(uint64_t{1} << 63, got.data(), 1, error));
    EXPECT_EQ(error, dir / "f" + ": offset beyond any file");
}

// An Fd closes what it holds exactly once: when it goes, when it is reset
// or assigned over, and never after it was moved away or released.
TEST(FdTest, ClosesWhatItHoldsOnce) {
    const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        fileio::Fd a(raw);
        fileio::Fd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), raw);
        fileio::Fd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    fileio::Fd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int first = d.Get();
    d.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(isOpen(first));
    raw = d.Release();
    EXPECT_FALSE(d);
    EXPECT_TRUE(isOpen(raw));
    EXPECT_EQ(d.Close(), 0);  // nothing held: nothing closed
    EXPECT_TRUE(isOpen(raw));
    fileio::Fd e(raw);
    EXPECT_EQ(e.Close(), 0);
    EXPECT_FALSE(isOpen(raw));
}

}  // namespace
