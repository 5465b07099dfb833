#include "engine/SourceProbe.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "engine/ComponentOwners.h"
#include "engine/OutputHead.h"
#include "engine/PathText.h"

namespace {

// Position where the file-name component of `path` starts.
size_t FileNameStart(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? 0 : slash + 1;
}

// Length of `path` without the last extension of its file name.
size_t StemEnd(const std::wstring& path) {
    const size_t start = FileNameStart(path);
    const size_t dot = path.find_last_of(L'.');
    return dot == std::wstring::npos || dot < start ? path.size() : dot;
}

template <typename Char>
Char LowerAscii(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whether `text` ends in `suffix` (lower case ASCII) in any letter case.
template <typename Char>
bool EndsWithAnyCase(std::basic_string_view<Char> text, std::string_view suffix) {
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
    const size_t slash = nameOrPath.find_last_of(Char('/'));
    const std::basic_string_view<Char> name =
        slash == std::basic_string_view<Char>::npos ? nameOrPath : nameOrPath.substr(slash + 1);
    constexpr std::string_view kExtension = ".zova";
    return name.size() > kExtension.size() && EndsWithAnyCase(name, kExtension);
}

}  // namespace

std::wstring BaseNameOf(const std::wstring& path) {
    const size_t start = FileNameStart(path);
    return path.substr(start, StemEnd(path) - start);
}

BesideFile FindBesideFile(const std::wstring& path, std::wstring_view extension) {
    BesideFile found;
    found.path = path.substr(0, StemEnd(path)) + std::wstring(extension);
    struct stat status {};
    if (lstat(PathToBytes(found.path).c_str(), &status) == 0 || errno != ENOENT)
        return found;

    const size_t nameStart = FileNameStart(path);
    const std::wstring folder = path.substr(0, nameStart);
    const std::string folderBytes = folder.empty() ? std::string(".") : PathToBytes(folder);
    const std::string stem = PathToBytes(path.substr(nameStart, StemEnd(path) - nameStart));
    std::string lowerExtension = PathToBytes(extension);
    for (char& c : lowerExtension)
        c = LowerAscii(c);

    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folderBytes.c_str()), closedir);
    if (!dir)
        return found;
    std::vector<std::wstring> matches;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name.size() == stem.size() + lowerExtension.size() && name.starts_with(stem) &&
            EndsWithAnyCase(name, lowerExtension)) {
            matches.push_back(folder + PathFromBytes(name));
        }
    }
    if (matches.size() == 1) {
        found.path = matches.front();
    } else if (matches.size() > 1) {
        std::sort(matches.begin(), matches.end());
        found.clash = std::move(matches);
    }
    return found;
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

bool ProbeSourceFile(ConvertJob& job, const ComponentFactories& components) {
    ReaderOwner reader;
    components.createReader(reader.Receive());
    if (reader->OpenFile(NarrowPath(job.dataPath).get(), NarrowPath(job.indexPath).get(), 0) != 1)
        return false;
    reader.MarkOpen();
    const SourceFileHead* head = reader->GetHead();
    job.width = head->imageWidth;
    job.height = head->imageHeight;
    return true;
}

std::string SizeText(int width, int height) {
    char text[96];
    if (IsHalvedWidth(width)) {
        std::snprintf(text, sizeof text, "%d X %d ->(%d X %d )", width, height, width / 2,
                      height / 2);
    } else {
        std::snprintf(text, sizeof text, "%d X %d", width, height);
    }
    return text;
}
