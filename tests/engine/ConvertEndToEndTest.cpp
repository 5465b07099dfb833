// Whole batches on real files: sample sources written by the ZOVA writer,
// converted by the engine through the real reader and writer, and read back
// through the checked ZIVI reader.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "components/ZiviFile.h"
#include "components/ZovaWriter.h"
#include "engine/ConvertEngine.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"
#include "support/DamageFrame.h"
#include "support/QueueTarget.h"
#include "tools/samples/SampleSources.h"
#include "tools/samples/SyntheticJpeg.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::vector<int64_t> statuses;  // the final status per row; 0 for none
    std::vector<int64_t> progress;  // every progress value, in order
};

class ConvertEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("zovazivi-e2e-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const SampleSource& source, const fs::path& folder) {
        std::string error;
        ASSERT_GE(WriteSampleSource(folder.string(), source, error), 0) << error;
    }

    // A job as the file list makes it: paths, sequence, the probed size.
    void AddJob(const fs::path& dataPath) {
        ConvertJob job;
        job.dataPath = PathFromBytes(dataPath.string());
        job.indexPath = IndexPathFor(job.dataPath);
        job.sequence = static_cast<int32_t>(jobs_.size());
        ProbeSourceFile(job);
        jobs_.push_back(job);
    }

    // Runs the batch on the worker and collects its messages.
    Outcome Convert(const fs::path& outputDir) {
        engine_.m_outputDir = PathFromBytes(outputDir.string());
        engine_.m_hWndNotify = &queue_;
        engine_.m_jobs.clear();
        for (size_t i = 0; i < jobs_.size(); ++i) {
            jobs_[i].row = static_cast<int32_t>(i);
            engine_.m_jobs.push_back(&jobs_[i]);
        }
        Outcome outcome;
        outcome.statuses.assign(jobs_.size(), 0);
        EXPECT_TRUE(engine_.StartBatch());
        for (;;) {
            const QueueTarget::Message m = queue_.Wait();
            if (m.message == WM_CONVERT_FINISHED)
                break;
            if (IsStatusCode(m.lParam))
                outcome.statuses.at(static_cast<size_t>(m.wParam)) = m.lParam;
            else
                outcome.progress.push_back(m.lParam);
        }
        engine_.m_worker.join();  // it has finished; the engine stays usable
        return outcome;
    }

    static ZiviContents ReadBack(const fs::path& folder, const std::string& name) {
        ZiviContents contents;
        std::string error;
        EXPECT_TRUE(ReadZiviPair((folder / (name + ".zivi")).string(),
                                 (folder / (name + ".dex")).string(), contents, error))
            << error;
        return contents;
    }

    fs::path root_;
    std::vector<ConvertJob> jobs_;
    QueueTarget queue_;
    ConvertEngine engine_;
};

SampleSource Small(const std::string& name, int32_t first, int32_t last) {
    SampleSource source;
    source.name = name;
    source.width = 64;
    source.height = 48;
    source.firstFrame = first;
    source.lastFrame = last;
    return source;
}

