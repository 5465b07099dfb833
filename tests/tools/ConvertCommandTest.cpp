// zovazivi convert, driven through the built binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/CommandTest.h"
#include "tools/samples/SampleSources.h"

namespace fs = std::filesystem;

namespace {

using namespace zovazivi_test;
using ConvertCommandTest = CommandTest;

TEST_F(ConvertCommandTest, UsageErrorsExitWith2) {
    const std::string a = Source("a", 64, 4);
    const std::string out = (root_ / "out").string();
    EXPECT_EQ(Zovazivi({"convert"}).exitCode, 2);
    EXPECT_EQ(Zovazivi({"convert", a}).exitCode, 2);          // no -o
    EXPECT_EQ(Zovazivi({"convert", "-o", out}).exitCode, 2);  // no source
    EXPECT_EQ(Zovazivi({"convert", "-o", out, "--frob", a}).exitCode, 2);
    EXPECT_EQ(Zovazivi({"convert", "-o", out, "--threads", "0", a}).exitCode, 2);
    EXPECT_EQ(Zovazivi({"convert", "-o", out, "--threads", "two", a}).exitCode, 2);
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

TEST_F(ConvertCommandTest, OneLinePerFileThenTheSummary) {
    const std::string a = Source("a", 64, 24);
    const std::string missing = (root_ / "src" / "missing.zova").string();
    const Result run = Zovazivi({"convert", "-o", (root_ / "out").string(), a, missing});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::string src = (root_ / "src").string();
    EXPECT_EQ(lines[0], "0\t64 X 40\t完成\t" + src + "/a.zova\t" + src + "/a.zoi");
    EXPECT_EQ(lines[1], "1\t\t读取ZOVA文件失败\t" + missing + "\t" + src + "/missing.zoi");
    EXPECT_EQ(lines[2],
              "1 done, 1 failed; frames saved 25, skipped 0, kept at full size 0, damaged 0");
    EXPECT_TRUE(fs::exists(root_ / "out" / "a.dex"));
    // Not a terminal: no progress bar.
    EXPECT_EQ(run.err, "");
}

TEST_F(ConvertCommandTest, JsonLinesWithChinesePathsAndSpaces) {
    const fs::path folder = root_ / fs::u8path("测试 数据");
    const fs::path out = folder / fs::u8path("输出 目录");
    fs::create_directories(out);
    const std::string wide = Source("宽 图", 2050, 11, folder);
    const std::string narrow = Source("窄 图", 64, 2, folder);
    const Result run = Zovazivi({"convert", "--json", "-o", out.string(), wide, narrow});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;

    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["sequence"], 0);
    EXPECT_EQ(first["source"], wide);
    EXPECT_EQ(first["index"], (folder / fs::u8path("宽 图.zoi")).string());
    EXPECT_EQ(first["width"], 2050);
    EXPECT_EQ(first["height"], 40);
    EXPECT_EQ(first["size"], "2050 X 40 ->(1025 X 20 )");
    EXPECT_EQ(first["status"], 1003);
    EXPECT_EQ(first["text"], "完成");
    EXPECT_EQ(first["outputs"], (nlohmann::json{(out / fs::u8path("宽 图.zivi")).string(),
                                                (out / fs::u8path("宽 图.dex")).string()}));
    EXPECT_EQ(first["frames_saved"], 12);
    EXPECT_EQ(first["frames_skipped"], 0);
    EXPECT_EQ(first["frames_full_size"], 0);
    EXPECT_EQ(first["frames_damaged"], 0);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["frames_saved"], 3);

    // Every output reads back intact.
    for (const nlohmann::json& path : first["outputs"]) {
        if (path.get<std::string>().ends_with(".zivi")) {
            const Result info = Zovazivi({"info", path.get<std::string>()});
            EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
        }
    }
}

TEST_F(ConvertCommandTest, MissingOutputFolderFailsEveryFile) {
    const std::string a = Source("a", 64, 4);
    const std::string b = Source("b", 64, 4);
    const Result run = Zovazivi({"convert", "--json", "-o", (root_ / "nope").string(), a, b});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["status"], 1001);
        EXPECT_EQ(j["text"], "创建目标输出ZIVI文件失败");
        EXPECT_TRUE(j["outputs"].empty());
    }
}

TEST_F(ConvertCommandTest, InterruptCancelsTheFileUnderWayAndStartsNoOther) {
    const std::string first = Source("first", 64, 2);
    // Long enough that the interrupt lands in the middle of it.
    SampleSource longSource;
    longSource.name = "long";
    longSource.width = 2050;
    longSource.height = 1000;
    longSource.quality = 50;
    longSource.lastFrame = 999;
    longSource.pictureCycle = 2;
    std::string error;
    ASSERT_GE(WriteSampleSource((root_ / "src").string(), longSource, error), 0) << error;
    const std::string later = Source("later", 64, 2);
    const fs::path laterOut = root_ / "out" / "later.zivi";
    std::ofstream(laterOut) << "earlier";
    // A whole pair named after the long file from an earlier run, which the
    // interrupted run must leave byte for byte.
    fs::create_directories(root_ / "earlier");
    SampleSource shortSource = longSource;
    shortSource.lastFrame = 3;
    ASSERT_GE(WriteSampleSource((root_ / "earlier").string(), shortSource, error), 0) << error;
    ASSERT_EQ(Zovazivi({"convert", "-o", (root_ / "out").string(),
                        (root_ / "earlier" / "long.zova").string()})
                  .exitCode,
              0);
    const std::string longData = ReadText(root_ / "out" / "long.zivi");
    const std::string longIndex = ReadText(root_ / "out" / "long.dex");

    const pid_t pid = Start({"convert", "--json", "-o", (root_ / "out").string(), first,
                             (root_ / "src" / "long.zova").string(), later});
    // Once the first file's line is out, the long one is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Lines(ReadText(root_ / "stdout")).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const auto interrupted = std::chrono::steady_clock::now();
    const Result run = Finish(pid);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(20));

    EXPECT_EQ(run.exitCode, 130) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const auto line = [&](size_t i) { return nlohmann::json::parse(lines[i]); };
    EXPECT_EQ(line(0)["text"], "完成");
    EXPECT_EQ(line(0)["outputs"].size(), 2u);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(line(i)["status"], 0) << lines[i];
        EXPECT_EQ(line(i)["text"], "cancelled") << lines[i];
        EXPECT_TRUE(line(i)["outputs"].empty()) << lines[i];
    }
    EXPECT_NE(run.err.find("cancelled: 1 done, 2 failed"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(laterOut), "earlier");
    EXPECT_FALSE(fs::exists(root_ / "out" / "later.dex"));
    // The earlier long pair stands as it was, and nothing else is left.
    EXPECT_EQ(ReadText(root_ / "out" / "long.zivi"), longData);
    EXPECT_EQ(ReadText(root_ / "out" / "long.dex"), longIndex);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "out"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first.dex", "first.zivi", "later.zivi", "long.dex",
                                               "long.zivi"}));
}

}  // namespace
