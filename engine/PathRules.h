// The names of sources and outputs: the parts of a path (folder, base name,
// extension), the index beside a source, the output pair of a job, and which
// names are sources. A path is either the wide text of a job (PathFromBytes)
// or its bytes; '/' and '.' are one unit in both, so both forms of one path
// split at the same places.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The folder part of `path` without the trailing separator: "" when the path
// has no '/', "/" for a name in the root ("/d/run.zova" gives "/d").
std::wstring FolderOf(std::wstring_view path);

// The file-name component of `path` without its last extension
// ("/d/run.part.zova" gives "run.part"; a name without a dot is kept whole).
std::wstring BaseNameOf(std::wstring_view path);

// The last extension of the file name of `path` with its dot, as written
// (".ZOVA" for "/d/RUN.ZOVA"); "" when the file name has no dot.
std::string ExtensionOf(std::string_view path);

// `text` with the ASCII letters A to Z in lower case; every other byte as it is.
std::string AsciiLowerCase(std::string text);

// The folder and base name of `path` followed by `extension` ("/d/run.zova"
// and ".zoi" give "/d/run.zoi"; "/d/run" gives "/d/run.zoi").
std::wstring WithExtension(std::wstring_view path, std::wstring_view extension);
std::string WithExtension(std::string_view path, std::string_view extension);

// The output pair of the source `dataPath` in the folder `outputDir`:
// OUTPUT_DIR/BASE.zivi and OUTPUT_DIR/BASE.dex.
struct OutputPaths {
    std::wstring data;
    std::wstring index;
};
OutputPaths OutputPathsOf(std::wstring_view outputDir, std::wstring_view dataPath);

// The file beside `path` that has its base name and `extension` (".zoi"):
// the folder and base name of `path` followed by `extension`, as long as
// anything of that name exists. Only when nothing does, the folder is searched
// for a file whose name is the base name followed by `extension` in any
// letter case ("RUN.ZOI" beside "RUN.ZOVA"); the base name itself must match
// byte for byte. One such file is taken. Several are ambiguous: none is taken.
struct BesideFile {
    std::wstring path;                // what to open: the one match, or else the plain name
    std::vector<std::wstring> clash;  // when ambiguous: every match, sorted; otherwise empty
    bool Ambiguous() const { return !clash.empty(); }
};
BesideFile FindBesideFile(const std::wstring& path, std::wstring_view extension);

// FindBesideFile for a path of bytes, as a command names what it opens: the
// path found, or false with `error` naming every file that differs from it
// only in letter case.
bool FindBesideFileNamed(const std::string& path, const wchar_t* extension, std::string& found,
                         std::string& error);

// The index file of the data file `dataPath`: FindBesideFile with ".zoi".
BesideFile LookUpIndexFile(const std::wstring& dataPath);

// FindBesideFile for many paths, as for the sources of one batch: a folder
// is listed at most once, however many of its sources need another letter
// case, so that the cost per source stays flat as folders grow.
class BesideFileFinder {
  public:
    BesideFile Find(const std::wstring& path, std::wstring_view extension);
    BesideFile IndexOf(const std::wstring& dataPath) { return Find(dataPath, L".zoi"); }

  private:
    // Per folder (as bytes, "." for none): its names by their lower-case form.
    std::unordered_map<std::string, std::unordered_multimap<std::string, std::string>> folders_;
};

// The path of the index file to open for `dataPath`: LookUpIndexFile's path
// (the folder and base name of `dataPath` followed by ".zoi", unless that
// does not exist and exactly one name of another letter case does).
std::wstring IndexPathFor(const std::wstring& dataPath);

// True when the last component of `nameOrPath` names a source data file: a
// base name of at least one character followed by ".zova" in any letter case.
// (So ".zova" alone is no source, though its extension is ".zova".)
bool IsSourceFileName(std::wstring_view nameOrPath);
bool IsSourceFileName(std::string_view nameOrPath);

// The source data files directly inside the folder `folder` (bytes): each
// regular file, or link to one, whose name IsSourceFileName accepts, as
// `folder/NAME` with the name's bytes as they are, sorted by their bytes.
// Empty when the folder cannot be listed. Subfolders are not entered.
std::vector<std::string> SourceFilesIn(const std::string& folder);
