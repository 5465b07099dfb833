// zovazivi convert, driven through the built binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "components/ZiviFile.h"
#include "engine/ConvertJob.h"
#include "support/CommandTest.h"
#include "support/DamageFrame.h"
#include "support/ScratchDir.h"
#include "tools/samples/SampleSources.h"
#include "tools/samples/SyntheticJpeg.h"

namespace fs = std::filesystem;

namespace {

using namespace zovazivi_test;
using ConvertCommandTest = CommandTest;

// Turns a string of hex digit pairs into the raw bytes they spell, two digits per byte, so "e9"
// gives the single byte 0xE9. A trailing odd digit is dropped, and std::stoi throws on a pair that
// is not hex.
std::string BytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A path of a JSON line as bytes: the exact field when the line has one.
std::string ExactPath(const nlohmann::json& line, const std::string& key) {
    // The "_hex" field wins because the plain field only holds display text, where bytes that are
    // not UTF-8 have been replaced. Without it, such a name could not be compared byte for byte
    // with the path the test built.
    if (line.contains(key + "_hex"))
        return BytesOfHex(line[key + "_hex"].get<std::string>());
    return line[key].get<std::string>();
}

// The whole list comes from "outputs_hex" when that field is present and from "outputs" otherwise,
// so the two arrays are never mixed element by element.
std::vector<std::string> ExactOutputs(const nlohmann::json& line) {
    std::vector<std::string> paths;
    const bool exact = line.contains("outputs_hex");
    for (const nlohmann::json& path : line[exact ? "outputs_hex" : "outputs"])
        paths.push_back(exact ? BytesOfHex(path.get<std::string>()) : path.get<std::string>());
    return paths;
}

// Each malformed command line must exit with 2. The last check shows that none of them created
// anything in the fixture's out folder before being rejected.
TEST_F(ConvertCommandTest, UsageErrorsExitWith2) {
    const std::string a = Source("a", 64, 4);
    const std::string out = (root_ / "out").string();
    // No source and no -o at all.
    EXPECT_EQ(Zovazivi({"convert"}).exitCode, 2);
    EXPECT_EQ(Zovazivi({"convert", a}).exitCode, 2);          // no -o
    EXPECT_EQ(Zovazivi({"convert", "-o", out}).exitCode, 2);  // no source
    // An unknown option is refused even when -o and a source are both valid.
    EXPECT_EQ(Zovazivi({"convert", "-o", out, "--frob", a}).exitCode, 2);
    // The thread count must be a positive number: zero and a word are both usage errors.
    EXPECT_EQ(Zovazivi({"convert", "-o", out, "--threads", "0", a}).exitCode, 2);
    EXPECT_EQ(Zovazivi({"convert", "-o", out, "--threads", "two", a}).exitCode, 2);
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

// In text mode each source gives one tab-separated line, in argument order, followed by one
// summary line. A missing source fails only itself, so the run exits 1 while the other source
// still converts.
TEST_F(ConvertCommandTest, OneLinePerFileThenTheSummary) {
    const std::string a = Source("a", 64, 24);
    const std::string missing = (root_ / "src" / "missing.zova").string();
    const Result run = Zovazivi({"convert", "-o", (root_ / "out").string(), a, missing});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::string src = (root_ / "src").string();
    // Columns are: a leading number, the size, the status text, the source path and the index
    // path. The index is looked for beside the source, with .zoi in place of .zova.
    EXPECT_EQ(lines[0], "0\t64 X 40\t完成\t" + src + "/a.zova\t" + src + "/a.zoi");
    // A failed file's line ends with why.
    EXPECT_EQ(lines[1], "1\t\t读取ZOVA文件失败\t" + missing + "\t" + src +
                            "/missing.zoi\t找不到数据文件: " + missing +
                            "：No such file or directory");
    // Frames saved is one more than the third argument of Source in this file's cases: 24 gives 25
    // here, 12 gives 13 and 2 gives 3 elsewhere.
    EXPECT_EQ(lines[2],
              "1 done, 1 failed; frames saved 25, skipped 0, unreadable 0, kept at full size 0, "
              "damaged 0");
    // Outputs go to the -o folder, while the index column still names the file in the source
    // folder.
    EXPECT_TRUE(fs::exists(root_ / "out" / "a.dex"));
    // Not a terminal: no progress bar.
    EXPECT_EQ(run.err, "");
}

// Sources of one run that would write one output pair: the same file given
// twice is converted once and its repeat says so; another file of the same
// base name is refused, fails the run, and the first pair stays.
TEST_F(ConvertCommandTest, SourcesThatShareAnOutputPair) {
    // Both sources are named run, in different folders, so both map to out/run.zivi and
    // out/run.dex.
    const std::string a = Source("run", 64, 12);
    const fs::path otherFolder = root_ / "other";
    fs::create_directories(otherFolder);
    const std::string b = Source("run", 64, 3, otherFolder);
    const std::string src = (root_ / "src").string();
    // The doubled slash gives a different argument string for the same file as a, so the repeat
    // cannot be found by comparing argument text.
    const std::string twice = src + "//run.zova";
    const fs::path out = root_ / "out";
    // The arguments come in the order a, b, twice, yet the lines come out as first, repeat, clash.
    const Result run = Zovazivi({"convert", "--json", "-o", out.string(), a, b, twice});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    const nlohmann::json repeat = nlohmann::json::parse(lines[1]);  // right after its first
    const nlohmann::json clash = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(first["status"], STATUS_DONE);
    // 13 frames, from a source made with 12.
    EXPECT_EQ(first["frames_saved"], 13);
    EXPECT_EQ(repeat["source"], twice);
    EXPECT_EQ(repeat["text"], "skipped");
    EXPECT_EQ(repeat["skipped"], "same file as " + a);
    EXPECT_EQ(repeat["frames_saved"], 0);
    EXPECT_EQ(clash["source"], b);
    // The clash is refused as an output-creation failure, and its reason names the source that
    // already owns the pair.
    EXPECT_EQ(clash["status"], STATUS_OUTPUT_CREATE_FAILED);
    EXPECT_EQ(clash["frames_saved"], 0);
    EXPECT_NE(clash["reason"].get<std::string>().find("也是 " + a + " 的输出"), std::string::npos)
        << clash;
    // In JSON mode the summary goes to stderr, so stdout holds only the three JSON lines. Skipped
    // files are counted first in the summary.
    EXPECT_NE(run.err.find("1 skipped, 1 done, 1 failed; frames saved 13,"), std::string::npos)
        << run.err;
    // The first source's pair, and nothing else.
    ZiviContents pair;
    std::string error;
    // Reading the pair back and finding 13 images shows it holds a's frames, not the 4 of b.
    ASSERT_TRUE(ReadZiviPair((out / "run.zivi").string(), (out / "run.dex").string(), pair, error))
        << error;
    EXPECT_EQ(pair.images.size(), 13u);
    // Exactly two entries, so nothing partial from b is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST_F(ConvertCommandTest, JsonLinesWithChinesePathsAndSpaces) {
    // u8path takes these names as UTF-8, so spaces and Chinese characters reach the binary as
    // UTF-8 bytes.
    const fs::path folder = root_ / fs::u8path("测试 数据");
    const fs::path out = folder / fs::u8path("输出 目录");
    fs::create_directories(out);
    // A 2050-wide source is halved on output. The 64-wide one is not.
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
    // The size shows the source size and then the halved size: 2050 X 40 becomes 1025 X 20. An
    // unhalved source shows only its own size, as in the text-mode test.
    EXPECT_EQ(first["size"], "2050 X 40 ->(1025 X 20 )");
    EXPECT_EQ(first["status"], STATUS_DONE);
    EXPECT_EQ(first["text"], "完成");
    // The data file comes first, then the index.
    EXPECT_EQ(first["outputs"], (nlohmann::json{(out / fs::u8path("宽 图.zivi")).string(),
                                                (out / fs::u8path("宽 图.dex")).string()}));
    EXPECT_EQ(first["frames_saved"], 12);
    EXPECT_EQ(first["frames_skipped"], 0);
    EXPECT_EQ(first["frames_unreadable"], 0);
    EXPECT_EQ(first["frames_full_size"], 0);
    EXPECT_EQ(first["frames_damaged"], 0);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["frames_saved"], 3);

    // Every output reads back intact.
    for (const std::string& path : ExactOutputs(first)) {
        // Only the .zivi member of each pair is passed to info.
        if (path.ends_with(".zivi")) {
            const Result info = Zovazivi({"info", path});
            EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
        }
    }
}

TEST_F(ConvertCommandTest, NamesThatAreNotUtf8KeepTheirBytes) {
    // Latin-1 names: bytes that are not UTF-8, in folders, files and the output folder.
    const fs::path folder = root_ / "src" / "d\xE9j\xE0";
    const fs::path out = root_ / "out \xE9t\xE9";
    fs::create_directories(folder);
    fs::create_directories(out);
    const std::string cafe = Source("caf\xE9", 2050, 11, folder);

    // pack takes such names for its JPEGs and its output.
    const std::vector<unsigned char> jpeg = SyntheticPictures(64, 40, true).Jpeg(0);
    // The literal is split because a \x escape keeps consuming hex digits: written as one piece,
    // "\xEAche" would read c and e as part of the escape.
    const std::string picture = (folder /
                                 "p\xEA"
                                 "che.jpg")
                                    .string();
    // Binary mode writes the JPEG bytes unchanged.
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    const std::string peche = (folder /
                               "p\xEA"
                               "che.zova")
                                  .string();
    // pack writes the .zova and also a .zoi beside it, checked just after.
    const Result pack = Zovazivi({"pack", "-o", peche, picture});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_TRUE(fs::exists(folder / "p\xEA"
                                    "che.zoi"));

    const Result run = Zovazivi({"convert", "--json", "-o", out.string(), cafe, peche});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const nlohmann::json first = nlohmann::json::parse(lines[0]);  // valid UTF-8
    // The UTF-8 bytes of the replacement character U+FFFD. The plain JSON fields show one of these
    // for each byte that is not UTF-8, which keeps every line valid JSON.
    const std::string fffd = "\xEF\xBF\xBD";
    const fs::path shownFolder = root_ / "src" / ("d" + fffd + "j" + fffd);
    EXPECT_EQ(first["source"], (shownFolder / ("caf" + fffd + ".zova")).string());
    EXPECT_EQ(first["index"], (shownFolder / ("caf" + fffd + ".zoi")).string());
    // The _hex fields give back the exact bytes of the names the test created.
    EXPECT_EQ(ExactPath(first, "source"), cafe);
    EXPECT_EQ(ExactPath(first, "index"), (folder / "caf\xE9.zoi").string());
    EXPECT_EQ(first["status"], STATUS_DONE);
    EXPECT_EQ(first["frames_saved"], 12);
    const fs::path shownOut = root_ / ("out " + fffd + "t" + fffd);
    EXPECT_EQ(first["outputs"], (nlohmann::json{(shownOut / ("caf" + fffd + ".zivi")).string(),
                                                (shownOut / ("caf" + fffd + ".dex")).string()}));
    EXPECT_EQ(ExactOutputs(first), (std::vector<std::string>{(out / "caf\xE9.zivi").string(),
                                                             (out / "caf\xE9.dex").string()}));
    const nlohmann::json second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(ExactPath(second, "source"), peche);
    // A single packed JPEG converts to one frame.
    EXPECT_EQ(second["frames_saved"], 1);
    EXPECT_EQ(ExactOutputs(second), (std::vector<std::string>{(out / "p\xEA"
                                                                     "che.zivi")
                                                                  .string(),
                                                              (out / "p\xEA"
                                                                     "che.dex")
                                                                  .string()}));
    // A UTF-8 path has no exact field: its text is exact.
    const nlohmann::json plain = nlohmann::json::parse(
        Lines(
            Zovazivi({"convert", "--json", "-o", (root_ / "out").string(), Source("a", 64, 1)}).out)
            .at(0));
    // A name that is valid UTF-8 has no _hex fields at all, for the source, the index or the
    // outputs.
    EXPECT_FALSE(plain.contains("source_hex") || plain.contains("index_hex") ||
                 plain.contains("outputs_hex"))
        << plain.dump();

    // info reads the source and the outputs by those names.
    for (const std::string& path : {cafe, (out / "caf\xE9.zivi").string()}) {
        // info --json names its data file under "data" and follows the same _hex rule, so both the
        // source and the converted output are found by their raw names.
        const Result info = Zovazivi({"info", "--json", path});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        const nlohmann::json doc = nlohmann::json::parse(info.out);
        EXPECT_EQ(ExactPath(doc, "data"), path);
        EXPECT_TRUE(doc["intact"].get<bool>());
    }

    // The text lines show each byte that is not UTF-8 as \xNN.
    const Result text = Zovazivi({"convert", "-o", out.string(), cafe});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The doubled backslashes in the literal stand for one backslash each, and the hex digits are
    // lower case.
    const std::string shown = root_.string() + "/src/d\\xe9j\\xe0/caf\\xe9";
    EXPECT_EQ(Lines(text.out).at(0),
              "0\t2050 X 40 ->(1025 X 20 )\t完成\t" + shown + ".zova\t" + shown + ".zoi");
}

// A name cannot add a line, cut one short or reach the terminal: the text
// lines and messages escape it, and each file is one line.
TEST_F(ConvertCommandTest, TextLinesAndMessagesEscapeNames) {
    // The name holds a newline, a tab, an escape character starting a terminal control sequence,
    // and a backslash.
    const std::string odd = Source("new\nline\t\x1b[2J\\", 64, 1);
    // This missing name imitates a whole extra result line: a newline, then "0", two tabs and the
    // done text. Escaping keeps it inside its own line.
    const std::string missing = (root_ / "src" / "gone\n0\t\t完成").string() + ".zova";
    const Result run = Zovazivi({"convert", "-o", (root_ / "out").string(), odd, missing});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::string src = (root_ / "src").string();
    // Newline becomes \n, tab becomes \t, the escape byte becomes \x1b and a backslash becomes \\.
    // Because the backslash itself is escaped, an escaped name cannot be confused with a literal
    // one.
    EXPECT_EQ(lines[0], "0\t64 X 40\t完成\t" + src + "/new\\nline\\t\\x1b[2J\\\\.zova\t" + src +
                            "/new\\nline\\t\\x1b[2J\\\\.zoi");
    // The reason column names the file escaped too.
    EXPECT_EQ(lines[1], "1\t\t读取ZOVA文件失败\t" + src + "/gone\\n0\\t\\t完成.zova\t" + src +
                            "/gone\\n0\\t\\t完成.zoi\t找不到数据文件: " + src +
                            "/gone\\n0\\t\\t完成.zova：No such file or directory");
    // Escaping is only for display: the output on disk keeps the raw name.
    EXPECT_TRUE(fs::exists(root_ / "out" / "new\nline\t\x1b[2J\\.zivi"));

    // A usage error quotes the argument escaped.
    const Result usage = Zovazivi({"convert", "-o", (root_ / "out").string(), "--no\x1b[2J\nsuch"});
    // The bad option is quoted on stderr escaped, the same way as names.
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("--no\\x1b[2J\\nsuch"), std::string::npos) << usage.err;
}

