// Paths as bytes and as the wide text of the jobs: decoding, encoding, and
// the narrow strings handed to the components.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/PathText.h"

namespace {

TEST(PathTextTest, WideToOemGivesUtf8WithTerminator) {
    char* narrow = nullptr;
    WideToOem(L"/tmp/测试 数据/a.zova", &narrow);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "/tmp/\xE6\xB5\x8B\xE8\xAF\x95 \xE6\x95\xB0\xE6\x8D\xAE/a.zova");
    delete[] narrow;
}

TEST(PathTextTest, Utf8RoundTripAndMalformedInput) {
    const std::wstring wide = L"a/Ä/测试/😀";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              L"a\uFFFDb");
    EXPECT_EQ(Utf8ToWide("\xE6\xB5"), L"\uFFFD\uFFFD");  // cut short
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(PathTextTest, BytesSurviveTheWideStringsExactly) {
    struct Case {
        std::string bytes;
        std::wstring wide;  // what the job records carry
        std::string shown;  // WideToUtf8: valid UTF-8, U+FFFD per undecodable byte
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"/d/caf\xE9.zova", L"/d/caf\xDCE9.zova", "/d/caf" + fffd + ".zova"},
        {"/\xE6\xB5\x8B/a", L"/测/a", "/\xE6\xB5\x8B/a"},
        {"\xE6\xB5", L"\xDCE6\xDCB5", fffd + fffd},                   // cut short
        {"\xC0\xAF", L"\xDCC0\xDCAF", fffd + fffd},                   // overlong
        {"\xED\xB2\x80", L"\xDCED\xDCB2\xDC80", fffd + fffd + fffd},  // an encoded escape
        {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80", fffd + fffd + fffd + fffd},
        {"\xF0\x9F\x98\x80", L"\U0001F600", "\xF0\x9F\x98\x80"},
        {"\x80\xFF", L"\xDC80\xDCFF", fffd + fffd},
    };
    for (const Case& c : cases) {
        const std::wstring wide = PathFromBytes(c.bytes);
        EXPECT_EQ(wide, c.wide) << c.bytes;
        EXPECT_EQ(PathToBytes(wide), c.bytes);
        EXPECT_EQ(WideToUtf8(wide), c.shown);
        EXPECT_EQ(PathIsUtf8(wide), c.bytes == c.shown) << c.bytes;
        char* narrow = nullptr;
        WideToOem(wide, &narrow);
        EXPECT_EQ(std::string(narrow), c.bytes);  // what the components open
        delete[] narrow;
    }
    EXPECT_EQ(PathHex(PathFromBytes("caf\xE9")), "636166e9");

    // Any bytes at all come back as they went in.
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int n = 0; n < 2000; ++n) {
        std::string bytes(static_cast<size_t>(n % 13), '\0');
        for (char& b : bytes)
            b = static_cast<char>(byte(random));
        ASSERT_EQ(PathToBytes(PathFromBytes(bytes)), bytes);
    }
}

}  // namespace
