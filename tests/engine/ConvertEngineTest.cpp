// The worker's call order, messages and progress, driven through scripted
// components.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "engine/ConvertEngine.h"
#include "engine/PathText.h"
#include "support/CallScriptComponents.h"

namespace {

using Log = std::vector<std::string>;

// The calls of a conversion that reaches its frames, up to SetFileHead.
Log Opening(const std::string& name) {
    // Expected log of one job up to its first frame: the component is created, the source opens
    // with its data and index paths under /src, the writer gets the .zivi and .dex paths under
    // /out, and the file head is set; every path is built from the job name as given.
    return {"create",  "OpenFile /src/" + name + ".zova /src/" + name + ".zoi 0",   "GetFrameRange",
            "GetHead", "CreateWriter /out/" + name + ".zivi /out/" + name + ".dex", "SetFileHead"};
}

// Takes the first log by value, so the caller's copy is left as it was; the result is a followed
// by b.
Log Concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The target writes its posted messages into the same log the scripted components write their
// calls to, so one list shows calls and messages in the order they happened.
struct Batch {
    CallScriptComponents components;
    LoggingTarget target{components.log};
    std::vector<ConvertJob> jobs;

    // Jobs are numbered from one in the order they are added: the first Add gives sequence 1, the
    // second 2.
    void Add(const std::string& name, SourceScript script) {
        components.scripts["/src/" + name + ".zova"] = std::move(script);
        ConvertJob job = ScriptedJob(name);
        job.sequence = static_cast<int32_t>(jobs.size()) + 1;
        job.width = script.imageWidth;
        job.height = script.imageHeight;
        jobs.push_back(job);
    }

    // Runs the worker's body on this thread.
    Log Run(ConvertEngine& engine) {
        // ConvertThreadProc is called directly rather than through StartBatch, so the whole batch
        // has run and the log is complete when it returns.
        LoadJobs(engine, jobs, target);
        engine.ConvertThreadProc();
        return components.log.Entries();
    }
};

// Only the frame range is set; every other field keeps the SourceScript defaults, and first
// greater than last gives an empty range, as the "empty-range" case uses.
SourceScript Frames(int32_t first, int32_t last) {
    SourceScript script;
    script.firstFrame = first;
    script.lastFrame = last;
    return script;
}

TEST(ConvertEngineTest, EveryOutcomeHasItsCallOrder) {
    struct Case {
        const char* name;
        SourceScript script;
        Log calls;  // after create and OpenFile
        FileStats stats;
    };
    SourceScript openFails;
    openFails.openResult = 0;
    SourceScript openTwo = Frames(0, 0);
    openTwo.openResult = 2;  // any nonzero result opens
    SourceScript noWriter = Frames(0, 4);
    noWriter.writerNull = true;
    SourceScript headRefused = Frames(0, 4);
    headRefused.setHeadResult = 0;
    SourceScript gaps = Frames(7, 9);
    // Frame 7 reads with 1 and is saved; frame 8 reads with 0 and frame 9 with 2, and neither
    // reaches SaveImage, so the stats expect one frame in each of the three counters.
    gaps.readResult = [](int n) { return n == 8 ? 0 : n == 9 ? 2 : 1; };
    SourceScript saveFails = Frames(0, 4);
    // The second SaveImage fails: the log shows two saves, then Discard instead of GetFileHead.
    saveFails.failingSave = 2;
    SourceScript finalFails = Frames(0, 1);
    // Both frames are saved but Final reports failure, so the file ends as a write failure with
    // nothing counted as saved.
    finalFails.finalResult = 0;

    // Each case holds the calls that follow create and OpenFile: a failed open goes straight to
    // Release, a null writer closes the source without Final, and once SetFileHead has been tried
    // Final always comes before CloseFile, with Discard first when a save failed and GetFileHead
    // first when the frames ran to their end.
    const std::vector<Case> cases = {
        {"open-fails",
         openFails,
         {"Release", StatusEntry(0, STATUS_SOURCE_READ_FAILED)},
         {STATUS_SOURCE_READ_FAILED}},
        {"open-two",
         openTwo,
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "ReadFrame 0", "SaveImage",
          "GetFileHead", "Final", "CloseFile", "Release", StatusEntry(0, STATUS_DONE)},
         {STATUS_DONE, 1}},
        {"no-writer",
         noWriter,
         {"GetFrameRange", "GetHead", "CreateWriter", "CloseFile", "Release",
          StatusEntry(0, STATUS_OUTPUT_CREATE_FAILED)},
         {STATUS_OUTPUT_CREATE_FAILED}},
        {"head-refused",
         headRefused,
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "Final", "CloseFile",
          "Release", StatusEntry(0, STATUS_SET_HEAD_FAILED)},
         {STATUS_SET_HEAD_FAILED}},
        {"empty-range",
         Frames(5, 4),
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "GetFileHead", "Final",
          "CloseFile", "Release", StatusEntry(0, STATUS_DONE)},
         {STATUS_DONE}},
        {"gaps",
         gaps,
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "ReadFrame 7", "SaveImage",
          "ReadFrame 8", "ReadFrame 9", "GetFileHead", "Final", "CloseFile", "Release",
          StatusEntry(0, STATUS_DONE)},
         {STATUS_DONE, 1, 1, 1}},
        {"save-fails",
         saveFails,
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "ReadFrame 0", "SaveImage",
          "ReadFrame 1", "SaveImage", "Discard", "Final", "CloseFile", "Release",
          StatusEntry(0, STATUS_WRITE_FAILED)},
         {STATUS_WRITE_FAILED}},  // one was saved, none was kept
        {"final-fails",
         finalFails,
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "ReadFrame 0", "SaveImage",
          "ReadFrame 1", "SaveImage", "GetFileHead", "Final", "CloseFile", "Release",
          StatusEntry(0, STATUS_WRITE_FAILED)},
         {STATUS_WRITE_FAILED}},  // two were saved, none was kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch batch;
        batch.Add(c.name, c.script);
        // The engine builds its components from the batch's factories, so each of its calls lands
        // in the batch log.
        ConvertEngine engine(batch.components.Factories());
        Log log = batch.Run(engine);
        // The paths are checked by the next test; here the bare call names.
        for (std::string& entry : log) {
            // rfind with position 0 is a prefix test; the arguments after the first space are cut
            // off so only the call name is compared.
            if (entry.rfind("CreateWriter ", 0) == 0 || entry.rfind("OpenFile ", 0) == 0)
                entry = entry.substr(0, entry.find(' '));
        }
        // Every run ends with the FINISHED post after the job's own status entry, even when the
        // job failed.
        EXPECT_EQ(log, Concat(Concat({"create", "OpenFile"}, c.calls), {"post FINISHED 0 0"}));
        const FileStats& stats = engine.Stats(0);
        EXPECT_EQ(stats.status, c.stats.status);
        EXPECT_EQ(stats.frames.saved, c.stats.frames.saved);
        EXPECT_EQ(stats.frames.skipped, c.stats.frames.skipped);
        EXPECT_EQ(stats.frames.unreadable, c.stats.frames.unreadable);
    }
}

