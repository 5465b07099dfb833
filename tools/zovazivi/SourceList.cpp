#include "tools/zovazivi/SourceList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "components/Fd.h"
#include "engine/PathText.h"

namespace {

struct Shard {
    size_t index = 0;
    size_t count = 1;
};

bool ParseCount(std::string_view text, size_t& value) {
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

// "K/N" with 0 <= K < N.
bool ParseShard(std::string_view text, Shard& shard) {
    const size_t slash = text.find('/');
    return slash != std::string_view::npos && ParseCount(text.substr(0, slash), shard.index) &&
           ParseCount(text.substr(slash + 1), shard.count) && shard.count > 0 &&
           shard.index < shard.count;
}

// `root` without trailing slashes ("/" stays "/").
std::string TrimRoot(const std::string& root) {
    std::string trimmed = root;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed;
}

// `folder` + "/" + `name`, without doubling a slash that ends `folder`.
std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A path as its text names it: whether it starts at "/", and its components
// with the empty ones and "." dropped and each ".." taking away the one
// before it. Nothing on the disk is looked at; a ".." with nothing before it
// stays at the start of a relative path and is dropped from an absolute one
// ("/.." is "/").
struct LexicalPath {
    bool absolute = false;
    std::vector<std::string_view> parts;
};

LexicalPath Lexical(std::string_view path) {
    LexicalPath lexical;
    lexical.absolute = path.starts_with('/');
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            lexical.parts.push_back(part);
        } else if (!lexical.parts.empty() && lexical.parts.back() != "..") {
            lexical.parts.pop_back();
        } else if (!lexical.absolute) {
            lexical.parts.push_back(part);
        }
    }
    return lexical;
}

// The folders between `root` and the file name of `path`, joined with '/'
// (empty for a source right in the root), with both paths taken as their
// text names them (Lexical): ROOT/b/../a/x.zova lies in ROOT/a. False, with
// `reason` set, when `path` does not name a file below `root`, so that its
// output would have no place below the output root.
bool FoldersBelowRoot(const std::string& root, const std::string& path, std::string& folders,
                      std::string& reason) {
    const LexicalPath base = Lexical(root);
    const LexicalPath source = Lexical(path);
    const bool below =
        base.absolute == source.absolute && source.parts.size() > base.parts.size() &&
        std::equal(base.parts.begin(), base.parts.end(), source.parts.begin()) &&
        std::find(source.parts.begin() + static_cast<std::ptrdiff_t>(base.parts.size()),
                  source.parts.end(), "..") == source.parts.end();
    if (!below) {
        const bool namedBelow = root == "." ? !path.starts_with('/')
                                            : path.starts_with(root == "/" ? root : root + "/");
        const bool isRoot = base.absolute == source.absolute && base.parts == source.parts;
        if (!namedBelow)
            reason = "--tree: the source does not lie below the root " + root;
        else if (isRoot)
            reason = "--tree: the path names no file below the root " + root;
        else
            reason = "--tree: the source leads out of the root " + root + " with \"..\"";
        return false;
    }
    folders.clear();
    for (size_t i = base.parts.size(); i + 1 < source.parts.size(); ++i) {
        if (!folders.empty())
            folders += '/';
        folders += source.parts[i];
    }
    return true;
}

}  // namespace

void AddSourceListOptions(CLI::App* command, SourceListOptions& options) {
    command->add_option("--from", options.from,
                        "Also convert the sources listed in FILE, one per line ('-': stdin)");
    command->add_flag("--null", options.null, "The --from list is NUL-separated (find -print0)");
    command->add_option("--shard", options.shard,
                        "Convert only part K of N (K from 0): every N-th source of the list "
                        "sorted by path, from position K");
    command->add_option("--tree", options.tree,
                        "Keep each source's folder below ROOT in the output folder "
                        "(ROOT/a/x.zova -> OUTPUT/a/x.zivi)");
    command->add_flag("--skip-done", options.skipDone,
                      "Skip a source whose output pair is complete, holds its header and is "
                      "newer than the source");
}

