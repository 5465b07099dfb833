// The worker thread: start, restart, cancel and join, with scripted
// components.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ConvertEngine.h"
#include "support/CallScriptComponents.h"
#include "support/QueueTarget.h"

namespace {

// QueueTarget queues the messages posted by the worker thread so the test thread can wait for them
// one at a time.
struct ThreadedBatch {
    CallScriptComponents components;
    QueueTarget target;
    std::vector<ConvertJob> jobs;

    // With the default first frame, a count of 25 gives frames up to 24, which the first test
    // checks as 25 saved frames.
    void Add(const std::string& name, int32_t frames) {
        SourceScript script;
        script.lastFrame = frames - 1;
        components.scripts["/src/" + name + ".zova"] = script;
        jobs.push_back(ScriptedJob(name));
    }
    void Fill(ConvertEngine& engine) { LoadJobs(engine, jobs, target); }
    // The final statuses by row, up to WM_CONVERT_FINISHED.
    std::vector<int64_t> WaitForFinish() {
        // Rows that never post a status keep 0.
        std::vector<int64_t> statuses(jobs.size(), 0);
        for (;;) {
            const QueueTarget::Message m = target.Wait();
            if (m.message == WM_CONVERT_FINISHED)
                return statuses;
            // Progress values are ignored; at() throws if a message names a row the batch does not
            // have.
            if (IsStatusCode(m.lParam))
                statuses.at(static_cast<size_t>(m.wParam)) = m.lParam;
        }
    }
};

TEST(ConvertEngineThreadTest, BatchesRunOnTheWorkerAndCanBeStartedAgain) {
    ThreadedBatch batch;
    batch.Add("a", 25);
    batch.Add("b", 3);
    ConvertEngine engine(batch.components.Factories());
    batch.Fill(engine);
    ASSERT_TRUE(engine.StartBatch());
    EXPECT_EQ(batch.WaitForFinish(), (std::vector<int64_t>{STATUS_DONE, STATUS_DONE}));
    EXPECT_EQ(engine.Stats(0).frames.saved, 25u);
    EXPECT_EQ(engine.Stats(1).frames.saved, 3u);

    // A second start joins the finished worker and converts every row again.
    std::swap(batch.jobs[0], batch.jobs[1]);
    batch.Fill(engine);
    ASSERT_TRUE(engine.StartBatch());
    EXPECT_EQ(batch.WaitForFinish(), (std::vector<int64_t>{STATUS_DONE, STATUS_DONE}));
    EXPECT_EQ(engine.Stats(0).frames.saved, 3u);
    EXPECT_EQ(engine.Stats(1).frames.saved, 25u);
    // Called after the batch finished, it has only the ended thread left to join.
    engine.CancelAndJoin();
    EXPECT_FALSE(engine.m_worker.joinable());
}

TEST(ConvertEngineThreadTest, CancelFromTheOwnerEndsTheBatchPromptly) {
    ThreadedBatch batch;
    // Two billion frames cannot finish during the test, so only the cancel can end this job.
    batch.Add("long", 2'000'000'000);
    batch.Add("later", 5);
    ConvertEngine engine(batch.components.Factories());
    batch.Fill(engine);
    ASSERT_TRUE(engine.StartBatch());
    // Wait until the first file is under way, then close as the window does.
    const QueueTarget::Message first = batch.target.Wait();
    EXPECT_EQ(first.message, WM_CONVERT_STATUS);
    EXPECT_LT(first.lParam, STATUS_SOURCE_READ_FAILED);
    engine.CancelAndJoin();
    EXPECT_FALSE(engine.m_worker.joinable());

    const std::vector<std::string>& log = batch.components.log.Entries();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"Discard", "Final", "CloseFile", "Release"}));
    // A single create shows the second job was never started.
    EXPECT_EQ(std::count(log.begin(), log.end(), "create"), 1);
    // Only progress of the first file, then WM_CONVERT_FINISHED.
    for (;;) {
        const QueueTarget::Message m = batch.target.Wait();
        if (m.message == WM_CONVERT_FINISHED)
            break;
        EXPECT_EQ(m.wParam, 0);
        EXPECT_LT(m.lParam, STATUS_SOURCE_READ_FAILED);
    }
}

TEST(ConvertEngineThreadTest, DestroyingTheEngineCancelsAndJoins) {
    ThreadedBatch batch;
    batch.Add("long", 2'000'000'000);
    {
        ConvertEngine engine(batch.components.Factories());
        batch.Fill(engine);
        ASSERT_TRUE(engine.StartBatch());
        // Leaving the scope destroys the engine while the long job runs; the test would hang if
        // the destructor did not cancel before joining.
        batch.target.Wait();
    }
    const std::vector<std::string>& log = batch.components.log.Entries();
    ASSERT_FALSE(log.empty());
    // Release last shows the components were ended before the destructor returned.
    EXPECT_EQ(log.back(), "Release");
}

}  // namespace
