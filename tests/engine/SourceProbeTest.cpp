// What the file list learns about a source when it is added: the reader's
// calls of the probe, and the size text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ConvertJob.h"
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

}  // namespace
