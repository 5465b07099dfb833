#include "engine/BatchPlan.h"

#include <sys/stat.h>

#include <unordered_map>

#include "engine/PathRules.h"

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

BatchPlan PlanBatch(const std::vector<PlannedJob>& jobs, std::wstring_view outputDir) {
    BatchPlan plan;
    plan.sameFileAs.assign(jobs.size(), kNoJob);
    plan.sharesOutputWith.assign(jobs.size(), kNoJob);
    std::unordered_map<FileIdentity, size_t, FileIdentityHash> firstOfFile;
    std::unordered_map<std::wstring, size_t> firstOfPair;  // by the output data file's name
    firstOfFile.reserve(jobs.size());
    firstOfPair.reserve(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].identity) {
            const auto [first, added] = firstOfFile.emplace(*jobs[i].identity, i);
            if (!added)
                plan.sameFileAs[i] = first->second;
        }
        // The index file's name follows from the same folder and base name.
        const auto [first, added] =
            firstOfPair.emplace(OutputPathsOf(outputDir, jobs[i].dataPath).data, i);
        if (!added) {
            plan.sharesOutputWith[i] = first->second;
            if (plan.sharesOutputWith[first->second] == kNoJob)
                plan.sharesOutputWith[first->second] = i;
        }
    }
    return plan;
}
