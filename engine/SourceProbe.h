// What the file list learns about a source when it is added: its index path,
// its image size, and the size text it shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/Components.h"
#include "engine/ConvertJob.h"

// The file-name component of `path` without its last extension
// ("/d/run.part.zova" gives "run.part"; a name without a dot is kept whole).
std::wstring BaseNameOf(const std::wstring& path);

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

// The index file of the data file `dataPath`: FindBesideFile with ".zoi".
BesideFile LookUpIndexFile(const std::wstring& dataPath);

// The path of the index file to open for `dataPath`: LookUpIndexFile's path
// (the folder and base name of `dataPath` followed by ".zoi", unless that
// does not exist and exactly one name of another letter case does).
std::wstring IndexPathFor(const std::wstring& dataPath);

// True when the last component of `nameOrPath` names a source data file: a
// base name of at least one character followed by ".zova" in any letter case.
bool IsSourceFileName(std::wstring_view nameOrPath);
bool IsSourceFileName(std::string_view nameOrPath);

// Opens the source through the reader and takes the header's image size into
// job.width and job.height (sign-extended). Calls create, OpenFile, and only
// when that returned 1, GetHead and CloseFile; Release always. Returns true
// when the header was read; otherwise width and height are left as they are.
bool ProbeSourceFile(ConvertJob& job, const ComponentFactories& components = {});

// "1920 X 1080", or for images that are halved "4096 X 3000 ->(2048 X 1500 )".
std::string SizeText(int width, int height);
