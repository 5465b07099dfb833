// The bounds-checked byte cursor and the encode/decode pair of every fixed
// piece of the two index files and of the ZOVA frame block: the documented
// layout byte for byte, and decode then encode giving the same bytes back
// (the fuzz reseal helper relies on that).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "components/ByteCursor.h"
#include "components/Formats.h"
#include "components/ZiviFormat.h"
#include "components/ZovaFormat.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 01 02 03 ... 10
Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i + 1);
    return b;
}

struct ReadCase {
    const char* name;
    size_t size;                   // of Counting(16), taken from the front
    std::vector<uint64_t> values;  // of U16, U32, U64, U16 read in that order
    bool ok;
    size_t offset;  // after the four reads
};

const ReadCase kReadCases[] = {
    {"fits exactly", 16, {0x0201, 0x06050403, 0x0e0d0c0b0a090807, 0x100f}, true, 16},
    {"last read short by one", 15, {0x0201, 0x06050403, 0x0e0d0c0b0a090807, 0}, false, 14},
    // The U16 after a failed U64 would fit, but the miss sticks.
    {"a miss sticks", 7, {0x0201, 0x06050403, 0, 0}, false, 6},
    {"empty", 0, {0, 0, 0, 0}, false, 0},
};

TEST(ByteReaderTest, LittleEndianAndStickyPastTheEnd) {
    const Bytes bytes = Counting(16);
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        ByteReader in(std::span(bytes.data(), c.size));
        EXPECT_EQ(in.U16(), c.values[0]);
        EXPECT_EQ(in.U32(), c.values[1]);
        EXPECT_EQ(in.U64(), c.values[2]);
        EXPECT_EQ(in.U16(), c.values[3]);
        EXPECT_EQ(in.Ok(), c.ok);
        EXPECT_EQ(in.Offset(), c.offset);
    }
}

TEST(ByteReaderTest, RawViewAndSigned) {
    const Bytes bytes = {0xff, 0xff, 0xff, 0xff, 'Z', 'O', 'I', 'X', 0x7f};
    ByteReader in(bytes);
    EXPECT_EQ(in.I32(), -1);
    unsigned char magic[4];
    in.Raw(magic);
    EXPECT_EQ(std::memcmp(magic, "ZOIX", 4), 0);
    EXPECT_EQ(in.Left(), 1u);
    // Past the end: Raw fills zeros, View is empty, and the byte that is
    // left stays unread.
    in.Raw(magic);
    EXPECT_EQ(std::memcmp(magic, "\0\0\0\0", 4), 0);
    EXPECT_TRUE(in.View(1).empty());
    EXPECT_FALSE(in.Ok());
    EXPECT_EQ(in.Left(), 1u);

    ByteReader view(bytes);
    const auto piece = view.View(4);
    ASSERT_EQ(piece.size(), 4u);
    EXPECT_EQ(piece.data(), bytes.data());
    EXPECT_EQ(view.Offset(), 4u);
}

TEST(ByteWriterTest, RoundTripAndNothingStoredPastTheEnd) {
    Bytes bytes(18, 0xee);
    ByteWriter out(bytes);
    out.U16(0x0201);
    out.I32(-2);
    out.U64(0x0a09080706050403);
    out.U32(0x0e0d0c0b);
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(out.Offset(), 18u);
    EXPECT_EQ(bytes, (Bytes{0x01, 0x02, 0xfe, 0xff, 0xff, 0xff, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e}));

    ByteReader in(bytes);
    EXPECT_EQ(in.U16(), 0x0201u);
    EXPECT_EQ(in.I32(), -2);
    EXPECT_EQ(in.U64(), 0x0a09080706050403u);
    EXPECT_EQ(in.U32(), 0x0e0d0c0bu);
    EXPECT_TRUE(in.Ok());

    // Six bytes: the first word fits, the second does not and nothing of it
    // is stored, and the miss sticks for the short one after it.
    Bytes small(6, 0xee);
    ByteWriter shortOut(small);
    shortOut.U32(0x44332211);
    shortOut.U32(0x88776655);
    shortOut.U16(0xaa99);
    const unsigned char raw[] = {1};
    shortOut.Raw(raw);
    EXPECT_FALSE(shortOut.Ok());
    EXPECT_EQ(shortOut.Offset(), 4u);
    EXPECT_EQ(small, (Bytes{0x11, 0x22, 0x33, 0x44, 0xee, 0xee}));
}

