// EscapedText: whatever the bytes, one line that a terminal only shows.
#include "engine/TextEscape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextEscapeTest, ControlBytesBackslashesAndBytesThatAreNotUtf8) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain name.zova", "plain name.zova"},
        {"中文 路径/测试.zova", "中文 路径/测试.zova"},  // valid UTF-8 stays
        {"a\\b", "a\\\\b"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[31mred\x1b]0;title\x07", "\\x1b[31mred\\x1b]0;title\\x07"},
        {std::string("cut\0here", 8), "cut\\x00here"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},                   // U+009B, the one-byte CSI
        {"caf\xe9.zova", "caf\\xe9.zova"},  // Latin-1
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xe6\xb5", "\\xe6\\xb5"},                    // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xe6\xb5\x8b\x80", "测\\x80"},               // a stray continuation byte
        {"\\x41", "\\\\x41"},                          // what looks like an escape is not one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(EscapedText(c.bytes), c.shown);
        EXPECT_EQ(QuotedText(c.bytes), "\"" + c.shown + "\"");
    }
    EXPECT_EQ(QuotedText("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(EscapedText("say \"hi\""), "say \"hi\"");
}

}  // namespace
