/*
 * Splits paths at '/' and '.' through templates over the character type, so wide paths and byte
 * paths share one set of rules, and finds the file of a pair that sits beside a given one. A
 * lookup goes through three steps: StartLookup builds the plain name and checks whether anything
 * stands there, only then are the folder's names compared with MatchesLookup, and FinishLookup
 * turns the matches into the answer. FindBesideFile lists the folder on every call.
 * BesideFileFinder keeps each folder's listing in folders_, keyed by the folder's bytes, and
 * reuses it for later paths in that folder.
 */
#include "engine/PathRules.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "engine/PathText.h"

namespace {

// Position where the file-name component of `path` starts.
template <typename Char>
size_t FileNameStart(std::basic_string_view<Char> path) {
    // Only '/' separates; a backslash is an ordinary character of a name.
    const size_t slash = path.find_last_of(Char('/'));
    return slash == std::basic_string_view<Char>::npos ? 0 : slash + 1;
}

// Length of `path` without the last extension of its file name.
template <typename Char>
size_t StemEnd(std::basic_string_view<Char> path) {
    // A dot before the file name belongs to a folder: "/d.x/run" has its dot at 2, before start 5,
    // so it has no extension. A leading dot counts: "/d/.zova" has an empty stem.
    const size_t start = FileNameStart(path);
    const size_t dot = path.find_last_of(Char('.'));
    return dot == std::basic_string_view<Char>::npos || dot < start ? path.size() : dot;
}

template <typename Char>
std::basic_string<Char> ReplaceExtension(std::basic_string_view<Char> path,
                                         std::basic_string_view<Char> extension) {
    std::basic_string<Char> replaced(path.substr(0, StemEnd(path)));
    replaced += extension;
    return replaced;
}

template <typename Char>
Char LowerAscii(Char c) {
    // Only A to Z change; any other character, including non-ASCII wide letters, is returned as it
    // is.
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whether `text` ends in `suffix` (lower case ASCII) in any letter case.
template <typename Char>
bool EndsWithAnyCase(std::basic_string_view<Char> text, std::string_view suffix) {
    // The suffix is compared with the lowered text as written, so it must already be in lower
    // case, or its upper-case letters can never match.
    if (text.size() < suffix.size())
        return false;
    const size_t start = text.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (LowerAscii(text[start + i]) != static_cast<Char>(suffix[i]))
            return false;
    }
    return true;
}

template <typename Char>
bool IsSourceName(std::basic_string_view<Char> nameOrPath) {
    const std::basic_string_view<Char> name = nameOrPath.substr(FileNameStart(nameOrPath));
    constexpr std::string_view kExtension = ".zova";
    // The strict size check demands at least one character before ".zova".
    return name.size() > kExtension.size() && EndsWithAnyCase(name, kExtension);
}

}  // namespace

std::wstring FolderOf(std::wstring_view path) {
    const size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring_view::npos)
        return std::wstring();
    // "run.zova" gives "" and "/run.zova" gives "/", so the root is never turned into an empty
    // folder.
    return slash == 0 ? std::wstring(L"/") : std::wstring(path.substr(0, slash));
}

std::wstring BaseNameOf(std::wstring_view path) {
    const size_t start = FileNameStart(path);
    return std::wstring(path.substr(start, StemEnd(path) - start));
}

std::string ExtensionOf(std::string_view path) {
    // Starts at the stem's end, so it keeps the dot and the letter case as written, and is "" when
    // there is no extension.
    return std::string(path.substr(StemEnd(path)));
}

std::string AsciiLowerCase(std::string text) {
    for (char& c : text)
        c = LowerAscii(c);
    return text;
}

std::wstring WithExtension(std::wstring_view path, std::wstring_view extension) {
    return ReplaceExtension(path, extension);
}

std::string WithExtension(std::string_view path, std::string_view extension) {
    return ReplaceExtension(path, extension);
}

OutputPaths OutputPathsOf(std::wstring_view outputDir, std::wstring_view dataPath) {
    std::wstring base(outputDir);
    // outputDir is used as given, with one '/' appended.
    base += L'/';
    base += BaseNameOf(dataPath);
    return {base + L".zivi", base + L".dex"};
}

