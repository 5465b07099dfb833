#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/ConvertJob.h"
#include "engine/PathText.h"
#include "engine/ScriptedComponents.h"
#include "engine/SourceProbe.h"

namespace {

namespace fs = std::filesystem;

TEST(SourceProbeTest, IndexPathAndBaseName) {
    struct Case {
        std::wstring path, index, base;
    };
    const Case cases[] = {
        {L"/data/run1.zova", L"/data/run1.zoi", L"run1"},
        {L"/data/run.part.zova", L"/data/run.part.zoi", L"run.part"},
        {L"/data/run", L"/data/run.zoi", L"run"},
        {L"/data/run.bin", L"/data/run.zoi", L"run"},
        {L"/my.dir/run", L"/my.dir/run.zoi", L"run"},
        {L"run.zova", L"run.zoi", L"run"},
        {L"/测试 数据/样本.zova", L"/测试 数据/样本.zoi", L"样本"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexPathFor(c.path), c.index) << WideToUtf8(c.path);
        EXPECT_EQ(BaseNameOf(c.path), c.base) << WideToUtf8(c.path);
    }
}

// The probe reads the header only from a reader that opened with 1, closes
// only what it opened, and releases the reader on every way out, an exception
// included (which is passed on to the caller).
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
        ScriptedComponents components;
        SourceScript script;
        script.openResult = c.openResult;
        script.imageWidth = 4096;
        script.imageHeight = -3000;  // sign-extended into the job
        script.throwIn = c.throwIn;
        components.scripts["/src/run.zova"] = script;
        ConvertJob job = ScriptedJob("run");
        job.width = 7;
        job.height = 8;
        if (std::string(c.throwIn).empty()) {
            EXPECT_EQ(ProbeSourceFile(job, components.Factories()), c.read);
        } else {
            EXPECT_THROW(ProbeSourceFile(job, components.Factories()), std::bad_alloc);
        }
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

TEST(StatusTextTest, CodesThenPercent) {
    EXPECT_EQ(StatusText(STATUS_SOURCE_READ_FAILED), "读取ZOVA文件失败");
    EXPECT_EQ(StatusText(STATUS_OUTPUT_CREATE_FAILED), "创建目标输出ZIVI文件失败");
    EXPECT_EQ(StatusText(STATUS_SET_HEAD_FAILED), "设置文件头失败");
    EXPECT_EQ(StatusText(STATUS_DONE), "完成");
    EXPECT_EQ(StatusText(STATUS_WRITE_FAILED), "写入ZIVI文件失败");
    EXPECT_EQ(StatusText(0), "0.0%");
    EXPECT_EQ(StatusText(537), "53.7%");
    EXPECT_EQ(StatusText(999), "99.9%");
}

TEST(PathTextTest, WideToOemGivesUtf8WithTerminator) {
    char* narrow = nullptr;
    WideToOem(L"/tmp/测试 数据/a.zova", &narrow);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "/tmp/\xE6\xB5\x8B\xE8\xAF\x95 \xE6\x95\xB0\xE6\x8D\xAE/a.zova");
    delete[] narrow;
}

TEST(PathTextTest, Utf8RoundTripAndMalformedInput) {
    const std::wstring wide = L"a/Ä/测试/😀";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              L"a\uFFFDb");
    EXPECT_EQ(Utf8ToWide("\xE6\xB5"), L"\uFFFD\uFFFD");  // cut short
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(PathTextTest, BytesSurviveTheWideStringsExactly) {
    struct Case {
        std::string bytes;
        std::wstring wide;  // what the job records carry
        std::string shown;  // WideToUtf8: valid UTF-8, U+FFFD per undecodable byte
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"/d/caf\xE9.zova", L"/d/caf\xDCE9.zova", "/d/caf" + fffd + ".zova"},
        {"/\xE6\xB5\x8B/a", L"/测/a", "/\xE6\xB5\x8B/a"},
        {"\xE6\xB5", L"\xDCE6\xDCB5", fffd + fffd},                   // cut short
        {"\xC0\xAF", L"\xDCC0\xDCAF", fffd + fffd},                   // overlong
        {"\xED\xB2\x80", L"\xDCED\xDCB2\xDC80", fffd + fffd + fffd},  // an encoded escape
        {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80", fffd + fffd + fffd + fffd},
        {"\xF0\x9F\x98\x80", L"\U0001F600", "\xF0\x9F\x98\x80"},
        {"\x80\xFF", L"\xDC80\xDCFF", fffd + fffd},
    };
    for (const Case& c : cases) {
        const std::wstring wide = PathFromBytes(c.bytes);
        EXPECT_EQ(wide, c.wide) << c.bytes;
        EXPECT_EQ(PathToBytes(wide), c.bytes);
        EXPECT_EQ(WideToUtf8(wide), c.shown);
        EXPECT_EQ(PathIsUtf8(wide), c.bytes == c.shown) << c.bytes;
        char* narrow = nullptr;
        WideToOem(wide, &narrow);
        EXPECT_EQ(std::string(narrow), c.bytes);  // what the components open
        delete[] narrow;
    }
    EXPECT_EQ(PathHex(PathFromBytes("caf\xE9")), "636166e9");

    // Any bytes at all come back as they went in.
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int n = 0; n < 2000; ++n) {
        std::string bytes(static_cast<size_t>(n % 13), '\0');
        for (char& b : bytes)
            b = static_cast<char>(byte(random));
        ASSERT_EQ(PathToBytes(PathFromBytes(bytes)), bytes);
    }
}

