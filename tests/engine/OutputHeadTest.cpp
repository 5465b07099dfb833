/*
 * Tests BuildOutputHead, which translates a packed SourceFileHead into a UniversalTrackInfo_Ex
 * record. Each source is built byte by byte at fixed offsets, translated into an output pre-filled
 * with a chosen byte, and compared byte for byte with the expected result. Every test starts from
 * FullSource, so the fields not under test still carry distinct values. Parameterised suites cover
 * timestamps reformatted into fixed date and time fields, image sizes halved only above 2048, and
 * text fields copied up to their zero and always terminated within 30 bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/OutputHead.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A source header built byte by byte at its file offsets.
struct SourceBytes {
    // Zero-initialised storage exactly the size of SourceFileHead; head() reinterprets it, so
    // every offset used by Put indexes the struct's own layout.
    std::array<uint8_t, sizeof(SourceFileHead)> b{};

    SourceBytes& Put(size_t offset, const std::string& text) {
        std::memcpy(b.data() + offset, text.data(), text.size());
        return *this;
    }
    SourceBytes& Put(size_t offset, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(offset));
        return *this;
    }
    // Little-endian: the low byte goes first, so 4096 (0x1000) is stored as 0x00 then 0x10.
    SourceBytes& Put16(size_t offset, uint16_t value) {
        return Put(offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
    }
    const SourceFileHead* head() const { return reinterpret_cast<const SourceFileHead*>(b.data()); }
};

// Pre-filling with fill makes any output byte that BuildOutputHead leaves unwritten keep that
// value, so comparing two fills exposes it.
Bytes Translate(const SourceBytes& src, uint8_t fill = 0xEE) {
    UniversalTrackInfo_Ex out;
    std::memset(&out, fill, sizeof out);  // no byte may depend on earlier contents
    BuildOutputHead(src.head(), &out);
    const auto* p = reinterpret_cast<const uint8_t*>(&out);
    return Bytes(p, p + sizeof out);
}

std::string Text(const Bytes& b, size_t offset, size_t size) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset), size);
}

// Little-endian signed read: the bytes 0xFD, 0xFF give 0xFFFD, which is -3.
int16_t Read16(const Bytes& b, size_t offset) {
    return static_cast<int16_t>(b[offset] | (b[offset + 1] << 8));
}

// Every source field set to something distinct, and unread bytes set to
// junk that must not show up in the output.
SourceBytes FullSource() {
    SourceBytes s;
    s.b.fill(0x5A);  // every byte the translation must not read
    s.Put(0x00, "ZOVA").Put(0x04, {1});
    s.Put(0x05, {0x01, 0x00, 0x02, 0xFF, 0x03});                      // code1, a zero inside
    s.Put(0x0f, std::string("Track 7\0", 8));                         // textA
    s.Put(0x2e, {0x11, 0x22});                                        // byte1, byte2
    s.Put(0x30, "Kxyz");                                              // textC
    s.Put(0x3a, std::string("ABC\0EFGHIJKLMNOPQRSTUVWXYZ0123", 30));  // textB, a zero inside
    s.Put(0x5c, std::string("2020-1-5 7:3:9\0", 15));                 // timestamp1
    s.Put(0x75, std::string("2021-12-31 23:59:59.500\0", 24));        // timestamp2
    s.Put16(0x8e, 0x1111).Put16(0x90, 0x2222).Put16(0x92, 0x3333).Put16(0x94, 0x4444);
    // Height 3000 at 0x9a and width 4096 at 0x9c; the width is above 2048, so both are halved in
    // the output.
    s.Put16(0x9a, 3000).Put16(0x9c, 4096).Put16(0x9e, 0x5555);
    s.Put(0xa0, std::string("operator\0", 9));    // textD
    s.Put(0xbe, {0x0A, 0x0B, 0x00, 0x0D, 0x0E});  // code2
    s.Put(0xc8, {0x99});                          // byte3
    return s;
}

// Unlisted bytes stay zero, so no 0x5A junk byte may reach the output; textB is kept to 20 bytes,
// and textC's first letter appears at both 0x2b and 0xa3.
TEST(BuildOutputHeadTest, CompleteRecordMatchesTheExpectedImage) {
    Bytes expected(168, 0);
    auto put = [&](size_t offset, const std::string& text) {
        std::memcpy(expected.data() + offset, text.data(), text.size());
    };
    put(0x00, "zivi");
    expected[0x04] = 2;
    put(0x05, std::string("\x01\x00\x02\xFF\x03", 5));
    put(0x0a, "Track 7");
    expected[0x28] = 0x11;
    expected[0x29] = 0x11;
    expected[0x2a] = 0x22;
    expected[0x2b] = 'K';
    put(0x2c, std::string("ABC\0EFGHIJKLMNOPQRST", 20));
    put(0x44, "2020-01-05");
    put(0x4f, "07:03:09");
    put(0x58, "2021-12-31");
    put(0x63, "23:59:59");
    put(0x6c, std::string("\x11\x11\x22\x22\x33\x33\x44\x44", 8));
    // 3000 / 2 = 1500 = 0x05DC and 4096 / 2 = 2048 = 0x0800, written little-endian as height then
    // width, twice.
    put(0x74, std::string("\xDC\x05\x00\x08\xDC\x05\x00\x08", 8));  // 1500, 2048 twice
    put(0x7c, std::string("\x55\x55", 2));
    put(0x80, "operator");
    put(0x9e, std::string("\x0A\x0B\x00\x0D\x0E", 5));
    expected[0xa3] = 'K';
    expected[0xa4] = 0x99;

    EXPECT_EQ(Translate(FullSource()), expected);
    // Expected holds zeros where nothing is copied, so this passes only if the translation writes
    // those zeros itself.
    EXPECT_EQ(Translate(FullSource(), 0x00), expected) << "depends on earlier contents";
}

struct TimestampCase {
    const char* name;
    std::string source;  // the 25-byte field (shorter texts are zero-padded)
    std::string date;    // expected text, without the zero
    std::string time;
};

class TimestampTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTest, TranslatesIntoFixedFields) {
    const TimestampCase& c = GetParam();
    ASSERT_LE(c.source.size(), 25u);
    SourceBytes s = FullSource();
    s.b[0x75] = 0;  // timestamp2 empty unless a case says otherwise
    // Clears all 25 bytes first, so a case text shorter than the field ends in zeros.
    std::memset(s.b.data() + 0x5c, 0, 25);
    s.Put(0x5c, c.source);
    const Bytes out = Translate(s);
    // The text, then zeros to the end of its field: always terminated.
    EXPECT_EQ(Text(out, 0x44, 11), c.date + std::string(11 - c.date.size(), '\0'));
    EXPECT_EQ(Text(out, 0x4f, 9), c.time + std::string(9 - c.time.size(), '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampTest,
    ::testing::Values(
        TimestampCase{"padded", "2020-1-5 7:3:9", "2020-01-05", "07:03:09"},
        TimestampCase{"fraction", "2021-12-31 23:59:59.500", "2021-12-31", "23:59:59"},
        TimestampCase{"two_digit_year", "20-01-05 00:00:00", "0020-01-05", "00:00:00"},
        TimestampCase{"blanks_and_signs", " 2020-+1-05\t\t07: 3:-9", "2020-01-05", "07:03:-9"},
        TimestampCase{"no_blank_needed", "2020-01-05T", "", ""},
        TimestampCase{"date_only", "2020-01-05", "", ""},
        TimestampCase{"missing_second", "2020-01-05 07:03", "", ""},
        TimestampCase{"empty", "", "", ""}, TimestampCase{"not_a_date", "yesterday", "", ""},
        TimestampCase{"sign_without_digit", "2020-+-05 07:03:09", "", ""},
        TimestampCase{"five_digit_year_cut", "12345-123-5 7:3:9", "12345-123-", "07:03:09"},
        TimestampCase{"negative_year", "-5-1-1 0:0:0", "-005-01-01", "00:00:00"},
        TimestampCase{"huge_numbers_saturate", "99999999999-1-1 1:1:1", "2147483647", "01:01:01"},
        TimestampCase{"long_second_cut", "2020-01-05 07:03:1234567", "2020-01-05", "07:03:12"}),
    [](const auto& p) { return std::string(p.param.name); });

// A timestamp that fills its 25 bytes without a zero is read within them only:
// the digits of the next field must not complete it.
TEST(BuildOutputHeadTest, TimestampIsReadWithinItsField) {
    SourceBytes s = FullSource();
    // The field ends in "07:03:" and the next field starts with "5"; reading past 25 bytes would
    // find "07:03:5", so the empty output shows the read stopped at the field's end.
    s.Put(0x5c, "2020-01-05         07:03:");  // 25 bytes, no zero, no second
    s.Put(0x75, std::string("5\0", 2));
    const Bytes out = Translate(s);
    EXPECT_EQ(Text(out, 0x44, 11), std::string(11, '\0'));
    EXPECT_EQ(Text(out, 0x4f, 9), std::string(9, '\0'));
}

struct SizeCase {
    int16_t width, height;
    int16_t outWidth, outHeight;
};

class ImageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeTest, HalvesOnlyAbove2048) {
    const SizeCase& c = GetParam();
    SourceBytes s = FullSource();
    s.Put16(0x9c, static_cast<uint16_t>(c.width)).Put16(0x9a, static_cast<uint16_t>(c.height));
    const Bytes out = Translate(s);
    EXPECT_EQ(Read16(out, 0x74), c.outHeight);
    EXPECT_EQ(Read16(out, 0x76), c.outWidth);
    EXPECT_EQ(Read16(out, 0x78), c.outHeight);
    EXPECT_EQ(Read16(out, 0x7a), c.outWidth);
}

// 2049 / 2 truncates to 1024, and -3 / 2 to -1; the raw value 40000 reads as -25536 signed, is not
// above 2048, and is kept as is.
INSTANTIATE_TEST_SUITE_P(Cases, ImageSizeTest,
                         ::testing::Values(SizeCase{2048, 1536, 2048, 1536},
                                           SizeCase{4096, 3000, 2048, 1500},
                                           SizeCase{4097, 1535, 2048, 767},
                                           SizeCase{2049, -3, 1024, -1},  // toward zero
                                           SizeCase{1920, 4000, 1920, 4000},
                                           SizeCase{-25536, 1000, -25536, 1000}));  // 40000

struct TextCase {
    const char* name;
    size_t srcOffset, srcSize;  // source field
    size_t outOffset;           // 30-byte output field
    std::string source;         // bytes put into the source field
    std::string expected;       // expected output text, without the zero
};

class TextFieldTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFieldTest, CopiesUpToTheZeroAndKeepsItInside) {
    const TextCase& c = GetParam();
    SourceBytes s = FullSource();
    // Clearing the source field first means any source shorter than the field is zero-terminated
    // inside it.
    std::memset(s.b.data() + c.srcOffset, 0, c.srcSize);
    s.Put(c.srcOffset, c.source);
    const Bytes out = Translate(s);
    // The output field is 30 bytes and always keeps a zero, so at most 29 characters survive.
    EXPECT_EQ(Text(out, c.outOffset, 30), c.expected + std::string(30 - c.expected.size(), '\0'));
}

// 29 characters fit exactly with their terminator; 30 must lose the last one, also when the source
// field has no zero at all.
const std::string k29(29, 'a');
const std::string k30(30, 'b');

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFieldTest,
    ::testing::Values(TextCase{"textA_5", 0x0f, 31, 0x0a, "Hello", "Hello"},
                      TextCase{"textA_29", 0x0f, 31, 0x0a, k29, k29},
                      TextCase{"textA_30_cut", 0x0f, 31, 0x0a, k30, k30.substr(0, 29)},
                      TextCase{"textA_empty", 0x0f, 31, 0x0a, "", ""},
                      TextCase{"textD_29", 0xa0, 30, 0x80, k29, k29},
                      TextCase{"textD_30_no_zero_cut", 0xa0, 30, 0x80, k30, k30.substr(0, 29)}),
    [](const auto& p) { return std::string(p.param.name); });

// Output filled with 0x00 and with 0xFF gives the same bytes, so each byte of the record is
// written by the translation.
TEST(BuildOutputHeadTest, AlwaysTheSameForTheSameSource) {
    EXPECT_EQ(Translate(FullSource(), 0x00), Translate(FullSource(), 0xFF));
}

}  // namespace