namespace {

// The parts of a lookup beside `path`: what to open when it exists, and what
// to search its folder for when it does not.
struct BesideLookup {
    BesideFile found;
    std::wstring folder;      // with its trailing '/', or empty
    std::string folderBytes;  // "." for none
    std::string stem;         // the base name's bytes
    std::string lowerExtension;
    bool exists = false;  // anything stands under the plain name
};

BesideLookup StartLookup(const std::wstring& path, std::wstring_view extension) {
    BesideLookup lookup;
    lookup.found.path = WithExtension(path, extension);
    struct stat status {};
    // lstat does not follow links, so a broken link counts as existing. Any failure other than
    // ENOENT, such as a denied permission, also counts, which keeps the plain name and skips the
    // search.
    lookup.exists = lstat(PathToBytes(lookup.found.path).c_str(), &status) == 0 || errno != ENOENT;
    const std::wstring_view view(path);
    const size_t nameStart = FileNameStart(view);
    // The folder keeps its trailing '/', so folder plus a listed name forms a full path directly.
    lookup.folder = path.substr(0, nameStart);
    lookup.folderBytes = lookup.folder.empty() ? std::string(".") : PathToBytes(lookup.folder);
    lookup.stem = PathToBytes(path.substr(nameStart, StemEnd(view) - nameStart));
    // Lowered here because EndsWithAnyCase needs a lower-case suffix.
    lookup.lowerExtension = AsciiLowerCase(PathToBytes(extension));
    return lookup;
}

bool MatchesLookup(const BesideLookup& lookup, std::string_view name) {
    // The length check makes the name exactly stem plus extension. With stem "RUN" and ".zoi":
    // "RUN.ZOI" matches, "run.zoi" fails on the stem's bytes, and "RUNX.zoi" fails on length.
    return name.size() == lookup.stem.size() + lookup.lowerExtension.size() &&
           name.starts_with(lookup.stem) && EndsWithAnyCase(name, lookup.lowerExtension);
}

// With no match the path stays the plain name, which does not exist, and clash stays empty, so the
// result is not ambiguous.
void FinishLookup(BesideLookup& lookup, std::vector<std::wstring> matches) {
    if (matches.size() == 1) {
        lookup.found.path = std::move(matches.front());
    } else if (matches.size() > 1) {
        // Sorting makes the clash list independent of the order readdir returns names in.
        std::sort(matches.begin(), matches.end());
        lookup.found.clash = std::move(matches);
    }
}

}  // namespace

BesideFile FindBesideFile(const std::wstring& path, std::wstring_view extension) {
    BesideLookup lookup = StartLookup(path, extension);
    if (lookup.exists)
        return lookup.found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(lookup.folderBytes.c_str()), closedir);
    // A folder that cannot be opened gives the plain name, as if nothing matched.
    if (!dir)
        return lookup.found;
    std::vector<std::wstring> matches;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (MatchesLookup(lookup, name))
            matches.push_back(lookup.folder + PathFromBytes(name));
    }
    FinishLookup(lookup, std::move(matches));
    return lookup.found;
}

BesideFile BesideFileFinder::Find(const std::wstring& path, std::wstring_view extension) {
    BesideLookup lookup = StartLookup(path, extension);
    if (lookup.exists)
        return lookup.found;
    // try_emplace lists a folder only the first time it is met. A folder that fails to open leaves
    // an empty listing, and this finder does not retry it.
    auto [listing, added] = folders_.try_emplace(lookup.folderBytes);
    if (added) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(lookup.folderBytes.c_str()), closedir);
        while (dir) {
            const dirent* entry = readdir(dir.get());
            if (entry == nullptr)
                break;
            const std::string name(entry->d_name);
            // A multimap, so every name differing from another only in letter case stays under
            // their shared lower-case key.
            listing->second.emplace(AsciiLowerCase(name), name);
        }
    }
    std::vector<std::wstring> matches;
    // The key lowers the stem too, so the range can hold names whose stem differs in case;
    // MatchesLookup then keeps only the exact stem. For stem "Run", "RUN.ZOI" and "Run.ZOI" share
    // a key, and only the second passes.
    const auto [from, to] =
        listing->second.equal_range(AsciiLowerCase(lookup.stem) + lookup.lowerExtension);
    for (auto it = from; it != to; ++it) {
        if (MatchesLookup(lookup, it->second))
            matches.push_back(lookup.folder + PathFromBytes(it->second));
    }
    FinishLookup(lookup, std::move(matches));
    return lookup.found;
}

bool FindBesideFileNamed(const std::string& path, const wchar_t* extension, std::string& found,
                         std::string& error) {
    // Goes through wide text and back; PathFromBytes and PathToBytes carry undecodable bytes, so
    // the bytes found are the file's real name.
    const BesideFile beside = FindBesideFile(PathFromBytes(path), extension);
    found = PathToBytes(beside.path);
    if (!beside.Ambiguous())
        return true;
    error = found + ": not found, and " + std::to_string(beside.clash.size()) +
            " files differ from it only in letter case:";
    for (const std::wstring& other : beside.clash) {
        error += ' ';
        error += PathToBytes(other);
    }
    return false;
}

BesideFile LookUpIndexFile(const std::wstring& dataPath) {
    return FindBesideFile(dataPath, L".zoi");
}

std::wstring IndexPathFor(const std::wstring& dataPath) {
    return LookUpIndexFile(dataPath).path;
}

bool IsSourceFileName(std::wstring_view nameOrPath) {
    return IsSourceName(nameOrPath);
}

bool IsSourceFileName(std::string_view nameOrPath) {
    return IsSourceName(nameOrPath);
}

std::vector<std::string> SourceFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return files;
    // Adds a '/' only when missing, so "d/" and "d" both give "d/NAME".
    const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (!IsSourceFileName(name))
            continue;
        std::string path = prefix;
        path += name;
        struct stat status {};
        // stat follows links, so a link to a regular file is kept, while folders and broken links
        // are skipped.
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            files.push_back(std::move(path));
    }
    // Sorted by bytes so the order does not depend on the folder's listing order.
    std::sort(files.begin(), files.end());
    return files;
}