// Encodes `value` into exactly `size` bytes; a piece of another size fails.
template <typename Piece>
Bytes Encode(const Piece& value, size_t size) {
    Bytes bytes(size + 1, 0xee);
    ByteWriter out(std::span(bytes.data(), size));
    value.Encode(out);
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(out.Left(), 0u);
    bytes.pop_back();
    return bytes;
}

// Any bytes decode and encode back to themselves.
template <typename Piece>
void ExpectLossless(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 200);
    ByteReader in(bytes);
    const Piece piece = Piece::Decode(in);
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.Left(), 0u);
    EXPECT_EQ(Encode(piece, size), bytes);
}

uint64_t At(const Bytes& b, size_t offset, size_t width) {
    ByteReader in{std::span(b).subspan(offset, width)};
    return width == 4 ? in.U32() : in.U64();
}

// One field of an encoded piece: where it lies, its width (4 or 8 bytes),
// and the value stored there; or a magic, by its four characters.
struct Field {
    size_t offset;
    size_t width;
    uint64_t value;
    const char* magic = nullptr;
};

// A piece with known values, as encoded and as decoded again.
struct PieceCase {
    const char* name;
    Bytes encoded;
    std::vector<Field> layout;
    std::vector<uint64_t> values;   // of the piece, field by field
    std::vector<uint64_t> decoded;  // the same fields of Decode(encoded)
    std::function<void()> expectLossless;
};

template <typename Piece>
PieceCase Case(const char* name, const Piece& piece, size_t size, std::vector<Field> layout,
               std::function<std::vector<uint64_t>(const Piece&)> fields) {
    PieceCase c{name, Encode(piece, size), std::move(layout), fields(piece), {}, {}};
    ByteReader in(c.encoded);
    c.decoded = fields(Piece::Decode(in));
    EXPECT_TRUE(in.Ok()) << name;
    c.expectLossless = [size] { ExpectLossless<Piece>(size); };
    return c;
}

uint64_t Magic(const unsigned char (&magic)[4]) {
    uint32_t value = 0;
    std::memcpy(&value, magic, 4);
    return value;
}