bool ReadListEntries(const std::string& path, char separator,
                     const std::function<void(std::string_view entry)>& onEntry,
                     std::string& error) {
    const bool standardInput = path == "-";
    const fileio::Fd file(standardInput ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = standardInput ? STDIN_FILENO : file.Get();
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string pending;  // the start of an entry that the last read cut
    std::vector<char> buffer(65536);
    bool ok = true;
    for (;;) {
        const ssize_t n =
            fileio::RetryInterrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) {
            if (!pending.empty())
                onEntry(pending);
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        for (size_t end = chunk.find(separator); end != std::string_view::npos;
             end = chunk.find(separator)) {
            if (pending.empty()) {
                onEntry(chunk.substr(0, end));
            } else {
                pending.append(chunk.substr(0, end));
                onEntry(pending);
                pending.clear();
                if (pending.capacity() > buffer.size())
                    pending.shrink_to_fit();  // not held on to after a long entry
            }
            chunk.remove_prefix(end + 1);
        }
        pending.append(chunk);
    }
    return ok;
}

bool PlanSources(const SourceListOptions& options, const std::vector<std::string>& arguments,
                 const std::string& outputRoot, std::vector<PlannedSource>& plan,
                 std::string& error) {
    std::vector<std::string> sources = arguments;
    if (!options.from.empty()) {
        // Empty entries (blank lines) name no source.
        const auto add = [&sources](std::string_view entry) {
            if (!entry.empty())
                sources.emplace_back(entry);
        };
        if (!ReadListEntries(options.from, options.null ? '\0' : '\n', add, error)) {
            error = "--from " + error;
            return false;
        }
    } else if (options.null) {
        error = "--null needs --from";
        return false;
    }

    std::vector<int32_t> sequences(sources.size());
    for (size_t i = 0; i < sources.size(); ++i)
        sequences[i] = static_cast<int32_t>(i);
    if (!options.shard.empty()) {
        Shard shard;
        if (!ParseShard(options.shard, shard)) {
            error = "--shard " + options.shard + ": expected K/N with 0 <= K < N";
            return false;
        }
        // Sorted by bytes and without repeats, so that every task of the job
        // draws its part from the same list whatever order it was written in,
        // and no source lands in two parts.
        std::sort(sources.begin(), sources.end());
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
        std::vector<std::string> part;
        sequences.clear();
        for (size_t i = shard.index; i < sources.size(); i += shard.count) {
            part.push_back(std::move(sources[i]));
            sequences.push_back(static_cast<int32_t>(i));
        }
        sources = std::move(part);
    }

    const std::string root = TrimRoot(options.tree);
    plan.clear();
    plan.reserve(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        PlannedSource planned;
        planned.path = std::move(sources[i]);
        planned.sequence = sequences[i];
        planned.outputDir = outputRoot;
        if (!options.tree.empty()) {
            std::string folders;
            if (FoldersBelowRoot(root, planned.path, folders, planned.refusal)) {
                planned.outputDir = TrimRoot(outputRoot);
                if (!folders.empty())
                    planned.outputDir = JoinPath(planned.outputDir, folders);
            }
        }
        plan.push_back(std::move(planned));
    }
    return true;
}

std::vector<std::vector<size_t>> GroupByOutputFolder(const std::vector<PlannedSource>& plan,
                                                     const std::vector<bool>& leaveOut) {
    std::vector<std::vector<size_t>> groups;
    std::map<std::string, size_t> groupOf;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (i < leaveOut.size() && leaveOut[i])
            continue;
        const auto [it, added] = groupOf.try_emplace(plan[i].outputDir, groups.size());
        if (added)
            groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
}

void MakeFoldersBelow(const std::string& root, const std::string& dir) {
    const std::string prefix = JoinPath(TrimRoot(root), "");
    if (!dir.starts_with(prefix) || dir.size() <= prefix.size())
        return;
    size_t at = prefix.size();
    while (at < dir.size()) {
        size_t slash = dir.find('/', at);
        if (slash == std::string::npos)
            slash = dir.size();
        // An existing folder (made by another task, perhaps) is fine; any other
        // failure shows when the output pair cannot be created.
        mkdir(dir.substr(0, slash).c_str(), 0777);
        at = slash + 1;
    }
}

uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}
