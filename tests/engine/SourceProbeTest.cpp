#include <gtest/gtest.h>

#include <string>

#include "engine/ConvertJob.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"

namespace {

TEST(SourceProbeTest, IndexPathAndBaseName) {
    struct Case {
        std::wstring path, index, base;
    };
    const Case cases[] = {
        {L"/data/run1.zova", L"/data/run1.zoi", L"run1"},
        {L"/data/run.part.zova", L"/data/run.part.zoi", L"run.part"},
        {L"/data/run", L"/data/run.zoi", L"run"},
        {L"/data/run.bin", L"/data/run.zoi", L"run"},
        {L"/my.dir/run", L"/my.dir/run.zoi", L"run"},
        {L"run.zova", L"run.zoi", L"run"},
        {L"/测试 数据/样本.zova", L"/测试 数据/样本.zoi", L"样本"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexPathFor(c.path), c.index) << WideToUtf8(c.path);
        EXPECT_EQ(BaseNameOf(c.path), c.base) << WideToUtf8(c.path);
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

}  // namespace