// A scratch folder of its own per test.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "zovazivi-probe-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(SourceProbeTest, IndexFoundInAnyLetterCaseOnlyWhenThePlainNameIsMissing) {
    struct Case {
        std::vector<std::string> files;
        std::string data;
        std::string index;               // the path taken
        std::vector<std::string> clash;  // names when ambiguous
    };
    const Case cases[] = {
        {{"run.zova", "run.zoi"}, "run.zova", "run.zoi", {}},
        {{"RUN.ZOVA", "RUN.ZOI"}, "RUN.ZOVA", "RUN.ZOI", {}},
        {{"RUN.ZOVA", "RUN.ZOI", "RUN.zoi"}, "RUN.ZOVA", "RUN.zoi", {}},
        {{"RUN.ZOVA", "RUN.ZOI", "RUN.Zoi"}, "RUN.ZOVA", "RUN.zoi", {"RUN.ZOI", "RUN.Zoi"}},
        {{"RUN.ZOVA", "run.ZOI"}, "RUN.ZOVA", "RUN.zoi", {}},  // the base name must match
        {{"RUN.ZOVA", "RUN.ZOI.bak", "RUN.ZO", "RUNX.ZOI"}, "RUN.ZOVA", "RUN.zoi", {}},
        {{"a.b.zova", "a.b.ZoI", "a.ZOI"}, "a.b.zova", "a.b.ZoI", {}},
        {{"caf\xE9.ZOVA", "caf\xE9.ZOI"}, "caf\xE9.ZOVA", "caf\xE9.ZOI", {}},
        {{"run.zova"}, "run.zova", "run.zoi", {}},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        for (const std::string& name : c.files)
            std::ofstream(folder.path() + "/" + name) << "x";
        const std::wstring data = PathFromBytes(folder.path() + "/" + c.data);
        const BesideFile index = LookUpIndexFile(data);
        EXPECT_EQ(PathToBytes(index.path), folder.path() + "/" + c.index) << c.data;
        EXPECT_EQ(IndexPathFor(data), index.path);
        std::vector<std::string> clash;
        for (const std::wstring& path : index.clash)
            clash.push_back(PathToBytes(path).substr(folder.path().size() + 1));
        EXPECT_EQ(clash, c.clash) << c.data;
        EXPECT_EQ(index.Ambiguous(), !c.clash.empty());
    }
    // A folder that cannot be listed leaves the plain name.
    EXPECT_EQ(IndexPathFor(L"/nowhere/at/all/RUN.ZOVA"), L"/nowhere/at/all/RUN.zoi");
}

TEST(SourceProbeTest, SourceFileNamesInAnyLetterCase) {
    for (const char* name : {"run.zova", "RUN.ZOVA", "/d/Run.Zova", "a.b.zOvA", "caf\xE9.zova"}) {
        EXPECT_TRUE(IsSourceFileName(std::string_view(name))) << name;
        EXPECT_TRUE(IsSourceFileName(PathFromBytes(name))) << name;
    }
    for (const char* name :
         {"run.zoi", "run.zova.bak", "runzova", ".zova", "/d/.ZOVA", "/d.zova/x", "run.zov", ""}) {
        EXPECT_FALSE(IsSourceFileName(std::string_view(name))) << name;
        EXPECT_FALSE(IsSourceFileName(PathFromBytes(name))) << name;
    }
}

}  // namespace
