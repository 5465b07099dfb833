// zovazivi report [--sources LIST] [--json] RESULTS.jsonl...: one summary of
// the JSON lines that `convert --json` printed, over every task of a job and
// every re-submission. Files are read in the order given and lines in file
// order; where a source has several lines the last one counts. Exit status as
// convert's: 0 everything converted, 1 a source failed or was not reached,
// 3 everything converted but frames were lost or need a look.
//
// The files are read line by line, and each source keeps one small record
// (SourceTable) of what the report prints: memory grows with the sources,
// not with the lines. A line that is no convert result is counted and named
// on stderr; a total that would pass 2^64 - 1 stays there, and the report
// says so.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ConvertJob.h"
#include "engine/TextEscape.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/JsonPath.h"
#include "tools/zovazivi/ResultLine.h"
#include "tools/zovazivi/SourceList.h"
#include "tools/zovazivi/SourceTable.h"

namespace {

using Json = nlohmann::json;

struct ReportOptions {
    std::vector<std::string> results;
    std::string sources;
    bool null = false;
    bool json = false;
};

// The texts that nearly every line carries, kept in a record by number.
constexpr uint8_t kOtherText = 0xFF;  // a text of its own, kept beside the record

const std::vector<std::string>& CommonTexts() {
    static const std::vector<std::string> texts = {
        "",
        "skipped",
        "cancelled",
        StatusText(STATUS_DONE),
        StatusText(STATUS_SOURCE_READ_FAILED),
        StatusText(STATUS_OUTPUT_CREATE_FAILED),
        StatusText(STATUS_SET_HEAD_FAILED),
        StatusText(STATUS_WRITE_FAILED),
    };
    return texts;
}

// Where the lines come from: lines are numbered over all files from 1.
class LineNumbers {
  public:
    // The file whose lines follow, from the number after `last`.
    void StartFile(const std::string& name, uint64_t last) { files_.push_back({last + 1, name}); }
    // "FILE:LINE" of line `at`.
    std::string Where(uint64_t at) const {
        auto it = std::upper_bound(files_.begin(), files_.end(), at,
                                   [](uint64_t n, const File& f) { return n < f.first; });
        if (it == files_.begin())
            return "?";
        --it;
        return it->name + ":" + std::to_string(at - it->first + 1);
    }

  private:
    struct File {
        uint64_t first;
        std::string name;
    };
    std::vector<File> files_;
};

// The latest line of every source, with what a record keeps beside it.
class Outcomes {
  public:
    SourceTable table;

    // Takes `line`, line number `at`, as the latest of its source.
    void Take(ResultLine& line, uint64_t at) {
        bool added = false;
        const size_t number = table.FindOrAdd(line.source, added);
        SourceRecord& record = table[number];
        record.onlyListed = 0;
        std::array<uint64_t, FrameCounters::kCount> frames{};
        for (size_t c = 0; c < FrameCounters::kCount; ++c)
            frames[c] = line.counts[c];

        // A failed or cancelled conversion leaves the earlier pair as it
        // was, so only a finished one replaces what a skip stands for.
        if (!line.skipped && line.status == STATUS_DONE) {
            SetFrames(record, frames, at);
            record.converted = 1;
            convertedAside_.erase(number);
        } else if (line.skipped) {
            const auto aside = convertedAside_.find(number);
            if (aside != convertedAside_.end()) {
                SetFrames(record, aside->second.frames, aside->second.at);
                convertedAside_.erase(aside);
            } else if (!record.converted) {
                SetFrames(record, frames, at);
            }
            // Otherwise the record holds the conversion's frames already.
        } else {
            if (record.converted && !convertedAside_.contains(number))
                convertedAside_[number] = {record.frames, record.framesAt};
            SetFrames(record, frames, at);
        }
        record.skipped = line.skipped ? 1 : 0;
        record.status = line.status;
        record.bytesIn = line.counts[kBytesIn];
        record.bytesOut = line.counts[kBytesOut];
        record.lineAt = at;
        SetText(number, std::move(line.text));
    }

