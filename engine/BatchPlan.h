// Which jobs of a batch must not run as they stand, decided before anything
// is written and the same way for the dialog's list, the command line and the
// worker: a job whose source is the same file as an earlier job's (same
// device and inode, whatever its path text says: "dir//x.zova", "./x.zova",
// a symbolic link) repeats it, and a job of another source whose output pair
// is the one an earlier job writes clashes with it. The earlier job keeps the
// pair. Pure but for IdentityOf and FolderFoldsCase, so that the caller
// decides on which thread the file system is asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
struct PlanEntry {
    std::wstring dataPath;               // the source data file, as listed
    std::wstring outputDir;              // the folder of its output pair
    std::optional<FileIdentity> source;  // of the data file; none when unknown
    // The output folder takes names that differ only in letter case for one
    // file (FolderFoldsCase).
    bool outputFoldsCase = false;
};

enum class JobVerdict {
    Convert,   // nothing stands in its way
    SameFile,  // its source is the source of the earlier job: converted once, there
    Clash,     // another source's earlier job writes the same output pair
};

struct PlannedJob {
    JobVerdict verdict = JobVerdict::Convert;
    size_t earlier = 0;  // the entry it repeats or clashes with (SameFile, Clash)
};

// The verdict of every entry, in order. Only sources that could be looked up
// take part: one that cannot will fail when it is opened, before it writes.
// A repeat of a job that clashes repeats that job. Output pairs are compared
// by folder and base name (OutputPathsOf), the base name in lower case where
// the folder folds letter case.
std::vector<PlannedJob> PlanBatch(const std::vector<PlanEntry>& entries);

// Whether the folder `dir` (bytes) takes two names that differ only in
// letter case for one file, as exFAT, FAT, NTFS and case-insensitive folders
// do. Probed by creating a hidden file of our own there, looking it up in
// the other case and removing it. False when the folder cannot be written.
bool FolderFoldsCase(const std::string& dir);
