// The status codes of a job and the texts the file list shows for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/ConvertJob.h"

namespace {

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

// Every code is an outcome and shows as its name; every permille is progress.
TEST(StatusTextTest, OutcomesAndProgressNeverMix) {
    for (const ConvertStatus code : kStatusCodes) {
        EXPECT_TRUE(IsStatusCode(code)) << code;
        EXPECT_FALSE(StatusText(code).ends_with('%')) << code;
    }
    for (const int64_t permille : {0, 1, 500, 999}) {
        EXPECT_FALSE(IsStatusCode(permille)) << permille;
        EXPECT_TRUE(StatusText(permille).ends_with('%')) << permille;
    }
}

}  // namespace