// The index is found whatever the letter case of its extension, as long as exactly one candidate
// exists.
TEST_F(ConvertCommandTest, IndexNamedInAnotherLetterCase) {
    const fs::path src = root_ / "src";
    Source("RUN", 64, 4);
    // After both renames no file ends in lower-case .zoi, so the index can only be found with a
    // case-blind match.
    fs::rename(src / "RUN.zova", src / "RUN.ZOVA");
    fs::rename(src / "RUN.zoi", src / "RUN.ZOI");
    // Two index names that differ only in letter case: neither is taken.
    Source("TWO", 64, 4);
    fs::rename(src / "TWO.zova", src / "TWO.ZOVA");
    // The copy is made before the rename, so TWO.Zoi and TWO.ZOI both exist, with the same bytes.
    fs::copy_file(src / "TWO.zoi", src / "TWO.Zoi");
    fs::rename(src / "TWO.zoi", src / "TWO.ZOI");

    const std::string run1 = (src / "RUN.ZOVA").string();
    const std::string two = (src / "TWO.ZOVA").string();
    const Result run = Zovazivi({"convert", "--json", "-o", (root_ / "out").string(), run1, two});
    // Exit 1 comes from TWO alone: RUN converts.
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const nlohmann::json found = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(found["status"], STATUS_DONE);
    EXPECT_EQ(found["index"], (src / "RUN.ZOI").string());
    // Five frames, from a source made with 4.
    EXPECT_EQ(found["frames_saved"], 5);
    // The outputs keep their own lower-case extensions.
    EXPECT_EQ(ExactOutputs(found),
              (std::vector<std::string>{(root_ / "out" / "RUN.zivi").string(),
                                        (root_ / "out" / "RUN.dex").string()}));
    EXPECT_TRUE(fs::exists(root_ / "out" / "RUN.zivi") && fs::exists(root_ / "out" / "RUN.dex"));

    const nlohmann::json clash = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(clash["status"], STATUS_SOURCE_READ_FAILED);
    // The failed line shows the default lower-case index name, while stderr lists both clashing
    // candidates.
    EXPECT_EQ(clash["index"], (src / "TWO.zoi").string());
    EXPECT_NE(run.err.find((src / "TWO.ZOI").string() + ", " + (src / "TWO.Zoi").string()),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(root_ / "out" / "TWO.zivi"));

    // info finds the same index, from either file of the pair, and refuses the same clash.
    EXPECT_EQ(Zovazivi({"info", run1}).exitCode, 0);
    EXPECT_EQ(Zovazivi({"info", (src / "RUN.ZOI").string()}).exitCode, 0);
    const Result info = Zovazivi({"info", two});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.err.find((src / "TWO.Zoi").string()), std::string::npos) << info.err;
}