// An exception from a component, or from the engine's own work, fails that
// frame or that file with the status of its step; the components are still
// ended in order and the batch goes on.
TEST(ConvertEngineTest, ExceptionsFailTheFrameOrTheFile) {
    struct Case {
        const char* throwIn;
        Log calls;  // after create and OpenFile
        FileStats stats;
    };
    const Case cases[] = {
        {"OpenFile",
         {"Release", StatusEntry(0, STATUS_SOURCE_READ_FAILED)},
         {STATUS_SOURCE_READ_FAILED}},
        {"GetHead",
         {"GetFrameRange", "GetHead", "CloseFile", "Release",
          StatusEntry(0, STATUS_SOURCE_READ_FAILED)},
         {STATUS_SOURCE_READ_FAILED}},
        {"CreateWriter",
         {"GetFrameRange", "GetHead", "CreateWriter", "CloseFile", "Release",
          StatusEntry(0, STATUS_OUTPUT_CREATE_FAILED)},
         {STATUS_OUTPUT_CREATE_FAILED}},
        {"SetFileHead",
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "Final", "CloseFile",
          "Release", StatusEntry(0, STATUS_SET_HEAD_FAILED)},
         {STATUS_SET_HEAD_FAILED}},
        {"ReadFrame 1",
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "ReadFrame 0", "SaveImage",
          "ReadFrame 1", "ReadFrame 2", "SaveImage", "GetFileHead", "Final", "CloseFile", "Release",
          StatusEntry(0, STATUS_DONE)},
         {STATUS_DONE, 2, 0, 1}},
        {"SaveImage",
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "ReadFrame 0", "SaveImage",
          "Discard", "Final", "CloseFile", "Release", StatusEntry(0, STATUS_WRITE_FAILED)},
         {STATUS_WRITE_FAILED}},
        {"Final",
         {"GetFrameRange", "GetHead", "CreateWriter", "SetFileHead", "ReadFrame 0", "SaveImage",
          "ReadFrame 1", "SaveImage", "ReadFrame 2", "SaveImage", "GetFileHead", "Final",
          "CloseFile", "Release", StatusEntry(0, STATUS_WRITE_FAILED)},
         {STATUS_WRITE_FAILED}},  // saved frames count only in a committed pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.throwIn);
        Batch batch;
        // Three frames, 0 to 2; throwIn names the call that throws, and "ReadFrame 1" throws only
        // for that one frame.
        SourceScript script = Frames(0, 2);
        script.throwIn = c.throwIn;
        batch.Add("x", script);
        // A second job on row 1 shows the batch continues after the first file's exception.
        batch.Add("next", Frames(0, 0));
        ConvertEngine engine(batch.components.Factories());
        Log log = batch.Run(engine);
        for (std::string& entry : log) {
            if (entry.rfind("CreateWriter ", 0) == 0 || entry.rfind("OpenFile ", 0) == 0)
                entry = entry.substr(0, entry.find(' '));
        }
        // Expected log of the second job, identical in every case, so nothing from the failed
        // first file leaks into it.
        const Log next = {"create",
                          "OpenFile",
                          "GetFrameRange",
                          "GetHead",
                          "CreateWriter",
                          "SetFileHead",
                          "ReadFrame 0",
                          "SaveImage",
                          "GetFileHead",
                          "Final",
                          "CloseFile",
                          "Release",
                          StatusEntry(1, STATUS_DONE),
                          "post FINISHED 0 0"};
        EXPECT_EQ(log, Concat(Concat({"create", "OpenFile"}, c.calls), next));
        const FileStats& stats = engine.Stats(0);
        EXPECT_EQ(stats.status, c.stats.status);
        EXPECT_EQ(stats.frames.saved, c.stats.frames.saved);
        // The "ReadFrame 1" case loses only that frame: frames 0 and 2 are saved, frame 1 is
        // counted unreadable, and the file still ends done.
        EXPECT_EQ(stats.frames.unreadable, c.stats.frames.unreadable);
        EXPECT_EQ(engine.Stats(1).status, STATUS_DONE);
    }
}

