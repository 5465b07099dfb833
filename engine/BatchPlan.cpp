#include "engine/BatchPlan.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>

#include "components/Fd.h"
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
    // A name nobody else can have guessed: the other case of it stands only
    // where the folder folds case.
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<uint64_t> counter{0};
        random =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(::getpid()) << 40) ^ (++counter << 20);
    }
    const std::string digits = std::to_string(random);
    const std::string lower = ".zivi-case-" + digits;
    const std::string upper = ".ZIVI-CASE-" + digits;
    const fileio::Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return false;
    bool folds = false;
    fileio::Fd probe(::openat(dirFd.Get(), lower.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (probe) {
        probe.Reset();
        // Looked up by name, not compared by inode: exFAT through FUSE gives
        // one file another inode number under each spelling. The random name
        // cannot have been put there by anyone else.
        struct stat other {};
        folds = ::fstatat(dirFd.Get(), upper.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0;
        ::unlinkat(dirFd.Get(), lower.c_str(), 0);
    }
    return folds;
}