TEST_F(ConvertEndToEndTest, BatchOfGoodMissingAndDamagedSources) {
    const fs::path src = root_ / "src";
    const fs::path out = root_ / "out";

    SampleSource plain = Small("plain", 0, 29);
    Write(plain, src);
    Write(Small("badindex", 0, 9), src);
    {
        // A flipped byte in the index's entry table.
        std::vector<unsigned char> index = ReadBytes(src / "badindex.zoi");
        index[0x20 + 16 * 3 + 4] ^= 0x01;
        WriteBytes(src / "badindex.zoi", index);
    }
    Write(Small("badframes", 10, 29), src);
    DamageFrame(src / "badframes.zova", 12);
    DamageFrame(src / "badframes.zova", 20);
    // Wider than 2048: halved. One frame cut short (decodes with a warning),
    // one that is no JPEG at all and one wider than the source says (both
    // kept as they are).
    SampleSource wide = Small("wide", 0, 9);
    wide.width = 2050;
    wide.height = 40;
    const std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
    const std::vector<unsigned char> wider = SyntheticPictures(2052, 40, true).Jpeg(0);
    wide.alterJpeg = [&junk, &wider](int32_t n, std::vector<unsigned char>& jpeg) {
        if (n == 3)
            jpeg.resize(jpeg.size() * 2 / 3);
        if (n == 5)
            jpeg = junk;
        if (n == 7)
            jpeg = wider;
    };
    Write(wide, src);

    for (const char* name : {"plain", "missing", "badindex", "badframes", "wide"})
        AddJob(src / (std::string(name) + ".zova"));
    EXPECT_EQ(jobs_[4].width, 2050);

    const Outcome outcome = Convert(out);
    EXPECT_EQ(outcome.statuses,
              (std::vector<int64_t>{STATUS_DONE, STATUS_SOURCE_READ_FAILED,
                                    STATUS_SOURCE_READ_FAILED, STATUS_DONE, STATUS_DONE}));
    // No writer was made for the sources that did not open.
    EXPECT_FALSE(fs::exists(out / "missing.zivi"));
    EXPECT_FALSE(fs::exists(out / "badindex.dex"));

    // Pass-through: every JPEG byte for byte, in frame order.
    const ZiviContents plainOut = ReadBack(out, "plain");
    ASSERT_EQ(plainOut.images.size(), 30u);
    SyntheticPictures pictures(64, 48, true);
    for (size_t i = 0; i < plainOut.images.size(); ++i)
        EXPECT_EQ(plainOut.images[i].jpeg, pictures.Jpeg(static_cast<int64_t>(i))) << i;
    EXPECT_EQ(plainOut.head.width1, 64);
    EXPECT_EQ(engine_.Stats(0).frames.saved, 30u);

    // Damaged blocks are left out and counted apart from the numbers
    // without a frame; the file still ends done.
    EXPECT_EQ(ReadBack(out, "badframes").images.size(), 18u);
    EXPECT_EQ(engine_.Stats(3).frames.saved, 18u);
    EXPECT_EQ(engine_.Stats(3).frames.unreadable, 2u);
    EXPECT_EQ(engine_.Stats(3).frames.skipped, 0u);

    // Halved to 1025 x 20 gray; the junk frame kept as it was.
    const ZiviContents wideOut = ReadBack(out, "wide");
    ASSERT_EQ(wideOut.images.size(), 10u);
    EXPECT_EQ(wideOut.head.width1, 1025);
    EXPECT_EQ(wideOut.head.height1, 20);
    tjhandle decoder = tjInitDecompress();
    for (size_t i = 0; i < wideOut.images.size(); ++i) {
        const std::vector<unsigned char>& jpeg = wideOut.images[i].jpeg;
        if (i == 5 || i == 7) {
            EXPECT_EQ(jpeg, i == 5 ? junk : wider);
            continue;
        }
        int width = 0, height = 0, subsamp = -1, colorspace = -1;
        ASSERT_EQ(tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsamp,
                                      &colorspace),
                  0)
            << i;
        EXPECT_EQ(width, 1025);
        EXPECT_EQ(height, 20);
        EXPECT_EQ(subsamp, TJSAMP_GRAY);
    }
    tjDestroy(decoder);
    // Each frame kept at full size is counted by its reason, and the first
    // of each reason is named with the halving's particulars.
    const FileStats& wideStats = engine_.Stats(4);
    EXPECT_EQ(wideStats.frames.saved, 10u);
    EXPECT_EQ(wideStats.frames.fullSize, 2u);
    EXPECT_EQ(wideStats.frames.damaged, 1u);
    std::array<uint64_t, kFullSizeReasons> byReason{};
    byReason[IndexOf(FullSizeReason::NotJpeg)] = 1;
    byReason[IndexOf(FullSizeReason::LargerThanSource)] = 1;
    EXPECT_EQ(wideStats.frames.fullSizeBy, byReason);
    const FullSizeExample& notJpeg = wideStats.fullSizeExamples[IndexOf(FullSizeReason::NotJpeg)];
    EXPECT_EQ(notJpeg.frame, 5);
    EXPECT_FALSE(notJpeg.detail.empty());  // TurboJPEG's words
    const FullSizeExample& larger =
        wideStats.fullSizeExamples[IndexOf(FullSizeReason::LargerThanSource)];
    EXPECT_EQ(larger.frame, 7);
    EXPECT_EQ(larger.detail, "2052 x 40 pixels, the source's images 2050 x 40 pixels");
    EXPECT_EQ(wideStats.fullSizeExamples[IndexOf(FullSizeReason::DecoderError)].frame, -1);

    // Progress of the 30- and 20-frame ranges, never 1000.
    EXPECT_EQ(outcome.progress, (std::vector<int64_t>{333, 666, 500}));
}

