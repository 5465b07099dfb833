// Converting an archive in parts: convert --from/--null/--shard/--tree/
// --skip-done and report, driven through the built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/ConvertJob.h"
#include "support/CommandTest.h"
#include "tools/samples/SampleSources.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace zovazivi_test;

// Tests that run the built binary through CommandTest. Source(...) puts sample pairs under
// root_/src and returns the data path. Zovazivi(...) gives the exit code, stdout and stderr.
// Converted pairs go to root_/out.
class ArchiveCommandTest : public CommandTest {
  protected:
    // Binary mode writes the text exactly as given, NULs and newlines included. The temporary
    // stream is closed at the end of the statement, so the file is complete before the path is
    // returned.
    fs::path WriteFile(const std::string& name, const std::string& text) {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The JSON lines of a run, by source.
    static std::map<std::string, json> BySource(const std::string& out) {
        // If a source has more than one line, the later line replaces the earlier. A line that is
        // not JSON throws, and the test fails.
        std::map<std::string, json> lines;
        for (const std::string& line : Lines(out)) {
            const json j = json::parse(line);
            lines[j["source"].get<std::string>()] = j;
        }
        return lines;
    }

    // The output folder that is passed with -o.
    std::string out() const { return (root_ / "out").string(); }
};

TEST_F(ArchiveCommandTest, ShardsSplitTheSortedListWithoutOverlap) {
    // Listed out of order, one source twice, and an empty line.
    std::vector<std::string> sources;
    // Given in the order d, a, e, c, b, so the test can tell whether the binary sorts the list.
    for (const char* name : {"d", "a", "e", "c", "b"})
        sources.push_back(Source(name, 64, 1));
    // "a" appears twice and there is an empty line. The cases expect five entries, a to e, at
    // places 0 to 4, so the duplicate and the empty line must be dropped.
    const std::string list = sources[0] + "\n" + sources[1] + "\n\n" + sources[2] + "\n" +
                             sources[3] + "\n" + sources[4] + "\n" + sources[1] + "\n";
    const std::string listPath = WriteFile("list", list).string();
    // Prefix for the source names expected on the JSON lines.
    const std::string src = (root_ / "src").string() + "/";

    struct Case {
        std::string shard;
        std::vector<std::string> names;  // in the order converted
        std::vector<int> sequences;      // places in the sorted list
    };
    // Shard "k/n" takes the places p with p % n == k. So 1/2 takes b (1) and d (3), and 2/3 takes
    // only c (2), because 5 is past the end. "sequence" is the place in the whole sorted list, not
    // in the shard.
    const std::vector<Case> cases = {
        {"0/1", {"a", "b", "c", "d", "e"}, {0, 1, 2, 3, 4}},
        {"0/2", {"a", "c", "e"}, {0, 2, 4}},
        {"1/2", {"b", "d"}, {1, 3}},
        {"2/3", {"c"}, {2}},
        {"4/5", {"e"}, {4}},
        {"6/7", {}, {}},  // more parts than sources: nothing to do, not an error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shard);
        const Result run =
            Zovazivi({"convert", "--json", "-o", out(), "--from", listPath, "--shard", c.shard});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        // ASSERT, not EXPECT, so the loop below cannot index past c.names.
        ASSERT_EQ(lines.size(), c.names.size()) << run.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const json j = json::parse(lines[i]);
            EXPECT_EQ(j["source"], src + c.names[i] + ".zova");
            EXPECT_EQ(j["sequence"], c.sequences[i]);
            EXPECT_EQ(j["status"], STATUS_DONE);
        }
    }
}

TEST_F(ArchiveCommandTest, ListsFromStandardInputAndNulSeparated) {
    // Names with a space and with a newline: only a NUL-separated list can
    // carry the second.
    const std::string spaced = Source("with space", 64, 1);
    const std::string newline = Source("new\nline", 64, 1);

    // Each name is followed by a NUL, so the newline inside "new\nline" stays part of one name.
    const fs::path nulList = WriteFile("list0", spaced + '\0' + newline + '\0');
    Result run = Zovazivi({"convert", "--json", "-o", out(), "--from", nulList.string(), "--null"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, json> lines = BySource(run.out);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines.contains(newline));
    // The output file name keeps the newline of its source.
    EXPECT_TRUE(fs::exists(root_ / "out" / "new\nline.zivi"));

    // "-": the list comes on standard input, beside a source named as an argument.
    const std::string arg = Source("arg", 64, 1);
    const fs::path lineList = WriteFile("list1", spaced + "\n");
    // The shell reads the list from a file and stdout goes to another file. Paths are wrapped in
    // single quotes, so the space in "with space" survives, and no path here may contain a quote.
    const std::string command = std::string(ZOVAZIVI_BIN) + " convert --json -o '" + out() +
                                "' --from - '" + arg + "' < '" + lineList.string() + "' > '" +
                                (root_ / "stdin-run").string() + "'";
    // std::system gives 0 only when the whole command exits with 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    lines = BySource(ReadText(root_ / "stdin-run"));
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines.contains(spaced));
    EXPECT_TRUE(lines.contains(arg));
}

