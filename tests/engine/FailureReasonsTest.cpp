// Why a file failed, in our words and the system's: the source's fault found
// again from the files on disk, and the output's from what the writer said
// or, failing that, from the output folder.
#include "engine/FailureReasons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/PathRules.h"
#include "engine/PathText.h"
#include "support/ScratchDir.h"
#include "tools/samples/SampleSources.h"

namespace fs = std::filesystem;

namespace {

std::string MakeSource(const ScratchDir& dir, const std::string& name) {
    SampleSource source;
    source.name = name;
    source.width = 64;
    source.height = 48;
    source.firstFrame = 100;
    source.lastFrame = 101;
    std::string error;
    EXPECT_GE(WriteSampleSource(dir.Path(), source, error), 0) << error;
    return dir / (name + ".zova");
}

// A negative amount shortens the file by that many bytes, otherwise the file is cut to that size:
// Cut(p, -100) removes 100 bytes, Cut(p, 100) keeps the first 100.
void Cut(const std::string& path, std::intmax_t by) {
    fs::resize_file(path, by < 0 ? static_cast<std::uintmax_t>(
                                       static_cast<std::intmax_t>(fs::file_size(path)) + by)
                                 : static_cast<std::uintmax_t>(by));
}

// The sentence must match exactly, while each expected part only has to occur somewhere in the
// detail.
void ExpectReason(const FileReason& reason, const std::string& sentence,
                  const std::vector<std::string>& parts) {
    EXPECT_EQ(reason.sentence, sentence) << reason.detail;
    for (const std::string& part : parts)
        EXPECT_NE(reason.detail.find(part), std::string::npos) << part << " in " << reason.detail;
}

// The sentence blames the file at fault and the detail names it, with the
// system's own words where it has them.
TEST(FailureReasonsTest, AnUnreadableSourceIsBlamedOnTheRightFile) {
    ScratchDir dir;
    const std::string good = MakeSource(dir, "good");
    MakeSource(dir, "noindex");
    // The data file remains and only its index is gone, so the reason must point at the index.
    fs::remove(dir / "noindex.zoi");
    const std::string badHead = MakeSource(dir, "badhead");
    {
        std::fstream file(badHead, std::ios::in | std::ios::out | std::ios::binary);
        // The first four bytes become "XOVA"; the detail must quote both the expected and the
        // found text.
        file.write("XOVA", 4);
    }
    MakeSource(dir, "badindex");
    Cut(dir / "badindex.zoi", -3);
    // The data file loses 100 bytes against what the index records, and the detail must give that
    // difference.
    Cut(MakeSource(dir, "short"), -100);
    // Here the data is cut to its first 100 bytes, and the detail must give the file's whole size
    // instead.
    Cut(MakeSource(dir, "shorthead"), 100);
    std::ofstream(MakeSource(dir, "long"), std::ios::binary | std::ios::app) << "1234567";
    MakeSource(dir, "clash");
    // Two index names differing only in case; on a case-sensitive filesystem both exist and the
    // detail must name both.
    fs::rename(dir / "clash.zoi", dir / "clash.ZOI");
    fs::copy_file(dir / "clash.ZOI", dir / "clash.Zoi");
    fs::create_directory(dir / "folder.zova");
    // The system's own text for a missing file, expected in the detail; "gone" is never written,
    // so both its files are missing.
    const std::string noSuchFile = std::strerror(ENOENT);
    const struct {
        std::string name;
        const char* sentence;
        std::vector<std::string> detail;  // parts of the detail
    } cases[] = {
        {"gone", "找不到数据文件", {"gone.zova：", noSuchFile}},
        {"folder", "无法打开数据文件", {"folder.zova：这是一个文件夹"}},
        {"noindex", "找不到索引文件", {"noindex.zoi：", noSuchFile}},
        {"badhead", "数据文件头损坏", {"badhead.zova：", "\"ZOVA\"", "\"XOVA\""}},
        {"badindex", "索引文件损坏", {"badindex.zoi："}},
        {"short", "数据文件比索引记录的短", {"short.zova：", "少了 100 字节"}},
        {"shorthead", "数据文件比索引记录的短", {"shorthead.zova：", "文件只有 100 字节"}},
        {"long", "数据文件比索引记录的长", {"long.zova：", "多了 7 字节"}},
        {"clash", "有多个只差大小写的索引文件", {"clash.ZOI", "clash.Zoi"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data path goes through the same wide-path conversion the engine uses, and the index
        // path is derived from it.
        const std::wstring data = PathFromBytes(dir / (c.name + ".zova"));
        ExpectReason(SourceReadReason(data, IndexPathFor(data)), c.sentence, c.detail);
    }
}

TEST(FailureReasonsTest, AnOutputFailureSaysWhatTheWriterOrTheFolderSaid) {
    ScratchDir dir;
    const std::string file = MakeSource(dir, "good");
    const std::string noSuchFile = std::strerror(ENOENT);
    // With a writer report its own words are the detail; without one, the output folder is
    // examined, or the output paths are named.
    const struct {
        const char* name;
        int32_t status;
        WriterReport report;
        std::string output;
        std::string sentence;
        std::vector<std::string> detail;
    } cases[] = {
        {"writer's words",
         STATUS_WRITE_FAILED,
         WriterReport{ENOSPC, "/out/.x.zivi.part: No space left on device", {}},
         "/out/x.zivi",
         "写入ZIVI文件失败：磁盘已满",
         {"/out/.x.zivi.part: No space left on device"}},
        {"held lock",
         STATUS_OUTPUT_CREATE_FAILED,
         WriterReport{EWOULDBLOCK, "/out/.zivi-commit-0: locked by process 42", {}},
         "/out/x.zivi",
         "创建目标输出ZIVI文件失败：另一个转换进程正在写入同一输出文件",
         {"locked by process 42"}},
        {"missing folder",
         STATUS_OUTPUT_CREATE_FAILED,
         {},
         dir / "无此目录/x.zivi",
         "创建目标输出ZIVI文件失败：找不到输出文件夹",
         {"无此目录：", noSuchFile}},
        {"a file for a folder",
         STATUS_OUTPUT_CREATE_FAILED,
         {},
         file + "/x.zivi",
         "创建目标输出ZIVI文件失败：输出路径不是文件夹",
         {"good.zova：不是文件夹"}},
        {"header refused",
         STATUS_SET_HEAD_FAILED,
         {},
         "/out/x.zivi",
         "设置文件头失败",
         {"/out/x.zivi："}},
        {"write failed, nothing said",
         STATUS_WRITE_FAILED,
         {},
         "/out/x.zivi",
         "写入ZIVI文件失败",
         {"/out/x.zivi + /out/x.dex："}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReason(WriterReason(c.status, c.report, c.output), c.sentence, c.detail);
    }
    // Sentence and detail are joined with a colon and a space, and an empty detail leaves the
    // sentence alone.
    EXPECT_EQ(ReasonText({"句子", "detail"}), "句子: detail");
    EXPECT_EQ(ReasonText({"句子", ""}), "句子");
}

}  // namespace
