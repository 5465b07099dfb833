// The file helpers under the readers and writers: the CRC-32 against zlib's
// crc32 (the CRC both formats name), and the buffered writer's byte stream
// when small pieces, large pieces and early writeback mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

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

}  // namespace
