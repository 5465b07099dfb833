// Names of sources and outputs: the parts of a path, the index beside a
// source, the output pair, and which names are sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/PathRules.h"
#include "engine/PathText.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Every rule on one table of paths, in both forms a path takes: the wide text
// of a job and the bytes of the command line.
TEST(PathRulesTest, PartsOfAPath) {
    struct Case {
        std::string path;    // bytes
        std::string folder;  // FolderOf
        std::string base;    // BaseNameOf
        std::string ext;     // ExtensionOf, as written
        std::string index;   // WithExtension ".zoi"
    };
    const Case cases[] = {
        {"/data/run1.zova", "/data", "run1", ".zova", "/data/run1.zoi"},
        {"/data/run.part.zova", "/data", "run.part", ".zova", "/data/run.part.zoi"},
        {"/data/run", "/data", "run", "", "/data/run.zoi"},               // no dot
        {"/my.dir/run", "/my.dir", "run", "", "/my.dir/run.zoi"},         // a dot in the folder
        {"/d/RUN.ZOVA", "/d", "RUN", ".ZOVA", "/d/RUN.zoi"},              // upper case
        {"run.zova", "", "run", ".zova", "run.zoi"},                      // no folder
        {"/run.zova", "/", "run", ".zova", "/run.zoi"},                   // in the root
        {"/", "/", "", "", "/.zoi"},                                      // the root itself
        {"/d/.zova", "/d", "", ".zova", "/d/.zoi"},                       // a dot file
        {"/d/run.", "/d", "run", ".", "/d/run.zoi"},                      // a trailing dot
        {"/d/sub/", "/d/sub", "", "", "/d/sub/.zoi"},                     // a trailing slash
        {"", "", "", "", ".zoi"},                                         // nothing
        {"/d/caf\xE9.zova", "/d", "caf\xE9", ".zova", "/d/caf\xE9.zoi"},  // not UTF-8
        {"/\xE6\xB5\x8B.x/\xE6\xA0\xB7.ZoVa", "/\xE6\xB5\x8B.x", "\xE6\xA0\xB7", ".ZoVa",
         "/\xE6\xB5\x8B.x/\xE6\xA0\xB7.zoi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::wstring wide = PathFromBytes(c.path);
        EXPECT_EQ(PathToBytes(FolderOf(wide)), c.folder);
        EXPECT_EQ(PathToBytes(BaseNameOf(wide)), c.base);
        EXPECT_EQ(ExtensionOf(c.path), c.ext);
        EXPECT_EQ(WithExtension(c.path, ".zoi"), c.index);
        EXPECT_EQ(PathToBytes(WithExtension(wide, L".zoi")), c.index);
        const OutputPaths output = OutputPathsOf(L"/out", wide);
        EXPECT_EQ(PathToBytes(output.data), "/out/" + c.base + ".zivi");
        EXPECT_EQ(PathToBytes(output.index), "/out/" + c.base + ".dex");
    }
    // The output folder is taken as it is, the root too.
    EXPECT_EQ(OutputPathsOf(L"/", L"/d/run.zova").data, L"//run.zivi");
    EXPECT_EQ(OutputPathsOf(L"", L"run.zova").index, L"/run.dex");
    // Only ASCII letters change case.
    EXPECT_EQ(AsciiLowerCase("RUN.ZoVa \xC3\x89\xE9"), "run.zova \xC3\x89\xE9");
}

TEST(PathRulesTest, IndexPathAndBaseName) {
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

TEST(PathRulesTest, IndexFoundInAnyLetterCaseOnlyWhenThePlainNameIsMissing) {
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
        ScratchDir folder;
        for (const std::string& name : c.files)
            std::ofstream(folder.Path() + "/" + name) << "x";
        const std::wstring data = PathFromBytes(folder.Path() + "/" + c.data);
        const BesideFile index = LookUpIndexFile(data);
        EXPECT_EQ(PathToBytes(index.path), folder.Path() + "/" + c.index) << c.data;
        EXPECT_EQ(IndexPathFor(data), index.path);
        std::vector<std::string> clash;
        for (const std::wstring& path : index.clash)
            clash.push_back(PathToBytes(path).substr(folder.Path().size() + 1));
        EXPECT_EQ(clash, c.clash) << c.data;
        EXPECT_EQ(index.Ambiguous(), !c.clash.empty());
        // The finder of a batch, which lists the folder once, agrees; also
        // for a second source of the same folder after the listing.
        BesideFileFinder finder;
        for (int pass = 0; pass < 2; ++pass) {
            const BesideFile found = finder.IndexOf(data);
            EXPECT_EQ(found.path, index.path) << c.data;
            EXPECT_EQ(found.clash, index.clash) << c.data;
        }
    }
    // A folder that cannot be listed leaves the plain name.
    EXPECT_EQ(IndexPathFor(L"/nowhere/at/all/RUN.ZOVA"), L"/nowhere/at/all/RUN.zoi");
    EXPECT_EQ(BesideFileFinder().IndexOf(L"/nowhere/at/all/RUN.ZOVA").path,
              L"/nowhere/at/all/RUN.zoi");
}

TEST(PathRulesTest, SourceFileNamesInAnyLetterCase) {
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

// A dropped folder adds the sources directly inside it: regular files (or
// links to one) named as sources in any letter case, in byte order, their
// names' bytes kept; not what lies beside them, below them or only looks
// like a source.
TEST(PathRulesTest, SourceFilesInAFolder) {
    ScratchDir folder;
    const std::string root = folder.Path();
    for (const char* name : {"b.zova", "b.zoi", "A.ZOVA", "c.Zova", "note.txt", "zova", ".zova",
                             "run.zova.bak", "\xff\xfe run.zova", "sub/deep.zova"}) {
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        std::ofstream(root + "/" + name) << "x";
    }
    fs::create_directories(root + "/folder.zova");
    fs::create_symlink(root + "/b.zova", root + "/link.zova");
    fs::create_symlink(root + "/nowhere", root + "/gone.zova");
    ASSERT_EQ(mkfifo((root + "/pipe.zova").c_str(), 0600), 0);

    const std::vector<std::string> expected = {root + "/A.ZOVA", root + "/b.zova", root + "/c.Zova",
                                               root + "/link.zova", root + "/\xff\xfe run.zova"};
    EXPECT_EQ(SourceFilesIn(root), expected);
    EXPECT_EQ(SourceFilesIn(root + "/"), expected);  // one separator, not two
    EXPECT_EQ(SourceFilesIn(root + "/sub"), std::vector<std::string>({root + "/sub/deep.zova"}));
    EXPECT_TRUE(SourceFilesIn(root + "/missing").empty());
    EXPECT_TRUE(SourceFilesIn(root + "/b.zova").empty());  // a file is no folder
}

}  // namespace