// The halving pool changes how fast a wide source converts, never what is
// written or counted: gaps, a frame cut short and frames kept at full size
// for two reasons, two of one, included.
TEST_F(ConvertEndToEndTest, ThreadCountDoesNotChangeTheOutput) {
    const fs::path src = root_ / "src";
    SampleSource wide = Small("wide", 5, 41);
    wide.width = 2600;
    wide.height = 90;
    wide.missing = [](int32_t n) { return n % 7 == 0; };
    const std::vector<unsigned char> higher = SyntheticPictures(2600, 91, false).Jpeg(0);
    wide.alterJpeg = [&higher](int32_t n, std::vector<unsigned char>& jpeg) {
        if (n == 9)
            jpeg.resize(jpeg.size() / 2);
        if (n == 23 || n == 33)
            jpeg.assign(40, 0xFF);
        if (n == 30)
            jpeg = higher;
    };
    Write(wide, src);
    AddJob(src / "wide.zova");

    std::vector<int64_t> sequentialProgress;
    for (const int threads : {1, 2, 3}) {
        const fs::path out = root_ / ("out-" + std::to_string(threads));
        fs::create_directories(out);
        engine_.m_threads = threads;
        const Outcome outcome = Convert(out);
        ASSERT_EQ(outcome.statuses, std::vector<int64_t>{STATUS_DONE}) << threads;
        const FileStats& stats = engine_.Stats(0);
        std::array<uint64_t, kFullSizeReasons> byReason{};
        byReason[IndexOf(FullSizeReason::NotJpeg)] = 2;
        byReason[IndexOf(FullSizeReason::LargerThanSource)] = 1;
        EXPECT_EQ(stats.frames.fullSizeBy, byReason) << threads;
        EXPECT_EQ(stats.fullSizeExamples[IndexOf(FullSizeReason::NotJpeg)].frame, 23) << threads;
        EXPECT_EQ(stats.fullSizeExamples[IndexOf(FullSizeReason::LargerThanSource)].frame, 30)
            << threads;
        if (threads == 1) {
            sequentialProgress = outcome.progress;
            continue;
        }
        EXPECT_EQ(outcome.progress, sequentialProgress) << threads;
        for (const char* extension : {".zivi", ".dex"}) {
            EXPECT_EQ(ReadBytes(out / (std::string("wide") + extension)),
                      ReadBytes(root_ / "out-1" / (std::string("wide") + extension)))
                << extension << " with " << threads << " threads";
        }
    }
    const FileStats& stats = engine_.Stats(0);
    EXPECT_EQ(stats.frames.saved, 32u);  // 37 numbers, 5 of them gaps
    EXPECT_EQ(stats.frames.skipped, 5u);
    EXPECT_EQ(stats.frames.damaged, 1u);
    EXPECT_EQ(stats.frames.fullSize, 3u);
}

TEST_F(ConvertEndToEndTest, MissingOutputFolderGives1001ForEachFile) {
    Write(Small("a", 0, 4), root_ / "src");
    Write(Small("b", 0, 4), root_ / "src");
    AddJob(root_ / "src" / "a.zova");
    AddJob(root_ / "src" / "b.zova");
    const Outcome outcome = Convert(root_ / "no such folder");
    EXPECT_EQ(outcome.statuses,
              (std::vector<int64_t>{STATUS_OUTPUT_CREATE_FAILED, STATUS_OUTPUT_CREATE_FAILED}));
    EXPECT_FALSE(fs::exists(root_ / "no such folder"));
}

// Every file under `folder` with its bytes.
std::map<std::string, std::vector<unsigned char>> Snapshot(const fs::path& folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = ReadBytes(e.path());
    return files;
}

