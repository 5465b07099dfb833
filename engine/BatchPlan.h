// Which jobs of a batch get in each other's way: a job that is the very same
// file as an earlier one (same device and inode, whatever its path text says),
// and jobs that write the same output pair, of which only one can keep it.
// Pure: the file identities are taken beforehand (IdentityOf), so that the
// caller decides on which thread the file system is asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file as the file system knows it: stat's st_dev and st_ino.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
    size_t operator()(const FileIdentity& file) const {
        return static_cast<size_t>(file.inode * 0x9E3779B97F4A7C15ull ^ file.device);
    }
};

// The identity of the file `path` (bytes) names, symbolic links followed;
// none when it cannot be looked up.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// One job as the plan sees it.
struct PlannedJob {
    std::wstring_view dataPath;            // the source data file, as listed
    std::optional<FileIdentity> identity;  // of the data file; none when unknown
};

// Marks jobs by their index in the list given to PlanBatch.
inline constexpr size_t kNoJob = static_cast<size_t>(-1);

struct BatchPlan {
    // Per job: the first earlier job that is the same file, or kNoJob.
    std::vector<size_t> sameFileAs;
    // Per job: another job that writes the same output pair, or kNoJob. A
    // later job names the first job of its pair; the first job names the
    // next one.
    std::vector<size_t> sharesOutputWith;

    // Whether job `i` is the one that writes its output pair: it shares the
    // pair with no job, or comes first among those it shares it with.
    bool WritesOutput(size_t i) const {
        return sharesOutputWith[i] == kNoJob || sharesOutputWith[i] > i;
    }
};

// The plan of `jobs` (in batch order) for the output folder `outputDir`. Two
// jobs share an output pair when OutputPathsOf gives them the same names.
BatchPlan PlanBatch(const std::vector<PlannedJob>& jobs, std::wstring_view outputDir);