// A -o folder that does not exist fails every file at output creation, and no line lists any
// outputs.
TEST_F(ConvertCommandTest, MissingOutputFolderFailsEveryFile) {
    const std::string a = Source("a", 64, 4);
    const std::string b = Source("b", 64, 4);
    const Result run = Zovazivi({"convert", "--json", "-o", (root_ / "nope").string(), a, b});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["status"], STATUS_OUTPUT_CREATE_FAILED);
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
    // A stale later.zivi with known text. The run never reaches the later source, so the file must
    // still hold this text afterwards.
    std::ofstream(laterOut) << "earlier";
    // A whole pair named after the long file from an earlier run, which the
    // interrupted run must leave byte for byte.
    fs::create_directories(root_ / "earlier");
    // Same name and size as the long source but only frames 0 to 3. Converting it first leaves an
    // out/long pair that the interrupted run must not touch.
    SampleSource shortSource = longSource;
    shortSource.lastFrame = 3;
    ASSERT_GE(WriteSampleSource((root_ / "earlier").string(), shortSource, error), 0) << error;
    ASSERT_EQ(Zovazivi({"convert", "-o", (root_ / "out").string(),
                        (root_ / "earlier" / "long.zova").string()})
                  .exitCode,
              0);
    // The contents are saved for comparison after the interrupt.
    const std::string longData = ReadText(root_ / "out" / "long.zivi");
    const std::string longIndex = ReadText(root_ / "out" / "long.dex");

    // Start runs the binary in the background, with stdout written to root_/stdout, which the loop
    // below polls.
    const pid_t pid = Start({"convert", "--json", "-o", (root_ / "out").string(), first,
                             (root_ / "src" / "long.zova").string(), later});
    // Once the first file's line is out, the long one is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop checks every 5 ms. After 60 seconds without a line it sends the signal anyway.
    while (Lines(ReadText(root_ / "stdout")).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // SIGINT, as a terminal Ctrl-C would send.
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const auto interrupted = std::chrono::steady_clock::now();
    const Result run = Finish(pid);
    // The run must end within 20 seconds of the signal, so a long file is cancelled mid-way and
    // not finished.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(20));

    // 130 is 128 plus SIGINT's number 2, the usual shell code for a run ended by that signal.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const auto line = [&](size_t i) { return nlohmann::json::parse(lines[i]); };
    EXPECT_EQ(line(0)["text"], "完成");
    EXPECT_EQ(line(0)["outputs"].size(), 2u);
    // The long file that was under way and the later one that never started both report status 0
    // and "cancelled", with no outputs.
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(line(i)["status"], 0) << lines[i];
        EXPECT_EQ(line(i)["text"], "cancelled") << lines[i];
        EXPECT_TRUE(line(i)["outputs"].empty()) << lines[i];
    }
    EXPECT_NE(run.err.find("cancelled: 1 done, 0 failed, 2 cancelled"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(laterOut), "earlier");
    EXPECT_FALSE(fs::exists(root_ / "out" / "later.dex"));
    // The earlier long pair stands as it was, and nothing else is left.
    EXPECT_EQ(ReadText(root_ / "out" / "long.zivi"), longData);
    EXPECT_EQ(ReadText(root_ / "out" / "long.dex"), longIndex);
    // Only the first pair is new: no half-written long output and no later.dex. The expected names
    // are listed alphabetically.
    EXPECT_EQ(NamesIn(root_ / "out"),
              (std::vector<std::string>{"first.dex", "first.zivi", "later.zivi", "long.dex",
                                        "long.zivi"}));
}