TEST_F(ConvertEndToEndTest, AnOutputThatWouldReplaceASourceIsRefused) {
    const fs::path src = root_ / "src";
    const fs::path out = root_ / "out";
    // A source whose data file carries its output's name, converted into its
    // own folder.
    Write(Small("x", 0, 4), src);
    fs::rename(src / "x.zova", src / "x.zivi");
    AddJob(src / "x.zivi");
    auto before = Snapshot(src);
    EXPECT_EQ(Convert(src).statuses, (std::vector<int64_t>{STATUS_OUTPUT_CREATE_FAILED}));
    EXPECT_EQ(Snapshot(src), before);

    // Sources reached through links under the output names: the data file
    // hard-linked, an index hard-linked, a data file through a symbolic
    // link. A source of a later job counts as much as the job's own.
    jobs_.clear();
    for (const char* name : {"h", "i", "s", "ok", "later"})
        Write(Small(name, 0, 4), src);
    fs::create_hard_link(src / "h.zova", out / "h.zivi");
    fs::create_hard_link(src / "i.zoi", out / "i.dex");
    fs::create_symlink(src / "s.zova", out / "s.zivi");
    fs::copy_file(src / "later.zova", out / "ok.zivi");
    for (const char* name : {"h", "i", "s", "ok"})
        AddJob(src / (std::string(name) + ".zova"));
    AddJob(out / "ok.zivi");  // another source whose output is ok's: refused before it is read
    before = Snapshot(src);
    const auto outBefore = Snapshot(out);
    EXPECT_EQ(Convert(out).statuses,
              (std::vector<int64_t>{STATUS_OUTPUT_CREATE_FAILED, STATUS_OUTPUT_CREATE_FAILED,
                                    STATUS_OUTPUT_CREATE_FAILED, STATUS_OUTPUT_CREATE_FAILED,
                                    STATUS_OUTPUT_CREATE_FAILED}));
    EXPECT_EQ(Snapshot(src), before);
    EXPECT_EQ(Snapshot(out), outBefore);
}

TEST_F(ConvertEndToEndTest, ChinesePathsWithSpaces) {
    const fs::path folder = root_ / fs::u8path("测试 数据");
    const fs::path out = folder / fs::u8path("输出 目录");
    fs::create_directories(out);
    SampleSource source = Small("样本 一", 100, 124);
    Write(source, folder);
    AddJob(folder / fs::u8path("样本 一.zova"));
    EXPECT_EQ(jobs_[0].width, 64);  // the probe read it
    const Outcome outcome = Convert(out);
    EXPECT_EQ(outcome.statuses, (std::vector<int64_t>{STATUS_DONE}));
    EXPECT_EQ(outcome.progress, (std::vector<int64_t>{400, 800}));
    EXPECT_EQ(ReadBack(out, "样本 一").images.size(), 25u);
}

TEST_F(ConvertEndToEndTest, CancelInTheMiddleOfAFile) {
    const fs::path src = root_ / "src";
    const fs::path out = root_ / "out";
    Write(Small("first", 0, 2), src);
    Write(Small("long", 0, 99), src);
    Write(Small("later", 0, 4), src);
    // A whole pair of the long file from an earlier run: the cancelled run
    // must leave it as it was.
    AddJob(src / "long.zova");
    ASSERT_EQ(Convert(out).statuses, (std::vector<int64_t>{STATUS_DONE}));
    const std::vector<unsigned char> longData = ReadBytes(out / "long.zivi");
    const std::vector<unsigned char> longIndex = ReadBytes(out / "long.dex");
    jobs_.clear();
    engine_.m_jobs.clear();
    for (const char* name : {"first", "long", "later"})
        AddJob(src / (std::string(name) + ".zova"));
    // An output pair of an earlier run, which the cancelled batch must leave.
    const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    WriteBytes(out / "later.zivi", earlier);
    WriteBytes(out / "later.dex", earlier);

    engine_.m_outputDir = PathFromBytes(out.string());
    engine_.m_hWndNotify = &queue_;
    for (size_t i = 0; i < jobs_.size(); ++i) {
        jobs_[i].row = static_cast<int32_t>(i);
        engine_.m_jobs.push_back(&jobs_[i]);
    }
    // The worker waits right after the long file's first progress report
    // (its 10th frame) until the cancel is set, as if the window closed then.
    queue_.HoldAfter([](const QueueTarget::Message& m) {
        return m.message == WM_CONVERT_STATUS && m.wParam == 1;
    });
    ASSERT_TRUE(engine_.StartBatch());
    std::vector<QueueTarget::Message> messages;
    do {
        messages.push_back(queue_.Wait());
    } while (messages.back().wParam != 1);
    engine_.m_cancel = true;
    queue_.Release();
    engine_.CancelAndJoin();
    EXPECT_FALSE(engine_.m_worker.joinable());
    do {
        messages.push_back(queue_.Wait());
    } while (messages.back().message != WM_CONVERT_FINISHED);

    for (const QueueTarget::Message& m : messages) {
        if (m.message == WM_CONVERT_STATUS && m.wParam != 0) {
            EXPECT_EQ(m.wParam, 1);    // nothing about the later file
            EXPECT_EQ(m.lParam, 100);  // no status for the cancelled one
        }
    }
    EXPECT_EQ(engine_.Stats(0).status, STATUS_DONE);
    EXPECT_EQ(engine_.Stats(2).status, 0);
    EXPECT_EQ(ReadBytes(out / "later.zivi"), earlier);
    EXPECT_EQ(ReadBytes(out / "later.dex"), earlier);
    // Only the three pairs; no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6);
    // The cancelled file's frames were thrown away; the earlier pair stands.
    EXPECT_EQ(ReadBytes(out / "long.zivi"), longData);
    EXPECT_EQ(ReadBytes(out / "long.dex"), longIndex);
    EXPECT_EQ(ReadBack(out, "long").images.size(), 100u);
    EXPECT_EQ(engine_.Stats(1).frames.saved, 0u);  // ten were saved, none was kept
}

}  // namespace