std::vector<PieceCase> PieceCases() {
    ZovaIndexHead zovaIndexHead{};
    std::memcpy(zovaIndexHead.magic, kZovaIndexMagic, 4);
    zovaIndexHead.version = kZovaIndexVersion;
    zovaIndexHead.firstFrame = -7;
    zovaIndexHead.lastFrame = 123456;
    zovaIndexHead.count = 0x01020304;
    zovaIndexHead.tableCrc = 0xcafef00d;
    zovaIndexHead.dataSize = 0x1122334455667788;

    ZovaBlockHead zovaBlockHead{};
    std::memcpy(zovaBlockHead.magic, kZovaFrameMagic, 4);
    zovaBlockHead.frameNumber = 42;
    zovaBlockHead.jpegSize = 0x00abcdef;
    zovaBlockHead.crc = 0x89abcdef;
    static_assert(kZovaBlockHeadSize == kZovaBlockValuesOffset);

    ZiviIndexHead ziviIndexHead{};
    std::memcpy(ziviIndexHead.magic, kZiviIndexMagic, 4);
    ziviIndexHead.version = kZiviIndexVersion;
    ziviIndexHead.count = 0x0000000500000003;
    ziviIndexHead.dataSize = 0x1122334455667788;
    ziviIndexHead.headCrc = 0x01234567;
    ziviIndexHead.tableCrc = 0x76543210;

    // Signed fields as their bits, so that every field compares alike.
    auto bits = [](int32_t value) { return uint64_t{static_cast<uint32_t>(value)}; };
    return {
        Case<ZovaIndexHead>("ZovaIndexHead", zovaIndexHead, kZovaIndexHeadSize,
                            {{0x00, 4, 0, "ZOIX"},
                             {0x04, 4, 1},
                             {0x08, 4, 0xfffffff9},
                             {0x0c, 4, 123456},
                             {0x10, 4, 0x01020304},
                             {0x14, 4, 0xcafef00d},
                             {0x18, 8, 0x1122334455667788}},
                            [&](const ZovaIndexHead& h) {
                                return std::vector<uint64_t>{
                                    Magic(h.magic),    h.version, bits(h.firstFrame),
                                    bits(h.lastFrame), h.count,   h.tableCrc,
                                    h.dataSize};
                            }),
        Case<ZovaIndexEntry>(
            "ZovaIndexEntry", ZovaIndexEntry{-3, 0xb8 + 1000, 0x0000000100000100},
            kZovaIndexEntrySize,
            {{0x00, 4, 0xfffffffd}, {0x04, 4, 0xb8 + 1000}, {0x08, 8, 0x0000000100000100}},
            [&](const ZovaIndexEntry& e) {
                return std::vector<uint64_t>{bits(e.frameNumber), e.blockLength, e.blockOffset};
            }),
        Case<ZovaBlockHead>(
            "ZovaBlockHead", zovaBlockHead, kZovaBlockHeadSize,
            {{0x00, 4, 0, "ZFRM"}, {0x04, 4, 42}, {0x08, 4, 0x00abcdef}, {0x0c, 4, 0x89abcdef}},
            [&](const ZovaBlockHead& h) {
                return std::vector<uint64_t>{Magic(h.magic), bits(h.frameNumber), h.jpegSize,
                                             h.crc};
            }),
        Case<ZiviIndexHead>("ZiviIndexHead", ziviIndexHead, kZiviIndexHeadSize,
                            {{0x00, 4, 0, "ZDEX"},
                             {0x04, 4, 1},
                             {0x08, 8, 0x0000000500000003},
                             {0x10, 8, 0x1122334455667788},
                             {0x18, 4, 0x01234567},
                             {0x1c, 4, 0x76543210}},
                            [](const ZiviIndexHead& h) {
                                return std::vector<uint64_t>{Magic(h.magic), h.version, h.count,
                                                             h.dataSize,     h.headCrc, h.tableCrc};
                            }),
        Case<ZiviIndexEntry>(
            "ZiviIndexEntry", ZiviIndexEntry{0x00000002000000a8, 0x00100000, 0xdeadbeef},
            kZiviIndexEntrySize,
            {{0x00, 8, 0x00000002000000a8}, {0x08, 4, 0x00100000}, {0x0c, 4, 0xdeadbeef}},
            [](const ZiviIndexEntry& e) {
                return std::vector<uint64_t>{e.offset, e.jpegSize, e.crc};
            }),
    };
}

// Each fixed piece: its fields where the layout puts them, decoded back to
// the same values, and any bytes decoded and encoded back to themselves.
TEST(FormatCodecTest, EveryPieceByLayoutAndBack) {
    for (const PieceCase& c : PieceCases()) {
        SCOPED_TRACE(c.name);
        for (const Field& field : c.layout) {
            if (field.magic != nullptr) {
                EXPECT_EQ(std::memcmp(c.encoded.data() + field.offset, field.magic, 4), 0)
                    << field.magic;
            } else {
                EXPECT_EQ(At(c.encoded, field.offset, field.width), field.value)
                    << "at " << field.offset;
            }
        }
        EXPECT_EQ(c.decoded, c.values);
        c.expectLossless();
    }
}

// The index keeps its table as stored and decodes entry by entry.
TEST(FormatCodecTest, ZiviIndexDecodesItsTableEntryByEntry) {
    const ZiviIndexEntry entry{0x00000002000000a8, 0x00100000, 0xdeadbeef};
    ZiviIndex index;
    index.head.count = 2;
    index.table = Encode(ZiviIndexEntry{1, 2, 3}, kZiviIndexEntrySize);
    const Bytes second = Encode(entry, kZiviIndexEntrySize);
    index.table.insert(index.table.end(), second.begin(), second.end());
    EXPECT_EQ(index.Entry(0).offset, 1u);
    EXPECT_EQ(index.Entry(1).offset, entry.offset);
    EXPECT_EQ(index.Entry(1).crc, entry.crc);
}

}  // namespace