// Every file converted but frames lost: exit 3, with the lost frames counted
// apart from the numbers without a frame. A file that failed still gives 1.
TEST_F(ConvertCommandTest, LostFramesExitWith3) {
    const std::string damaged = Source("damaged", 64, 9);
    // The damaged source's 10 frames come out as 9 saved and 1 unreadable.
    DamageFrame(damaged, 4);
    const std::string out = (root_ / "out").string();
    const Result run = Zovazivi({"convert", "--json", "-o", out, damaged});
    // Exit 3 when every file converted but frames were lost.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const nlohmann::json j = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(j["status"], STATUS_DONE);
    EXPECT_EQ(j["frames_saved"], 9);
    EXPECT_EQ(j["frames_unreadable"], 1);
    EXPECT_EQ(j["frames_skipped"], 0);
    // An unreadable frame is counted apart from skipped frames.
    EXPECT_NE(run.err.find("skipped 0, unreadable 1,"), std::string::npos) << run.err;

    const std::string missing = (root_ / "src" / "missing.zova").string();
    // A failed file outranks lost frames and gives 1, while a clean source gives 0.
    EXPECT_EQ(Zovazivi({"convert", "-o", out, damaged, missing}).exitCode, 1);
    EXPECT_EQ(Zovazivi({"convert", "-o", out, Source("clean", 64, 9)}).exitCode, 0);
}

