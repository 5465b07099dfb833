// Texts as plain text that keeps every byte, and the value cells of the
// tables that `extract` writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "components/Records.h"
#include "engine/RecordFields.h"

namespace {

TEST(RecordFieldsTest, PlainTextEscapesWhatIsNotUtf8AndTheBackslash) {
    const struct {
        std::string bytes, plain;
    } cases[] = {
        {"K12+745 station", "K12+745 station"},
        {"\xe8\xbd\xa8\xe9\x81\x93", "\xe8\xbd\xa8\xe9\x81\x93"},  // 轨道: UTF-8 stays
        {"caf\xe9", "caf\\xe9"},                                   // Latin-1
        {"\xe8\xbd", "\\xe8\\xbd"},                                // a cut sequence
        {"\xed\xb2\x80", "\\xed\\xb2\\x80"},  // an encoded surrogate is no UTF-8
        {"a\\xe9", "a\\x5cxe9"},              // a backslash can be told from an escape
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\tnew\nline", "tab\tnew\nline"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlainText(c.bytes), c.plain) << c.plain;
}

TEST(RecordFieldsTest, CellsOfAFrame) {
    SourceFrame frame;
    frame.Reset();
    frame.ints.intA = -7;
    frame.ints.longD = 1715934620000;
    frame.reals.realP = 12.745;
    frame.reals.realQ = std::numeric_limits<double>::quiet_NaN();
    frame.reals.realR = -std::numeric_limits<double>::infinity();
    std::memcpy(frame.texts.textA, "K\xe9,\"x\"", 6);
    std::memcpy(frame.texts.textB, "thirty characters, no zero...", 30);
    auto cell = [&](const char* name) {
        for (const FieldDesc& f : SourceFrameFields()) {
            if (std::string(f.name) == name)
                return FieldCell(&frame, f);
        }
        return std::string("(no field)");
    };
    EXPECT_EQ(cell("intA"), "-7");
    EXPECT_EQ(cell("longD"), "1715934620000");
    EXPECT_EQ(cell("realP"), "12.745");
    EXPECT_EQ(cell("realQ"), "nan");
    EXPECT_EQ(cell("realR"), "-inf");
    EXPECT_EQ(cell("charP"), " ");
    EXPECT_EQ(cell("textA"), "K\\xe9,\"x\"");
    EXPECT_EQ(cell("textB"), "thirty characters, no zero...");
    const Json json = FieldsToPlainJson(&frame, SourceFrameFields());
    EXPECT_EQ(json["textA"], "K\\xe9,\"x\"");
    EXPECT_EQ(json["intA"], -7);
    // The same keys in the same order as info --json.
    const Json info = FieldsToJson(&frame, SourceFrameFields());
    auto a = json.items().begin();
    for (const auto& item : info.items()) {
        ASSERT_NE(a, json.items().end());
        EXPECT_EQ(a.key(), item.key());
        ++a;
    }
}

}  // namespace
