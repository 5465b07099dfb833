// Which sources a `zovazivi convert` takes and where each one's output pair
// goes: sources from a list file, one shard of that list, output folders that
// mirror the source tree. What a cluster's array job needs to split an
// archive among its tasks (FinishedOutput.h: to resume after a crash).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ConvertJob.h"

struct SourceListOptions {
    std::string from;       // a list file of sources; "-" for standard input
    bool null = false;      // the list is NUL-separated rather than one per line
    std::string shard;      // "K/N": the K-th of N parts of the sorted list
    std::string tree;       // keep each source's folder below this root
    bool skipDone = false;  // skip sources whose output pair is finished
};

// Adds --from, --null, --shard, --tree and --skip-done to `command`.
void AddSourceListOptions(CLI::App* command, SourceListOptions& options);

// One source this run takes, with the folder its output pair goes to.
struct PlannedSource {
    std::string path;       // the data file, as path bytes
    std::string outputDir;  // the output folder, as path bytes
    int32_t sequence = 0;   // its number: its place in the list (the sorted list for a shard)
    // Why its output pair has no place (a --tree source that does not lie
    // below the root): the source fails alone, without being converted.
    // Empty for a source with an output folder.
    std::string refusal;
};

// The sources named on the command line followed by those of the list file,
// narrowed to the shard and given their output folders below `outputRoot`.
// False, with `error` set, when the options or the list cannot be used; a
// source that --tree cannot place is planned with its refusal.
bool PlanSources(const SourceListOptions& options, const std::vector<std::string>& arguments,
                 const std::string& outputRoot, std::vector<PlannedSource>& plan,
                 std::string& error);

// Reads a list file ("-": standard input) piece by piece and hands each entry
// to `onEntry` as it comes, empty ones too (so that their count is the line
// number), the last one also when no separator ends it. Memory holds one
// entry. False when the file cannot be read; the entries before the failure
// have been handed out.
bool ReadListEntries(const std::string& path, char separator,
                     const std::function<void(std::string_view entry)>& onEntry,
                     std::string& error);

// Positions of the plan grouped by output folder, the groups in the order of
// their first source, leaving out the positions marked in `leaveOut`.
std::vector<std::vector<size_t>> GroupByOutputFolder(const std::vector<PlannedSource>& plan,
                                                     const std::vector<bool>& leaveOut);

// Creates the folders of `dir` that lie below `root` (an existing folder) one
// by one. A folder that cannot be made is left to the conversion to report.
void MakeFoldersBelow(const std::string& root, const std::string& dir);

// Size of a file in bytes; 0 when it cannot be looked at.
uint64_t FileBytes(const std::string& path);