// A halved source's frames kept at full size are counted by reason on its
// line, every reason there with zeros included, and the first frame of each
// reason named with why; a source that is not halved has only zeros. The
// report reads such lines as it reads any.
TEST_F(ConvertCommandTest, FramesKeptAtFullSizeAreCountedByReason) {
    // 2100 wide is over the halving width, and frames 0 to 7 give 8 frames.
    SampleSource wide;
    wide.name = "wide";
    wide.width = 2100;
    wide.height = 40;
    wide.lastFrame = 7;
    wide.pictureCycle = 3;
    const std::vector<unsigned char> higher = SyntheticPictures(2100, 41, true).Jpeg(0);
    // Frames 2 and 5 become 100 'x' bytes, which are not a JPEG. Frame 6 becomes a picture one
    // pixel taller than the source's 40.
    wide.alterJpeg = [&higher](int32_t n, std::vector<unsigned char>& jpeg) {
        if (n == 2 || n == 5)
            jpeg.assign(100, 'x');
        if (n == 6)
            jpeg = higher;
    };
    std::string error;
    ASSERT_GE(WriteSampleSource((root_ / "src").string(), wide, error), 0) << error;
    const std::string narrow = Source("narrow", 64, 3);
    const std::string out = (root_ / "out").string();
    const Result run =
        Zovazivi({"convert", "--json", "-o", out, (root_ / "src" / "wide.zova").string(), narrow});
    // Frames kept at full size also make the run exit 3.
    EXPECT_EQ(run.exitCode, 3) << run.err;  // frames need a look
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;

    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["frames_saved"], 8);
    // 3 is two not_jpeg frames plus one larger_than_source frame. Every reason is listed, zeros
    // included.
    EXPECT_EQ(first["frames_full_size"], 3);
    EXPECT_EQ(first["frames_full_size_by_reason"], nlohmann::json({{"not_jpeg", 2},
                                                                   {"larger_than_source", 1},
                                                                   {"over_budget", 0},
                                                                   {"decoder_error", 0},
                                                                   {"encoder_error", 0},
                                                                   {"no_memory", 0}}));
    // Only reasons with a nonzero count are named, each by its first frame: not_jpeg names frame
    // 2, not 5.
    const nlohmann::json& named = first["frames_full_size_first"];
    ASSERT_EQ(named.size(), 2u) << named;
    EXPECT_EQ(named["not_jpeg"]["frame"], 2);
    EXPECT_NE(named["not_jpeg"]["detail"].get<std::string>().find("Not a JPEG file"),
              std::string::npos)
        << named;
    EXPECT_EQ(named["larger_than_source"]["frame"], 6);
    EXPECT_EQ(named["larger_than_source"]["detail"],
              "2100 x 41 pixels, the source's images 2100 x 40 pixels");

    const nlohmann::json second = nlohmann::json::parse(lines[1]);
    // The narrow source is not halved, so every reason counts zero and there is no "first" object.
    EXPECT_EQ(second["frames_full_size"], 0);
    for (const auto& [reason, count] : second["frames_full_size_by_reason"].items())
        EXPECT_EQ(count, 0) << reason;
    EXPECT_FALSE(second.contains("frames_full_size_first"));

    const fs::path results = root_ / "results.jsonl";
    // The saved JSON lines are the input to report, which must total them as for any run: 8 + 4 =
    // 12 frames saved, 3 at full size, and the same exit code 3.
    std::ofstream(results) << run.out;
    const Result report = Zovazivi({"report", "--json", results.string()});
    EXPECT_EQ(report.exitCode, 3) << report.err;
    const nlohmann::json summary = nlohmann::json::parse(report.out);
    EXPECT_EQ(summary["frames_full_size"], 3) << report.out;
    EXPECT_EQ(summary["frames_saved"], 12) << report.out;
}

}  // namespace