// Whether a file is halved follows the header read when it is converted, not
// the width probed when it was added: the file may have changed in between.
TEST(ConvertEngineTest, HalvingFollowsTheHeaderReadWhenConverting) {
    struct Case {
        int16_t headerWidth;
        int32_t jobWidth;
        uint64_t fullSize;  // the scripted JPEG cannot be halved: counted when tried
    };
    // Header 4096 with a probed 1920 tries the halving, header 1920 with a probed 4096 does not,
    // and header 2049 with no probed width tries it, so only the header width decides.
    const Case cases[] = {{4096, 1920, 1}, {1920, 4096, 0}, {2049, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.headerWidth) + " / " + std::to_string(c.jobWidth));
        Batch batch;
        SourceScript script = Frames(0, 0);
        script.imageWidth = c.headerWidth;
        batch.Add("w", script);
        // Set after Add so the job's probed width differs from the width the header will report.
        batch.jobs[0].width = c.jobWidth;
        ConvertEngine engine(batch.components.Factories());
        batch.Run(engine);
        EXPECT_EQ(engine.Stats(0).status, STATUS_DONE);
        EXPECT_EQ(engine.Stats(0).frames.saved, 1u);
        EXPECT_EQ(engine.Stats(0).frames.fullSize, c.fullSize);
    }
}

TEST(ConvertEngineTest, FailedJobsDoNotStopTheBatchAndPathsFollowTheBaseName) {
    Batch batch;
    SourceScript missing;
    missing.openResult = 0;
    // The dot stays part of the base name: the outputs are /out/a.b.zivi and /out/a.b.dex, as
    // Opening builds them.
    batch.Add("a.b", Frames(0, 0));
    batch.Add("missing", missing);
    // A non-ASCII name with a space passes into every path unchanged.
    batch.Add("测试 数据", Frames(3, 3));
    ConvertEngine engine(batch.components.Factories());
    // The middle job fails at open, posts its status on row 1, and the third job starts with a
    // fresh create right after it.
    const Log expected =
        Concat(Concat(Concat(Opening("a.b"), {"ReadFrame 0", "SaveImage", "GetFileHead", "Final",
                                              "CloseFile", "Release", StatusEntry(0, STATUS_DONE)}),
                      {"create", "OpenFile /src/missing.zova /src/missing.zoi 0", "Release",
                       StatusEntry(1, STATUS_SOURCE_READ_FAILED)}),
               Concat(Opening("测试 数据"),
                      {"ReadFrame 3", "SaveImage", "GetFileHead", "Final", "CloseFile", "Release",
                       StatusEntry(2, STATUS_DONE), "post FINISHED 0 0"}));
    EXPECT_EQ(batch.Run(engine), expected);
    EXPECT_EQ(engine.Stats(0).status, STATUS_DONE);
    EXPECT_EQ(engine.Stats(1).status, STATUS_SOURCE_READ_FAILED);
    EXPECT_EQ(engine.Stats(2).status, STATUS_DONE);
    EXPECT_EQ(engine.Stats(2).frames.saved, 1u);
}