TEST_F(ArchiveCommandTest, TreeKeepsEachSourceFolderBelowTheRoot) {
    const fs::path tree = root_ / "src" / "tree";
    fs::create_directories(tree / "a" / "b");
    fs::create_directories(tree / "c");
    // The same name in three folders: three output pairs.
    const std::string top = Source("x", 64, 1, tree);
    const std::string deep = Source("x", 64, 2, tree / "a" / "b");
    const std::string other = Source("x", 64, 3, tree / "c");
    const fs::path list = WriteFile("list", top + "\n" + deep + "\n" + other + "\n");

    // A trailing slash on the root and on the output folder changes nothing.
    const Result run = Zovazivi({"convert", "--json", "-o", out() + "/", "--from", list.string(),
                                 "--tree", tree.string() + "/"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, json> lines = BySource(run.out);
    // outputs[0] is the .zivi and outputs[1] the .dex, each at the source's folder taken relative
    // to the tree root.
    EXPECT_EQ(lines[deep]["outputs"][0], out() + "/a/b/x.zivi");
    EXPECT_EQ(lines[deep]["frames_saved"], 3);
    EXPECT_EQ(lines[other]["outputs"][1], out() + "/c/x.dex");
    EXPECT_EQ(lines[other]["frames_saved"], 4);
    EXPECT_EQ(lines[top]["outputs"][0], out() + "/x.zivi");
    EXPECT_EQ(lines[top]["frames_saved"], 2);
    for (const char* path : {"x.zivi", "a/b/x.zivi", "c/x.zivi"})
        EXPECT_EQ(Zovazivi({"info", (root_ / "out" / path).string()}).exitCode, 0) << path;

    // ".." is resolved by the text of the path: ROOT/c/../a/b/x.zova lies in
    // ROOT/a/b. A source outside the root, climbing out of it or naming no
    // file below it fails alone with 1001 and why; the others convert.
    const std::string outside = Source("outside", 64, 1);
    // Resolved as text, c/.. cancels out, which leaves a/b/x.zova inside the tree.
    const std::string around = tree.string() + "/c/../a/b/x.zova";
    // Refused in three ways: a file outside the tree, a path that climbs out with .., and a/..,
    // which resolves to the root itself.
    const std::vector<std::string> refused = {outside, tree.string() + "/a/../../outside.zova",
                                              tree.string() + "/a/.."};
    // A new, empty output folder, so the listing below shows only what this run writes.
    const fs::path fresh = root_ / "fresh";
    fs::create_directories(fresh);
    std::vector<std::string> args = {"convert", "--json",      "-o",  fresh.string(),
                                     "--tree",  tree.string(), around};
    args.insert(args.end(), refused.begin(), refused.end());
    const Result mixed = Zovazivi(args);
    // Exit 1 because some sources failed, although the around source still converted.
    EXPECT_EQ(mixed.exitCode, 1) << mixed.err;
    lines = BySource(mixed.out);
    EXPECT_EQ(lines[around]["status"], STATUS_DONE);
    EXPECT_EQ(lines[around]["outputs"][0], fresh.string() + "/a/b/x.zivi");
    for (const std::string& source : refused) {
        SCOPED_TRACE(source);
        EXPECT_EQ(lines[source]["status"], STATUS_OUTPUT_CREATE_FAILED);
        EXPECT_EQ(lines[source]["text"], "创建目标输出ZIVI文件失败");
        EXPECT_TRUE(lines[source]["outputs"].empty());
        EXPECT_NE(lines[source]["reason"].get<std::string>().find("--tree"), std::string::npos);
    }
    // The summary is on stderr.
    EXPECT_NE(mixed.err.find("1 done, 3 failed"), std::string::npos) << mixed.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(fresh))
        written.push_back(fs::relative(entry.path(), fresh).string());
    std::sort(written.begin(), written.end());
    // Only the around pair is written. The refused sources leave no file and no folder.
    EXPECT_EQ(written, (std::vector<std::string>{"a", "a/b", "a/b/x.dex", "a/b/x.zivi"}));

    // In the text form the reason is the last column.
    const Result text =
        Zovazivi({"convert", "-o", fresh.string(), "--tree", tree.string(), outside});
    // The text line is tab-separated. After the first two columns come the status text, the
    // source, its .zoi index and then the reason. The reason is taken from the JSON run, so the
    // two forms have to agree.
    EXPECT_EQ(Lines(text.out).at(0), "0\t64 X 40\t创建目标输出ZIVI文件失败\t" + outside + "\t" +
                                         (root_ / "src" / "outside.zoi").string() + "\t" +
                                         lines[outside]["reason"].get<std::string>());
}

TEST_F(ArchiveCommandTest, TreeOutputNeverReplacesASourceOfAnotherFolder) {
    // The output tree lies inside the source tree, where a source's data file
    // is named x.zivi: exactly the output name of ROOT/x.zova, which another
    // output folder's batch converts.
    const fs::path tree = root_ / "t";
    fs::create_directories(tree / "b");
    const std::string top = Source("x", 64, 1, tree);
    // A second source in b, whose data file is moved next.
    Source("x", 64, 2, tree / "b");
    const fs::path inner = tree / "b" / "x.zivi";
    // With -o tree/b, top's output would be tree/b/x.zivi, which is the same path as this source's
    // data file.
    fs::rename(tree / "b" / "x.zova", inner);
    const std::string innerBytes = ReadText(inner);

    // inner is itself converted; with the tree root above it, its output lands at tree/b/b/x.zivi.
    const Result run = Zovazivi({"convert", "--json", "-o", (tree / "b").string(), "--tree",
                                 tree.string(), top, inner.string()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::map<std::string, json> lines = BySource(run.out);
    // top is refused because its output would overwrite another source's file, while inner
    // converts.
    EXPECT_EQ(lines[top]["status"], STATUS_OUTPUT_CREATE_FAILED);
    EXPECT_EQ(lines[inner.string()]["status"], STATUS_DONE);
    // The source's bytes are unchanged after the run.
    EXPECT_EQ(ReadText(inner), innerBytes);
    EXPECT_EQ(Zovazivi({"info", (tree / "b" / "b" / "x.zivi").string()}).exitCode, 0);
}

TEST_F(ArchiveCommandTest, UsageErrorsExitWith2) {
    const std::string a = Source("a", 64, 1);
    const std::string list = WriteFile("list", a + "\n").string();
    // Rejected here: a shard index not below the count, a shard with no count, a shard with
    // letters, a zero count, a sign, a trailing character, --null without a list, a list file that
    // does not exist, and no sources at all.
    const std::vector<std::vector<std::string>> cases = {
        {"--shard", "2/2", a},
        {"--shard", "1", a},
        {"--shard", "a/3", a},
        {"--shard", "0/0", a},
        {"--shard", "-1/2", a},
        {"--shard", "1/2x", a},
        {"--null", a},  // --null without a list
        {"--from", (root_ / "no-such-list").string()},
        {},  // no sources at all
    };
    for (const std::vector<std::string>& extra : cases) {
        std::vector<std::string> args = {"convert", "-o", out()};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result run = Zovazivi(args);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(extra) << run.err;
    }
    // A usage error writes nothing into the output folder.
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

TEST_F(ArchiveCommandTest, SkipDoneKeepsOnlyFinishedNewerOutputs) {
    const std::vector<std::string> names = {"kept",    "damaged",  "no-index",
                                            "touched", "new-head", "cut-short"};
    std::vector<std::string> sources;
    for (const std::string& name : names)
        sources.push_back(Source(name, 64, 19));
    // "cut-short" is first converted from a shorter source with the same header.
    SampleSource shorter;
    shorter.name = "cut-short";
    shorter.width = 64;
    shorter.height = 40;
    shorter.lastFrame = 9;
    shorter.pictureCycle = 3;
    const fs::path other = root_ / "other";
    fs::create_directories(other);
    std::string error;
    ASSERT_GE(WriteSampleSource(other.string(), shorter, error), 0) << error;

    std::vector<std::string> args = {"convert", "--json", "-o", out()};
    // All sources but the last, and then the shorter cut-short in its place.
    args.insert(args.end(), sources.begin(), sources.end() - 1);
    args.push_back((other / "cut-short.zova").string());
    ASSERT_EQ(Zovazivi(args).exitCode, 0);

    const fs::path o = root_ / "out";
    // One hour ahead, so the files stamped with it are surely newer than anything written by the
    // run.
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    // Damaged: one byte of the last image changed.
    {
        std::fstream f(o / "damaged.zivi", std::ios::in | std::ios::out | std::ios::binary);
        // Three bytes before the end is inside the last image, so the pair is damaged while its
        // times still look newer.
        f.seekp(-3, std::ios::end);
        f.put('\x5a');
    }
    fs::remove(o / "no-index.dex");
    // Touched: the source changed after its conversion.
    fs::last_write_time(root_ / "src" / "touched.zoi", later);
    // A different source under the same name, older than its outputs.
    fs::remove(root_ / "src" / "new-head.zova");
    fs::remove(root_ / "src" / "new-head.zoi");
    Source("new-head", 80, 19);
    for (const char* name : {"new-head", "cut-short"}) {
        // These outputs are made newer than their sources, so the times alone would keep them.
        // They are converted again only because the check looks further: the new-head source
        // differs (width 80), and cut-short has fewer frames than its source.
        fs::last_write_time(o / (std::string(name) + ".zivi"), later);
        fs::last_write_time(o / (std::string(name) + ".dex"), later);
    }
    // Saved now, to show later that the skipped pair was not rewritten.
    const auto keptTime = fs::last_write_time(o / "kept.zivi");

    args = {"convert", "--json", "--skip-done", "-o", out()};
    args.insert(args.end(), sources.begin(), sources.end());
    const Result run = Zovazivi(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("1 skipped, 5 done, 0 failed"), std::string::npos) << run.err;
    std::map<std::string, json> lines = BySource(run.out);
    ASSERT_EQ(lines.size(), names.size());

    const json& kept = lines[sources[0]];
    EXPECT_EQ(kept["status"], STATUS_DONE);
    EXPECT_EQ(kept["text"], "skipped");
    EXPECT_NE(kept["skipped"].get<std::string>().find("complete"), std::string::npos);
    EXPECT_EQ(kept["outputs"][0], out() + "/kept.zivi");
    // A skip names the kept outputs but saves no frames.
    EXPECT_EQ(kept["frames_saved"], 0);
    EXPECT_EQ(fs::last_write_time(o / "kept.zivi"), keptTime);
    for (size_t i = 1; i < sources.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(lines[sources[i]]["text"], "完成");
        EXPECT_FALSE(lines[sources[i]].contains("skipped"));
        // A source with third argument 19 saves 20 frames.
        EXPECT_EQ(lines[sources[i]]["frames_saved"], 20);
        EXPECT_EQ(Zovazivi({"info", (o / (names[i] + ".zivi")).string()}).exitCode, 0);
    }
}

// --skip-done trusts an output pair only when both its files are strictly
// newer than both files of the source: an output stamped with the same time
// as its source, to the nanosecond (a clock coarser than the two writes, a
// copy that kept the times), is converted again. One nanosecond newer is
// enough to be kept.
TEST_F(ArchiveCommandTest, SkipDoneConvertsAgainWhenOutputsAreNotStrictlyNewer) {
    const struct {
        const char* name;
        // Offsets in nanoseconds from base. For example, index-equal makes the source data one
        // second older than the outputs but leaves the source index equal to them, so the source
        // is converted again.
        int64_t sourceData, sourceIndex, outputData, outputIndex;  // ns after a common time
        bool skipped;
    } cases[] = {
        {"all-equal", 0, 0, 0, 0, false},
        {"index-equal", -1000000000, 0, 0, 0, false},
        {"data-equal", 0, -1000000000, 0, 0, false},
        {"one-output-equal", 0, 0, 1, 0, false},
        {"one-ns-newer", 0, 0, 1, 1, true},
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(Source(c.name, 64, 19));
    std::vector<std::string> args = {"convert", "--json", "-o", out()};
    args.insert(args.end(), sources.begin(), sources.end());
    ASSERT_EQ(Zovazivi(args).exitCode, 0);

    // An hour ago, with a fraction of a second that no clock tick rounds to.
    const timespec base{time(nullptr) - 3600, 123456789};
    // Moves whole seconds into or out of the nanoseconds: at(-1000000000) gives base.tv_sec - 1
    // with the same 123456789 ns.
    auto at = [&](int64_t ns) {
        int64_t seconds = base.tv_sec;
        int64_t nanos = base.tv_nsec + ns;
        for (; nanos < 0; nanos += 1000000000)
            --seconds;
        for (; nanos >= 1000000000; nanos -= 1000000000)
            ++seconds;
        return timespec{static_cast<time_t>(seconds), static_cast<long>(nanos)};
    };
    // Sets both the access and the change time, then reads them back. It gives false when the file
    // system does not keep the exact nanosecond.
    auto stamp = [](const fs::path& path, const timespec& when) {
        const timespec times[2] = {when, when};
        struct stat st {};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && stat(path.c_str(), &st) == 0 &&
               st.st_mtim.tv_sec == when.tv_sec && st.st_mtim.tv_nsec == when.tv_nsec;
    };
    const fs::path o = root_ / "out";
    for (const auto& c : cases) {
        const std::string name = c.name;
        // ASSERT, so that on such a file system the test stops instead of judging times it could
        // not set.
        ASSERT_TRUE(stamp(root_ / "src" / (name + ".zova"), at(c.sourceData)) &&
                    stamp(root_ / "src" / (name + ".zoi"), at(c.sourceIndex)) &&
                    stamp(o / (name + ".zivi"), at(c.outputData)) &&
                    stamp(o / (name + ".dex"), at(c.outputIndex)))
            << name << ": the file system does not keep nanoseconds";
    }

    args = {"convert", "--json", "--skip-done", "-o", out()};
    args.insert(args.end(), sources.begin(), sources.end());
    const Result run = Zovazivi(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Only one-ns-newer has both outputs strictly newer than both source files.
    EXPECT_NE(run.err.find("1 skipped, 4 done, 0 failed"), std::string::npos) << run.err;
    std::map<std::string, json> lines = BySource(run.out);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const json& line = lines[sources[i]];
        EXPECT_EQ(line["status"], STATUS_DONE);
        EXPECT_EQ(line.contains("skipped"), c.skipped);
        EXPECT_EQ(line["frames_saved"], c.skipped ? 0 : 20);
        // A kept pair is not touched; a converted one is written anew.
        struct stat st {};
        ASSERT_EQ(stat((o / (std::string(c.name) + ".zivi")).c_str(), &st), 0);
        // A kept .zivi still has its stamp. A converted one has been written now, an hour after
        // the stamp.
        const timespec expected = at(c.outputData);
        EXPECT_EQ(st.st_mtim.tv_sec == expected.tv_sec && st.st_mtim.tv_nsec == expected.tv_nsec,
                  c.skipped);
    }
}

// Convert lines as the report reads them: the fields it uses, by hand.
std::string Line(const std::string& source, int status, const std::string& text,
                 const json& extra = json::object()) {
    // Default fields: frames_saved 10, frames_skipped 1, bytes_in 100 and bytes_out 40. update
    // replaces any of them and adds new ones from extra.
    json j = {{"source", source},      {"status", status},    {"text", text},
              {"frames_saved", 10},    {"frames_skipped", 1}, {"frames_unreadable", 0},
              {"frames_full_size", 0}, {"frames_damaged", 0}, {"bytes_in", 100},
              {"bytes_out", 40}};
    j.update(extra);
    // Each line ends with a newline, so the results can be joined into one JSON-lines file.
    return j.dump() + "\n";
}

TEST_F(ArchiveCommandTest, ReportTakesTheLatestLinePerSourceAndNamesWhatIsMissing) {
    // The first run: a done, b failed, c cancelled; a cut line at the end of a
    // killed task. The re-submission: b done, c skipped, a now failed.
    const fs::path first = WriteFile(
        "first.jsonl", Line("/s/a.zova", STATUS_DONE, "完成") +
                           Line("/s/b.zova", STATUS_SOURCE_READ_FAILED, "读取ZOVA文件失败") +
                           Line("/s/c.zova", 0, "cancelled") + "{\"source\": \"/s/");
    const fs::path second =
        WriteFile("second.jsonl", Line("/s/b.zova", STATUS_DONE, "完成") +
                                      Line("/s/c.zova", STATUS_DONE, "skipped",
                                           {{"skipped", "finished"}, {"frames_saved", 0}}) +
                                      Line("/s/a.zova", STATUS_OUTPUT_CREATE_FAILED,
                                           "创建目标输出ZIVI文件失败", {{"bytes_out", 0}}));
    // A path that is not UTF-8 is named by its bytes.
    const std::string oddBytes = std::string("/s/\xff.zova");
    // A source removed from the archive since: not on the list, left out.
    const fs::path third = WriteFile(
        "third.jsonl", Line("/s/gone.zova", STATUS_SOURCE_READ_FAILED, "读取ZOVA文件失败") +
                           Line("/s/\xef\xbf\xbd.zova", STATUS_DONE, "完成",
                                {{"source_hex", "2f732fff2e7a6f7661"}}));
    const fs::path sources =
        WriteFile("sources", "/s/a.zova\n/s/b.zova\n/s/c.zova\n" + oddBytes + "\n/s/d.zova\n");

    Result run = Zovazivi({"report", "--json", "--sources", sources.string(), first.string(),
                           second.string(), third.string()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json doc = json::parse(run.out);
    // Counted from the list: a, b, c, the odd name and d. gone is not listed, so it is counted as
    // unlisted and left out.
    EXPECT_EQ(doc["sources"], 5);
    EXPECT_EQ(doc["converted"], 2);  // b, the odd name
    EXPECT_EQ(doc["skipped"], 1);    // c
    EXPECT_EQ(doc["failed"], 1);     // a
    EXPECT_EQ(doc["not_reached"], 1);
    EXPECT_EQ(doc["missing"][0]["source"], "/s/d.zova");
    EXPECT_EQ(doc["failures"][0]["source"], "/s/a.zova");
    EXPECT_EQ(doc["failures"][0]["text"], "创建目标输出ZIVI文件失败");
    EXPECT_EQ(doc["frames_saved"], 30);
    // The three counted lines are b, the odd name and c, each with 100 bytes in; their 40 bytes
    // out each give the 120 below.
    EXPECT_EQ(doc["bytes_in"], 300);  // the converted and the skipped ones
    EXPECT_EQ(doc["bytes_out"], 120);
    EXPECT_EQ(doc["statuses"]["1003 完成"], 2);
    EXPECT_EQ(doc["statuses"]["skipped"], 1);
    // The cut line at the end of first.jsonl.
    EXPECT_EQ(doc["unreadable_lines"], 1);
    EXPECT_EQ(doc["unlisted"], 1);
    EXPECT_EQ(doc["complete"], false);

    // The same as text: the failed source with its reason, the one not reached.
    run = Zovazivi(
        {"report", "--sources", sources.string(), first.string(), second.string(), third.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("converted 2, skipped 1, failed 1, not reached 1"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  /s/a.zova\t创建目标输出ZIVI文件失败\n"), std::string::npos);
    EXPECT_NE(run.out.find("not reached:\n  /s/d.zova\n"), std::string::npos);

    // In the other order the first run's lines are the latest; without the
    // list every source with a line counts.
    run = Zovazivi({"report", "--json", second.string(), first.string(), third.string()});
    EXPECT_EQ(json::parse(run.out)["failed"], 3);  // b, c, gone
}

TEST_F(ArchiveCommandTest, ReportCountsTheFramesOfTheConversionThatASkipKept) {
    // Run 1 converts a (one frame kept at full size) and fails b; run 2
    // converts b; run 3 skips both. The skips keep those outputs, so their
    // frames still count, and a's frame still needs a look.
    const fs::path results = WriteFile(
        "results.jsonl",
        Line("/s/a.zova", STATUS_DONE, "完成", {{"frames_full_size", 1}}) +
            Line("/s/b.zova", STATUS_SOURCE_READ_FAILED, "读取ZOVA文件失败",
                 {{"frames_saved", 0}}) +
            Line("/s/b.zova", STATUS_DONE, "完成") +
            Line("/s/a.zova", STATUS_DONE, "skipped", {{"skipped", "x"}, {"frames_saved", 0}}) +
            Line("/s/b.zova", STATUS_DONE, "skipped", {{"skipped", "x"}, {"frames_saved", 0}}) +
            // A line naming its failed source by hex bytes alone.
            R"({"source_hex":"ff","status":1000,"frames_saved":0})"
            "\n");
    const Result run = Zovazivi({"report", "--json", results.string()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["skipped"], 2);
    // a's 10 from its first conversion and b's 10 from its second. The failed b line and both
    // skips add 0.
    EXPECT_EQ(doc["frames_saved"], 20);  // a and b, from their conversions
    EXPECT_EQ(doc["frames_full_size"], 1);
    // A line with only source_hex still names its failure, and exit 1 above comes from it.
    EXPECT_EQ(doc["failures"][0]["source_hex"], "ff");

    // Without the failure, the report still asks for a look at a's frame.
    const fs::path converted = WriteFile(
        "converted.jsonl", Line("/s/a.zova", STATUS_DONE, "完成", {{"frames_full_size", 1}}) +
                               Line("/s/a.zova", STATUS_DONE, "skipped", {{"skipped", "x"}}));
    // Exit 3 means frames need a look but no source failed. The full-size frame comes from the
    // conversion that the skip kept; the skip line itself holds 0.
    EXPECT_EQ(Zovazivi({"report", converted.string()}).exitCode, 3);
}

TEST_F(ArchiveCommandTest, ReportExitStatusFollowsConvert) {
    struct Case {
        const char* what;
        std::string lines;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"all done",
         Line("/a", STATUS_DONE, "完成") + Line("/b", STATUS_DONE, "skipped", {{"skipped", "x"}}),
         0},
        {"unreadable frames", Line("/a", STATUS_DONE, "完成", {{"frames_unreadable", 2}}), 3},
        {"kept at full size", Line("/a", STATUS_DONE, "完成", {{"frames_full_size", 1}}), 3},
        {"damaged frames", Line("/a", STATUS_DONE, "完成", {{"frames_damaged", 1}}), 3},
        {"a failure outweighs lost frames",
         Line("/a", STATUS_DONE, "完成", {{"frames_unreadable", 2}}) +
             Line("/b", STATUS_SET_HEAD_FAILED, "设置文件头失败"),
         1},
        {"nothing at all", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path results = WriteFile("results.jsonl", c.lines);
        EXPECT_EQ(Zovazivi({"report", results.string()}).exitCode, c.exitCode);
    }
    // A results file that does not exist exits with 1, and no file at all is a usage error, exit
    // 2.
    EXPECT_EQ(Zovazivi({"report", (root_ / "none.jsonl").string()}).exitCode, 1);
    EXPECT_EQ(Zovazivi({"report"}).exitCode, 2);
}

TEST_F(ArchiveCommandTest, ReportNamesHostileLinesAndLeavesThemOut) {
    // A million nested brackets. The report has to stop at 8 levels and not follow the nesting
    // down.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    std::string deepObject;
    for (int i = 0; i < 200000; ++i)
        deepObject += R"({"a":)";
    deepObject += "1" + std::string(200000, '}');
    struct Case {
        const char* what;
        std::string line;
        std::string why;  // what stderr says after "results.jsonl:2: no convert result: "
    };
    const std::vector<Case> cases = {
        {"a list nested a million deep", R"({"source":"/x","status":1003,"outputs":)" + deep + "}",
         "nested deeper than 8 levels"},
        {"objects nested deep", R"({"source":"/x","status":1003,"extra":)" + deepObject + "}",
         "nested deeper than 8 levels"},
        {"a status past 64 bits", R"({"source":"/x","status":9223372036854775808})",
         "status: expected an integer from -9223372036854775808 to 9223372036854775807, found "
         "9223372036854775808"},
        {"a fraction for a status", R"({"source":"/x","status":1003.5})",
         "status: expected an integer from -9223372036854775808 to 9223372036854775807, found "
         "1003.5"},
        {"a count past 64 bits", R"({"source":"/x","status":1003,"bytes_in":18446744073709551616})",
         "bytes_in: expected a count from 0 to 18446744073709551615, found 18446744073709551616"},
        {"a count too large for a double", R"({"source":"/x","status":1003,"frames_saved":1e400})",
         "frames_saved: expected a count from 0 to 18446744073709551615, found 1e400"},
        {"a negative count", R"({"source":"/x","status":1003,"frames_damaged":-1})",
         "frames_damaged: expected a count from 0 to 18446744073709551615, found -1"},
        {"a count as text", R"({"source":"/x","status":1003,"frames_saved":"10"})",
         "frames_saved: expected a count from 0 to 18446744073709551615, found a string"},
        {"bytes that are not UTF-8", "{\"source\":\"/x\xff\",\"status\":1003}",
         "not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 14: "
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
         "'\"/x\\xff'"},
        {"a cut line", R"({"source":"/x","status":10)", "not valid JSON: "},
        {"not an object", R"(["/x", 1003])", "not a JSON object"},
        {"no source", R"({"status":1003})", "no source: neither a source nor a source_hex text"},
        {"a source_hex that is no hex", R"({"source_hex":"2fzz","status":1003})",
         "source_hex: expected hex digits, two per byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path results =
            WriteFile("results.jsonl", Line("/ok", STATUS_DONE, "完成") + c.line + "\n");
        const Result run = Zovazivi({"report", "--json", results.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const json doc = json::parse(run.out);
        EXPECT_EQ(doc["unreadable_lines"], 1);
        EXPECT_EQ(doc["sources"], 1);
        EXPECT_EQ(doc["frames_saved"], 10);
        const std::string named = results.string() + ":2: no convert result: " + c.why;
        // The message has to start at character 17 of the first stderr line.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1).find(named), 17u) << run.err;
    }
}

TEST_F(ArchiveCommandTest, ReportTotalsStopAtTheLargestValue) {
    const fs::path results =
        WriteFile("results.jsonl",
                  Line("/a", STATUS_DONE, "完成", {{"frames_saved", 18446744073709551615u}}) +
                      Line("/b", STATUS_DONE, "完成", {{"frames_saved", 2}}) +
                      Line("/c", STATUS_DONE, "完成", {{"bytes_out", 18446744073709551610u}}));
    Result run = Zovazivi({"report", "--json", results.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["frames_saved"], 18446744073709551615u);
    EXPECT_EQ(doc["bytes_out"], 18446744073709551615u);
    EXPECT_EQ(doc["frames_skipped"], 3);
    // The saturated totals, in the order in which each reached the maximum.
    EXPECT_EQ(doc["saturated"], json::array({"frames_saved", "bytes_out"}));
    EXPECT_NE(run.err.find(results.string() + ":2: the total of frames_saved would pass "
                                              "18446744073709551615; it stays there"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(results.string() + ":3: the total of bytes_out"), std::string::npos);

    run = Zovazivi({"report", results.string()});
    EXPECT_NE(run.out.find("frames: saved 18446744073709551615, skipped 3,"), std::string::npos);
    EXPECT_NE(run.out.find("totals that stay at 18446744073709551615, the largest they can show: "
                           "frames_saved, bytes_out\n"),
              std::string::npos)
        << run.out;
}

TEST_F(ArchiveCommandTest, ReportTextCannotBeForgedByNamesAndTexts) {
    // A newline that would add a "failed:" entry, a NUL that would cut a
    // name, escape sequences for the terminal, a name that is not UTF-8.
    const fs::path results = WriteFile(
        "results.jsonl",
        Line("/s/a\n  /s/fake.zova\t写入ZIVI文件失败", STATUS_SOURCE_READ_FAILED,
             "读取ZOVA文件失败\nnot reached:\n  /s/z") +
            Line(std::string("/s/nul\0cut", 10), STATUS_WRITE_FAILED, "\x1b[2J\x1b]0;title\x07") +
            Line("/s/\xef\xbf\xbd", STATUS_SET_HEAD_FAILED, "\\x41", {{"source_hex", "2f732fff"}}));
    const Result run = Zovazivi({"report", results.string()});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    // Eight lines: the escaping keeps the newlines inside names and texts from adding lines.
    ASSERT_EQ(lines.size(), 8u) << run.out;
    // Statuses are in numeric order. A newline shows as \n, ESC and BEL as \x.., and a backslash
    // in a text is doubled, so that "\x41" cannot pass for an escaped byte.
    EXPECT_EQ(lines[3],
              "status: 1000 读取ZOVA文件失败\\nnot reached:\\n  /s/z 1; 1002 \\\\x41 1; 1004 "
              "\\x1b[2J\\x1b]0;title\\x07 1;");
    EXPECT_EQ(lines[4], "failed:");
    EXPECT_EQ(
        lines[5],
        "  /s/a\\n  /s/fake.zova\\t写入ZIVI文件失败\t读取ZOVA文件失败\\nnot reached:\\n  /s/z");
    EXPECT_EQ(lines[6], "  /s/nul\\x00cut\t\\x1b[2J\\x1b]0;title\\x07");
    // The name is shown from source_hex, so the raw 0xff is printed as \xff and not as the
    // replacement text.
    EXPECT_EQ(lines[7], "  /s/\\xff\t\\\\x41");

    // The JSON document keeps the exact texts.
    const json doc = json::parse(Zovazivi({"report", "--json", results.string()}).out);
    // The JSON form keeps the NUL and the bytes after it.
    EXPECT_EQ(doc["failures"][1]["source"], std::string("/s/nul\0cut", 10));
    EXPECT_EQ(doc["failures"][2]["source_hex"], "2f732fff");
}

TEST_F(ArchiveCommandTest, ReportOfRealRunsAddsUp) {
    // By the n + 1 rule, a saves 12 frames and b saves 5: 17 in all. missing is never created, so
    // that source fails.
    const std::string a = Source("a", 2050, 11);  // halved
    const std::string b = Source("b", 64, 4);
    const std::string missing = (root_ / "src" / "missing.zova").string();
    const fs::path list = WriteFile("list", a + "\n" + b + "\n" + missing + "\n");
    std::vector<std::string> results;
    // The sorted list is a, b, missing. Shard 0/2 takes a and missing, and 1/2 takes b. Exit codes
    // are not checked here, since shard 0 fails on missing.
    for (const char* shard : {"0/2", "1/2"}) {
        const Result run =
            Zovazivi({"convert", "--json", "-o", out(), "--from", list.string(), "--shard", shard});
        // Each run's stdout is saved as r0 or r1, after the first character of the shard.
        results.push_back(WriteFile(std::string("r") + shard[0], run.out).string());
    }
    std::vector<std::string> args = {"report", "--json", "--sources", list.string()};
    args.insert(args.end(), results.begin(), results.end());
    const Result run = Zovazivi(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["converted"], 2);
    EXPECT_EQ(doc["failed"], 1);
    // All three listed sources have a line, so none counts as not reached.
    EXPECT_EQ(doc["not_reached"], 0);
    EXPECT_EQ(doc["frames_saved"], 17);
    const fs::path src = root_ / "src", o = root_ / "out";
    // The failed source has no files, so bytes_in is the sizes of the two converted pairs'
    // sources, and bytes_out is the sizes of their outputs.
    EXPECT_EQ(doc["bytes_in"], fs::file_size(src / "a.zova") + fs::file_size(src / "a.zoi") +
                                   fs::file_size(src / "b.zova") + fs::file_size(src / "b.zoi"));
    EXPECT_EQ(doc["bytes_out"], fs::file_size(o / "a.zivi") + fs::file_size(o / "a.dex") +
                                    fs::file_size(o / "b.zivi") + fs::file_size(o / "b.dex"));
}

}  // namespace