// A named pipe as a source's data file or index fails that file with 1000 and
// an empty size, at once, and the batch goes on; `info` refuses it as well.
TEST_F(ConvertCommandTest, PipesAsSourceFilesFailWithoutBlocking) {
    const fs::path src = root_ / "src";
    // A named pipe stands in place of the data file. For idx the data file is real but its index
    // is a pipe.
    ASSERT_EQ(mkfifo((src / "pipe.zova").c_str(), 0600), 0);
    Source("idx", 64, 2);
    fs::remove(src / "idx.zoi");
    ASSERT_EQ(mkfifo((src / "idx.zoi").c_str(), 0600), 0);
    const std::string good = Source("good", 64, 2);

    // Ends a run that is still waiting after a minute, so that the test fails
    // instead of hanging.
    auto finishInTime = [this](pid_t pid) {
        // waitpid with WNOHANG returns 0 while the child runs. After SIGKILL the loop goes on
        // until the child is reaped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "blocked on a pipe";
                kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Result run;
        // A child ended by a signal maps to 128 plus the signal number, as a shell would report
        // it.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Only stdout is collected here, so err stays empty.
        run.out = ReadText(root_ / "stdout");
        return run;
    };
    const Result run =
        finishInTime(Start({"convert", "--json", "-o", (root_ / "out").string(),
                            (src / "pipe.zova").string(), (src / "idx.zova").string(), good}));
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // Both pipe cases fail as read failures with an empty size, and the good file after them still
    // converts.
    for (size_t i = 0; i < 2; ++i) {
        const nlohmann::json j = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(j["status"], STATUS_SOURCE_READ_FAILED) << lines[i];
        EXPECT_EQ(j["size"], "") << lines[i];
    }
    EXPECT_EQ(nlohmann::json::parse(lines[2])["status"], STATUS_DONE);
    // info must also exit 1 for each pipe case within the same deadline.
    for (const char* name : {"pipe.zova", "idx.zova"})
        EXPECT_EQ(finishInTime(Start({"info", (src / name).string()})).exitCode, 1) << name;
}