TEST(ConvertEngineTest, ProgressEveryTenFramesNeverEqualsAStatusCode) {
    struct Case {
        int32_t first, last;
        std::vector<int64_t> progress;
    };
    // 100, 200 and so on up to 900; 1000 is never posted.
    std::vector<int64_t> hundred;
    for (int64_t v = 100; v < 1000; v += 100)
        hundred.push_back(v);
    // Progress is posted after every tenth frame in permille of the frame count, rounded down: 30
    // frames post 10/30 as 333 and 20/30 as 666, and 21 frames from -10 post 476 and 952; no
    // progress follows the last frame, so 10 frames post nothing and 100 frames stop at 900.
    const Case cases[] = {
        {0, 8, {}},
        {0, 9, {}},
        {0, 24, {400, 800}},
        {0, 29, {333, 666}},
        {0, 99, hundred},
        {100, 124, {400, 800}},
        {5, 4, {}},
        {-10, 10, {476, 952}},
        // The last number a frame can have ends the loop like any other.
        {INT32_MAX - 24, INT32_MAX, {400, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        Batch batch;
        SourceScript script = Frames(c.first, c.last);
        // Frames that are not delivered still count.
        script.readResult = [](int n) { return n % 3 == 0 ? 1 : 0; };
        batch.Add("p", script);
        ConvertEngine engine(batch.components.Factories());
        std::vector<int64_t> progress;
        int64_t status = 0;
        for (const std::string& entry : batch.Run(engine)) {
            // Only posts for row 0; the seven characters of "post 0 " are skipped to read the
            // value.
            if (entry.rfind("post 0 ", 0) != 0)
                continue;
            // A post after the status code would mean progress arrived after the outcome.
            ASSERT_EQ(status, 0) << "nothing after the final status";
            const int64_t value = std::stoll(entry.substr(7));
            // IsStatusCode separates the final outcome from a permille value, which this test
            // requires never to collide.
            if (IsStatusCode(value))
                status = value;
            else
                progress.push_back(value);
        }
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(status, STATUS_DONE);
    }
}

TEST(ConvertEngineTest, CancelEndsTheJobAtItsNextFrameAndStartsNoOtherJob) {
    Batch batch;
    ConvertEngine engine(batch.components.Factories());
    SourceScript cancelled = Frames(0, 99);
    // The flag is set while frame 12 is being read, so that frame is still saved and the engine
    // stops before reading frame 13.
    cancelled.onRead = [&engine](int n) {
        if (n == 12)
            engine.m_cancel = true;
    };
    batch.Add("first", Frames(0, 0));
    batch.Add("cancelled", cancelled);
    batch.Add("later", Frames(0, 0));
    const Log log = batch.Run(engine);

    Log expected = Concat(Opening("first"), {"ReadFrame 0", "SaveImage", "GetFileHead", "Final",
                                             "CloseFile", "Release", StatusEntry(0, STATUS_DONE)});
    expected = Concat(expected, Opening("cancelled"));
    for (int n = 0; n <= 12; ++n) {
        expected = Concat(expected, {"ReadFrame " + std::to_string(n), "SaveImage"});
        // Ten frames of a hundred done gives 100 permille on row 1, posted after the tenth frame.
        if (n == 9)
            expected.push_back("post 1 100");
    }
    // A cancelled job discards its output and ends its components in the usual order, but gets no
    // GetFileHead and no status post, and the third job is never created.
    expected = Concat(expected, {"Discard", "Final", "CloseFile", "Release", "post FINISHED 0 0"});
    EXPECT_EQ(log, expected);
    EXPECT_EQ(engine.Stats(1).status, 0);         // no status for a cancelled job
    EXPECT_EQ(engine.Stats(1).frames.saved, 0u);  // thirteen were saved, none was kept
    EXPECT_EQ(engine.Stats(2).status, 0);
}

// LaunchWorker throws the same std::system_error that std::thread throws when it cannot start a
// thread.
class UnstartableEngine : public ConvertEngine {
  public:
    using ConvertEngine::ConvertEngine;

  protected:
    std::thread LaunchWorker() override {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST(ConvertEngineTest, AWorkerThatCannotStartIsReported) {
    Batch batch;
    batch.Add("a", Frames(0, 0));
    UnstartableEngine engine(batch.components.Factories());
    // The fields StartBatch reads are set directly, so nothing runs before the failed launch.
    engine.m_outputDir = L"/out";
    engine.m_hWndNotify = &batch.target;
    engine.m_jobs.push_back(&batch.jobs[0]);
    EXPECT_FALSE(engine.StartBatch());
    EXPECT_FALSE(engine.m_worker.joinable());
    // Because the launch fails before any work, no component was created or called and no message
    // was posted.
    EXPECT_TRUE(batch.components.log.Entries().empty());
}

}  // namespace
