#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/ConvertJob.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"
#include "support/CallScriptComponents.h"

namespace {

// The probe reads the header only from a reader that opened with 1, closes
// only what it opened, and releases the reader on every way out; a call that
// throws is a source that could not be read, and no exception leaves it.
TEST(SourceProbeTest, ProbeCallsAndSize) {
    struct Case {
        const char* name;
        int openResult;
        const char* throwIn;
        bool read;
        std::vector<std::string> calls;  // after create and OpenFile
    };
    const Case cases[] = {
        {"opens", 1, "", true, {"GetHead", "CloseFile", "Release"}},
        {"refused", 0, "", false, {"Release"}},
        {"opens-with-two", 2, "", false, {"Release"}},
        {"open-throws", 1, "OpenFile", false, {"Release"}},
        {"head-throws", 1, "GetHead", false, {"GetHead", "CloseFile", "Release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallScriptComponents components;
        SourceScript script;
        script.openResult = c.openResult;
        script.imageWidth = 4096;
        script.imageHeight = -3000;  // sign-extended into the job
        script.throwIn = c.throwIn;
        components.scripts["/src/run.zova"] = script;
        ConvertJob job = ScriptedJob("run");
        job.width = 7;
        job.height = 8;
        EXPECT_EQ(ProbeSourceFile(job, components.Factories()), c.read);
        std::vector<std::string> expected = {"create", "OpenFile /src/run.zova /src/run.zoi 0"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(components.log.Entries(), expected);
        EXPECT_EQ(job.width, c.read ? 4096 : 7);
        EXPECT_EQ(job.height, c.read ? -3000 : 8);
    }
}

TEST(SourceProbeTest, SizeText) {
    EXPECT_EQ(SizeText(1920, 1080), "1920 X 1080");
    EXPECT_EQ(SizeText(2048, 3000), "2048 X 3000");
    EXPECT_EQ(SizeText(2049, 1000), "2049 X 1000 ->(1024 X 500 )");
    EXPECT_EQ(SizeText(4096, 3000), "4096 X 3000 ->(2048 X 1500 )");
    EXPECT_EQ(SizeText(4097, 3001), "4097 X 3001 ->(2048 X 1500 )");
}

TEST(StatusTextTest, CodesThenPercent) {
    EXPECT_EQ(StatusText(STATUS_SOURCE_READ_FAILED), "读取ZOVA文件失败");
    EXPECT_EQ(StatusText(STATUS_OUTPUT_CREATE_FAILED), "创建目标输出ZIVI文件失败");
    EXPECT_EQ(StatusText(STATUS_SET_HEAD_FAILED), "设置文件头失败");
    EXPECT_EQ(StatusText(STATUS_DONE), "完成");
    EXPECT_EQ(StatusText(STATUS_WRITE_FAILED), "写入ZIVI文件失败");
    EXPECT_EQ(StatusText(0), "0.0%");
    EXPECT_EQ(StatusText(537), "53.7%");
    EXPECT_EQ(StatusText(999), "99.9%");
}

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