    const std::string& Text(size_t number) const {
        const uint8_t text = table[number].text;
        return text == kOtherText ? otherTexts_.at(number) : CommonTexts()[text];
    }

  private:
    struct Frames {
        std::array<uint64_t, FrameCounters::kCount> frames;
        uint64_t at;
    };

    static void SetFrames(SourceRecord& record,
                          const std::array<uint64_t, FrameCounters::kCount>& frames, uint64_t at) {
        record.frames = frames;
        record.framesAt = at;
    }

    void SetText(size_t number, std::string text) {
        SourceRecord& record = table[number];
        const std::vector<std::string>& common = CommonTexts();
        const auto it = std::find(common.begin(), common.end(), text);
        if (it != common.end()) {
            if (record.text == kOtherText)
                otherTexts_.erase(number);
            record.text = static_cast<uint8_t>(it - common.begin());
        } else {
            record.text = kOtherText;
            otherTexts_[number] = std::move(text);
        }
    }

    // The frames of the latest conversion of a source whose latest line
    // failed or was cancelled: they count again when a later line skips it.
    std::unordered_map<size_t, Frames> convertedAside_;
    std::unordered_map<size_t, std::string> otherTexts_;
};

struct Summary {
    uint64_t converted = 0, skipped = 0, failed = 0;
    FrameCounters frames;                          // the totals of the frame counts
    std::array<uint64_t, kResultCounts> totals{};  // of the bytes (kBytesIn, kBytesOut)
    std::array<uint64_t, kResultCounts> fullAt{};  // the line that took a total past 2^64 - 1
    std::map<std::string, uint64_t> statuses;      // "1003 完成" -> files
    std::vector<size_t> failures;                  // records
    std::vector<size_t> missing;                   // records of listed sources that no line names
    uint64_t sources = 0;                          // with a line, on the list when there is one
    uint64_t unreadableLines = 0;
    uint64_t unlisted = 0;  // sources with lines that the list does not name
    std::vector<std::string> unreadableFiles;
};

// The first line that took one of `stayed` (a bit per count) past the
// largest value is kept.
void NoteFull(Summary& s, unsigned stayed, uint64_t at) {
    for (size_t c = 0; c < FrameCounters::kCount; ++c) {
        if ((stayed >> c & 1u) != 0 && s.fullAt[c] == 0)
            s.fullAt[c] = at;
    }
}

// Adds `value` to the bytes total `count`; a total that would pass the
// largest value stays there, and the first line that took it there is kept.
void Add(Summary& s, size_t count, uint64_t value, uint64_t at) {
    if (AddSaturating(s.totals[count], value) && s.fullAt[count] == 0)
        s.fullAt[count] = at;
}

std::vector<std::string> FullTotals(const Summary& s) {
    std::vector<std::string> names;
    for (size_t c = 0; c < kResultCounts; ++c) {
        if (s.fullAt[c] != 0)
            names.push_back(ResultCountName(c));
    }
    return names;
}

int ExitStatus(const Summary& s) {
    if (s.failed > 0 || !s.missing.empty() || !s.unreadableFiles.empty())
        return 1;
    if (s.frames.NeedALook())
        return 3;
    return 0;
}

// The text form: names and texts escaped, so that each stays on its line.
void PrintText(const Summary& s, const Outcomes& outcomes) {
    const auto u = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    std::printf("sources: %llu; converted %llu, skipped %llu, failed %llu, not reached %zu\n",
                u(s.sources + s.missing.size()), u(s.converted), u(s.skipped), u(s.failed),
                s.missing.size());
    std::printf(
        "frames: saved %llu, skipped %llu, unreadable %llu, kept at full size %llu, damaged "
        "%llu\n",
        u(s.frames.saved), u(s.frames.skipped), u(s.frames.unreadable), u(s.frames.fullSize),
        u(s.frames.damaged));
    std::printf("bytes: in %llu, out %llu\n", u(s.totals[kBytesIn]), u(s.totals[kBytesOut]));
    const std::vector<std::string> full = FullTotals(s);
    if (!full.empty()) {
        std::string names;
        for (const std::string& name : full)
            names += (names.empty() ? "" : ", ") + name;
        std::printf("totals that stay at %llu, the largest they can show: %s\n",
                    u(std::numeric_limits<uint64_t>::max()), names.c_str());
    }
    std::printf("status:");
    for (const auto& [status, files] : s.statuses)
        std::printf(" %s %llu;", EscapedText(status).c_str(), u(files));
    std::printf("\n");
    if (!s.failures.empty()) {
        std::printf("failed:\n");
        for (const size_t number : s.failures) {
            std::printf("  %s\t%s\n", EscapedText(SourceTable::Key(outcomes.table[number])).c_str(),
                        EscapedText(outcomes.Text(number)).c_str());
        }
    }
    if (!s.missing.empty()) {
        std::printf("not reached:\n");
        for (const size_t number : s.missing)
            std::printf("  %s\n", EscapedText(SourceTable::Key(outcomes.table[number])).c_str());
    }
    if (s.unlisted > 0)
        std::printf("sources left out, not on the list: %llu\n", u(s.unlisted));
    if (s.unreadableLines > 0)
        std::printf("lines that are no result: %llu\n", u(s.unreadableLines));
    for (const std::string& file : s.unreadableFiles)
        std::printf("unreadable results file: %s\n", EscapedText(file).c_str());
}

void PrintJson(const Summary& s, const Outcomes& outcomes, int exitStatus) {
    Json failures = Json::array();
    for (const size_t number : s.failures) {
        // Named as convert names a source.
        Json failure = {{"status", outcomes.table[number].status}, {"text", outcomes.Text(number)}};
        PutPath(failure, "source", SourceTable::Key(outcomes.table[number]));
        failures.push_back(std::move(failure));
    }
    Json missing = Json::array();
    for (const size_t number : s.missing) {
        Json entry = Json::object();
        PutPath(entry, "source", SourceTable::Key(outcomes.table[number]));
        missing.push_back(std::move(entry));
    }
    Json doc = {
        {"sources", s.sources + s.missing.size()},
        {"converted", s.converted},
        {"skipped", s.skipped},
        {"failed", s.failed},
        {"not_reached", s.missing.size()},
        {"statuses", s.statuses},
        {"failures", failures},
        {"missing", missing},
        {"unlisted", s.unlisted},
        {"unreadable_lines", s.unreadableLines},
        {"unreadable_files", s.unreadableFiles},
        {"complete", exitStatus != 1},
        {"exit_status", exitStatus},
    };
    const std::array<uint64_t, FrameCounters::kCount> frames = s.frames.Values();
    for (size_t c = 0; c < kResultCounts; ++c)
        doc[ResultCountName(c)] = c < FrameCounters::kCount ? frames[c] : s.totals[c];
    const std::vector<std::string> full = FullTotals(s);
    if (!full.empty())
        doc["saturated"] = full;
    std::printf("%s\n", doc.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

int RunReport(const ReportOptions& options) {
    Summary s;
    Outcomes outcomes;
    LineNumbers lines;
    uint64_t at = 0;
    ResultLine line;
    std::string why;
    for (const std::string& file : options.results) {
        lines.StartFile(file, at);
        std::string error;
        // A task killed while it wrote leaves at most a cut last line.
        const bool read = ReadListEntries(
            file, '\n',
            [&](std::string_view entry) {
                ++at;
                if (entry.empty())
                    return;
                if (!ParseResultLine(entry, line, why)) {
                    ++s.unreadableLines;
                    PrintEscapedLine(stderr, "zovazivi report: " + lines.Where(at) +
                                                 ": no convert result: " + why);
                } else if (line.source.size() > SourceTable::kMaxKey) {
                    ++s.unreadableLines;
                    PrintEscapedLine(stderr, "zovazivi report: " + lines.Where(at) +
                                                 ": no convert result: its source is too long");
                } else {
                    outcomes.Take(line, at);
                }
            },
            error);
        if (!read) {
            PrintEscapedLine(stderr, "zovazivi report: " + error);
            s.unreadableFiles.push_back(file);
        }
    }

    // The list, when given, is the archive: its sources that no line names are
    // missing, and lines of sources not on it (removed from the archive since
    // an earlier run, say) are left out.
    const bool listGiven = !options.sources.empty();
    if (listGiven) {
        std::string error;
        bool tooLong = false;
        const bool read = ReadListEntries(
            options.sources, options.null ? '\0' : '\n',
            [&](std::string_view path) {
                if (path.empty())
                    return;
                if (path.size() > SourceTable::kMaxKey) {
                    tooLong = true;
                    return;
                }
                bool added = false;
                SourceRecord& record = outcomes.table[outcomes.table.FindOrAdd(path, added)];
                record.listed = 1;
                if (added)
                    record.onlyListed = 1;
            },
            error);
        if (!read || tooLong) {
            PrintEscapedLine(stderr, "zovazivi report: --sources " +
                                         (read ? options.sources + ": a path is too long" : error));
            return 2;
        }
    }

    for (size_t number = 0; number < outcomes.table.size(); ++number) {
        const SourceRecord& record = outcomes.table[number];
        if (record.onlyListed) {
            s.missing.push_back(number);
            continue;
        }
        if (listGiven && !record.listed) {
            ++s.unlisted;
            continue;
        }
        ++s.sources;
        const int64_t status = record.status;
        const bool skipped = record.skipped;
        const std::string label = skipped ? std::string("skipped")
                                  : status == 0
                                      ? std::string("cancelled")
                                      : std::to_string(status) + " " + outcomes.Text(number);
        ++s.statuses[label];
        if (skipped) {
            ++s.skipped;
        } else if (status == STATUS_DONE) {
            ++s.converted;
        } else {
            ++s.failed;
            s.failures.push_back(number);
        }
        if (skipped || status == STATUS_DONE) {
            Add(s, kBytesIn, record.bytesIn, record.lineAt);
            Add(s, kBytesOut, record.bytesOut, record.lineAt);
        }
        NoteFull(s, s.frames.Add(FrameCounters::Of(record.frames)), record.framesAt);
    }

    for (size_t c = 0; c < kResultCounts; ++c) {
        if (s.fullAt[c] != 0)
            PrintEscapedLine(stderr, "zovazivi report: " + lines.Where(s.fullAt[c]) +
                                         ": the total of " + ResultCountName(c) + " would pass " +
                                         std::to_string(std::numeric_limits<uint64_t>::max()) +
                                         "; it stays there");
    }
    if (s.unreadableLines > 0)
        std::fprintf(stderr, "zovazivi report: %llu lines are no convert result\n",
                     static_cast<unsigned long long>(s.unreadableLines));

    const int exitStatus = ExitStatus(s);
    if (options.json)
        PrintJson(s, outcomes, exitStatus);
    else
        PrintText(s, outcomes);
    std::fflush(stdout);
    return exitStatus;
}

}  // namespace

void AddReportCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<ReportOptions>();
    auto* command = app.add_subcommand(
        "report", "Merge the JSON lines of convert --json runs into one summary");
    command->add_option("--sources", options->sources,
                        "The list of every source ('-': stdin); names those no run reached");
    command->add_flag("--null", options->null, "The --sources list is NUL-separated");
    command->add_flag("--json", options->json, "Print one JSON document");
    command->add_option("results", options->results, "JSON lines of convert --json")->required();
    command->callback([options, &exitCode] { exitCode = RunReport(*options); });
}