namespace {

// Texts that fill their fields with no zero byte, in the header and in every
// frame: the frames convert, each text cut to what the output field holds
// less one byte, then a zero.
TEST_F(ConvertEndToEndTest, TextsThatFillTheirFieldsConvert) {
    const fs::path src = root_ / "src";
    const fs::path out = root_ / "out";
    SampleSource shape = Small("full", 0, 2);
    SourceFileHead head = SampleHead(shape);
    std::memset(head.textA, 'A', sizeof head.textA);
    std::memset(head.textD, 'D', sizeof head.textD);
    std::memset(head.timestamp1, ' ', sizeof head.timestamp1);
    std::memcpy(head.timestamp1, "2021-3-4 5:6:7", 14);
    std::memset(head.timestamp2, '2', sizeof head.timestamp2);
    SyntheticPictures pictures(64, 48, true);
    ZovaWriter writer;
    ASSERT_TRUE(writer.Open((src / "full.zova").string(), (src / "full.zoi").string(), head, 0, 2))
        << writer.Error();
    for (int32_t n = 0; n <= 2; ++n) {
        SourceFrame values = SampleFrameValues(n);
        std::memset(values.texts.textA, 'a' + n, sizeof values.texts.textA);
        const std::vector<unsigned char> jpeg = pictures.Jpeg(n);
        ASSERT_TRUE(writer.AddFrame(n, values, jpeg.data(), static_cast<uint32_t>(jpeg.size())))
            << writer.Error();
    }
    ASSERT_TRUE(writer.Close()) << writer.Error();

    AddJob(src / "full.zova");
    EXPECT_EQ(Convert(out).statuses, (std::vector<int64_t>{STATUS_DONE}));
    EXPECT_EQ(engine_.Stats(0).frames.saved, 3u);
    const ZiviContents output = ReadBack(out, "full");
    EXPECT_EQ(std::string(output.head.textA, sizeof output.head.textA),
              std::string(29, 'A') + '\0');
    EXPECT_EQ(std::string(output.head.textD, sizeof output.head.textD),
              std::string(29, 'D') + '\0');
    EXPECT_STREQ(output.head.date1, "2021-03-04");
    EXPECT_STREQ(output.head.time1, "05:06:07");
    ASSERT_EQ(output.images.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        const TrackImageJPG_& record = output.images[n].record;
        EXPECT_EQ(std::string(record.textA, sizeof record.textA),
                  std::string(29, static_cast<char>('a' + n)) + '\0')
            << n;
    }
}

// Sources of one batch that would write one output pair: a repeat of the
// same file is converted once and tells the first one's outcome; another
// file with the same base name is refused before it writes anything.
TEST_F(ConvertEndToEndTest, SourcesThatShareAnOutputPairAreConvertedOnceOrRefused) {
    const fs::path src = root_ / "src";
    const fs::path other = root_ / "other";
    fs::create_directories(other);
    Write(Small("run", 0, 11), src);
    Write(Small("run", 0, 3), other);  // another file, same base name
    fs::create_symlink(src / "run.zova", src / "alias.zova");
    fs::create_symlink(src / "run.zoi", src / "alias.zoi");
    fs::create_symlink(src, root_ / "srclink");
    struct Case {
        const char* name;
        std::vector<fs::path> sources;
        std::vector<int64_t> statuses;
        std::vector<int32_t> repeatOf;
    };
    const Case cases[] = {
        {"same base name",
         {src / "run.zova", other / "run.zova"},
         {STATUS_DONE, STATUS_OUTPUT_CREATE_FAILED},
         {-1, -1}},
        {"doubled slash",
         {src / "run.zova", fs::path(src.string() + "//run.zova")},
         {STATUS_DONE, STATUS_DONE},
         {-1, 0}},
        {"dot folder",
         {src / "run.zova", src / "." / "run.zova"},
         {STATUS_DONE, STATUS_DONE},
         {-1, 0}},
        {"linked file",
         {src / "alias.zova", src / "run.zova"},
         {STATUS_DONE, STATUS_DONE},
         {-1, 0}},
        {"linked folder",
         {root_ / "srclink" / "run.zova", src / "run.zova", other / "run.zova"},
         {STATUS_DONE, STATUS_DONE, STATUS_OUTPUT_CREATE_FAILED},
         {-1, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = root_ / ("out-" + std::to_string(&c - cases));
        fs::create_directories(out);
        jobs_.clear();
        for (const fs::path& source : c.sources)
            AddJob(source);
        const Outcome outcome = Convert(out);
        EXPECT_EQ(outcome.statuses, c.statuses);
        // One conversion: the first source's 12 frames, once.
        EXPECT_EQ(outcome.progress, (std::vector<int64_t>{833}));
        const std::string firstBase = c.sources.front().stem().string();
        EXPECT_EQ(ReadBack(out, firstBase).images.size(), 12u);
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
        for (size_t row = 0; row < c.sources.size(); ++row) {
            const FileStats& stats = engine_.Stats(static_cast<int32_t>(row));
            EXPECT_EQ(stats.repeatOf, c.repeatOf[row]) << row;
            if (stats.status == STATUS_OUTPUT_CREATE_FAILED) {
                // The reason names the source that keeps the pair.
                EXPECT_NE(stats.reason.detail.find(c.sources.front().string()), std::string::npos)
                    << stats.reason.detail;
                EXPECT_EQ(stats.frames.saved, 0u);
            }
        }
    }
}

// A source that is written to while it is converted: the new pair is thrown
// away and the earlier one kept, as a source that could not be read.
TEST_F(ConvertEndToEndTest, ASourceThatChangesWhileItIsConvertedFails) {
    const fs::path src = root_ / "src";
    const fs::path out = root_ / "out";
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"data cut short",
         [&] { fs::resize_file(src / "c.zova", fs::file_size(src / "c.zova") - 100); }},
        {"index grows",
         [&] { std::ofstream(src / "c.zoi", std::ios::binary | std::ios::app) << "more"; }},
        {"data replaced",
         [&] {
             fs::copy_file(src / "c.zova", src / "c.new");
             fs::rename(src / "c.new", src / "c.zova");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(Small("c", 0, 29), src);
        jobs_.clear();
        AddJob(src / "c.zova");
        ASSERT_EQ(Convert(out).statuses, (std::vector<int64_t>{STATUS_DONE}));
        const std::vector<unsigned char> earlier = ReadBytes(out / "c.zivi");

        // Changed on the worker, right after the file's first progress.
        queue_.HoldAfter([&](const QueueTarget::Message& m) {
            if (m.message == WM_CONVERT_STATUS && !IsStatusCode(m.lParam))
                c.change();
            return false;
        });
        EXPECT_EQ(Convert(out).statuses, (std::vector<int64_t>{STATUS_SOURCE_READ_FAILED}));
        queue_.HoldAfter(nullptr);
        EXPECT_EQ(ReadBytes(out / "c.zivi"), earlier);
        EXPECT_EQ(engine_.Stats(0).frames.saved, 0u);
        EXPECT_NE(engine_.Stats(0).reason.detail.find("changed while it was converted"),
                  std::string::npos);
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
        // bytes_in: what was opened, not what the file became.
        EXPECT_GT(engine_.Stats(0).bytesIn, 0u);
    }
}

TEST_F(ConvertEndToEndTest, AFailureToCreateTheOutputSaysWhy) {
    Write(Small("a", 0, 3), root_ / "src");
    AddJob(root_ / "src" / "a.zova");
    EXPECT_EQ(Convert(root_ / "missing").statuses,
              (std::vector<int64_t>{STATUS_OUTPUT_CREATE_FAILED}));
    const FileReason& reason = engine_.Stats(0).reason;
    EXPECT_EQ(reason.sentence, "创建目标输出ZIVI文件失败：找不到输出文件夹");
    EXPECT_NE(reason.detail.find((root_ / "missing").string()), std::string::npos);
    EXPECT_NE(reason.detail.find("No such file or directory"), std::string::npos) << reason.detail;
}

}  // namespace
