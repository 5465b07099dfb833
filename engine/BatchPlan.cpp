#include "engine/BatchPlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>

#include "engine/PathRules.h"
#include "engine/PathText.h"

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::vector<PlannedJob> PlanBatch(const std::vector<PlanEntry>& entries) {
    std::vector<PlannedJob> plan(entries.size());
    std::unordered_map<FileIdentity, size_t, FileIdentityHash> firstOfSource;
    std::map<std::pair<std::string, std::string>, size_t> writerOfPair;  // folder, base name
    for (size_t i = 0; i < entries.size(); ++i) {
        const PlanEntry& entry = entries[i];
        if (!entry.source)
            continue;
        const auto [source, newSource] = firstOfSource.try_emplace(*entry.source, i);
        if (!newSource) {
            plan[i] = {JobVerdict::SameFile, source->second};
            continue;
        }
        // Folders are compared as written: the command line gives one folder
        // one spelling, and the dialog has one output folder.
        std::string base = PathToBytes(BaseNameOf(entry.dataPath));
        if (entry.outputFoldsCase)
            base = AsciiLowerCase(std::move(base));
        const auto [pair, newPair] =
            writerOfPair.try_emplace({PathToBytes(entry.outputDir), std::move(base)}, i);
        if (!newPair)
            plan[i] = {JobVerdict::Clash, pair->second};
    }
    return plan;
}

bool FolderFoldsCase(const std::string& dir) {
    static std::atomic<uint64_t> counter{0};
    const uint64_t unique =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 40) ^ (++counter << 20);
    const std::string digits = std::to_string(unique % 1000000000000ull);
    const std::string lower = ".zivi-case-" + digits;
    const std::string upper = ".ZIVI-CASE-" + digits;
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    bool folds = false;
    const int fd =
        ::openat(dirFd, lower.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat made {};
        struct stat other {};
        folds = ::fstat(fd, &made) == 0 &&
                ::fstatat(dirFd, upper.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
                made.st_dev == other.st_dev && made.st_ino == other.st_ino;
        ::close(fd);
        ::unlinkat(dirFd, lower.c_str(), 0);
    }
    ::close(dirFd);
    return folds;
}
