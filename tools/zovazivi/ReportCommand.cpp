// zovazivi report [--sources LIST] [--json] RESULTS.jsonl...: one summary of
// the JSON lines that `convert --json` printed, over every task of a job and
// every re-submission. Files are read in the order given and lines in file
// order; where a source has several lines the last one counts. Exit status as
// convert's: 0 everything converted, 1 a source failed or was not reached,
// 3 everything converted but frames were lost or need a look.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/ConvertJob.h"
#include "engine/PathText.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/JsonPath.h"
#include "tools/zovazivi/SourceList.h"

namespace {

using Json = nlohmann::json;

struct ReportOptions {
    std::vector<std::string> results;
    std::string sources;
    bool null = false;
    bool json = false;
};

// The last line of one source.
struct Outcome {
    Json line;
    size_t order = 0;  // when the source was first met, for a stable listing
    // The frames of the latest line that converted the source. A later line
    // that skipped it kept that conversion's output, so its frames still count.
    Json converted;
};

// The exact path bytes of a line's source: `source_hex` where the path is not
// valid UTF-8, otherwise `source`.
std::optional<std::string> SourceKey(const Json& line) {
    if (!line.is_object())
        return std::nullopt;
    const auto hex = line.find("source_hex");
    if (hex != line.end() && hex->is_string())
        return BytesFromHex(hex->get<std::string>());
    const auto source = line.find("source");
    if (source != line.end() && source->is_string())
        return source->get<std::string>();
    return std::nullopt;
}

uint64_t Count(const Json& line, const char* field) {
    const auto it = line.find(field);
    return it != line.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

int64_t Status(const Json& line) {
    const auto it = line.find("status");
    return it != line.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string Text(const Json& line, const char* field) {
    const auto it = line.find(field);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Dump(const Json& j, int indent = -1) {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

struct Summary {
    uint64_t converted = 0, skipped = 0, failed = 0;
    uint64_t framesSaved = 0, framesSkipped = 0, framesUnreadable = 0, framesFullSize = 0,
             framesDamaged = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    std::map<std::string, uint64_t> statuses;  // "1003 完成" -> files
    std::vector<const Json*> failures;
    std::vector<std::string> missing;  // listed sources that no line names
    uint64_t unreadableLines = 0;
    uint64_t unlisted = 0;  // sources with lines that the list does not name
    std::vector<std::string> unreadableFiles;
};

int ExitStatus(const Summary& s) {
    if (s.failed > 0 || !s.missing.empty() || !s.unreadableFiles.empty())
        return 1;
    if (s.framesUnreadable > 0 || s.framesFullSize > 0 || s.framesDamaged > 0)
        return 3;
    return 0;
}

void PrintText(const Summary& s, size_t sources) {
    std::printf("sources: %zu; converted %llu, skipped %llu, failed %llu, not reached %zu\n",
                sources + s.missing.size(), static_cast<unsigned long long>(s.converted),
                static_cast<unsigned long long>(s.skipped),
                static_cast<unsigned long long>(s.failed), s.missing.size());
    std::printf(
        "frames: saved %llu, skipped %llu, unreadable %llu, kept at full size %llu, damaged "
        "%llu\n",
        static_cast<unsigned long long>(s.framesSaved),
        static_cast<unsigned long long>(s.framesSkipped),
        static_cast<unsigned long long>(s.framesUnreadable),
        static_cast<unsigned long long>(s.framesFullSize),
        static_cast<unsigned long long>(s.framesDamaged));
    std::printf("bytes: in %llu, out %llu\n", static_cast<unsigned long long>(s.bytesIn),
                static_cast<unsigned long long>(s.bytesOut));
    std::printf("status:");
    for (const auto& [status, files] : s.statuses)
        std::printf(" %s %llu;", status.c_str(), static_cast<unsigned long long>(files));
    std::printf("\n");
    if (!s.failures.empty()) {
        std::printf("failed:\n");
        for (const Json* line : s.failures) {
            const auto key = SourceKey(*line);
            std::printf("  %s\t%s\n", key ? key->c_str() : "", Text(*line, "text").c_str());
        }
    }
    if (!s.missing.empty()) {
        std::printf("not reached:\n");
        for (const std::string& path : s.missing)
            std::printf("  %s\n", path.c_str());
    }
    if (s.unlisted > 0)
        std::printf("sources left out, not on the list: %llu\n",
                    static_cast<unsigned long long>(s.unlisted));
    if (s.unreadableLines > 0)
        std::printf("lines that are no result: %llu\n",
                    static_cast<unsigned long long>(s.unreadableLines));
    for (const std::string& file : s.unreadableFiles)
        std::printf("unreadable results file: %s\n", file.c_str());
}

void PrintJson(const Summary& s, size_t sources, int exitStatus) {
    Json failures = Json::array();
    for (const Json* line : s.failures) {
        // A line may name its source by the hex bytes alone.
        Json failure = {{"source", Text(*line, "source")},
                        {"status", Status(*line)},
                        {"text", Text(*line, "text")}};
        if (line->contains("source_hex"))
            failure["source_hex"] = line->at("source_hex");
        failures.push_back(std::move(failure));
    }
    Json missing = Json::array();
    for (const std::string& path : s.missing) {
        // Named as convert names a source.
        Json entry = Json::object();
        PutPath(entry, "source", path);
        missing.push_back(std::move(entry));
    }
    const Json doc = {
        {"sources", sources + s.missing.size()},
        {"converted", s.converted},
        {"skipped", s.skipped},
        {"failed", s.failed},
        {"not_reached", s.missing.size()},
        {"frames_saved", s.framesSaved},
        {"frames_skipped", s.framesSkipped},
        {"frames_unreadable", s.framesUnreadable},
        {"frames_full_size", s.framesFullSize},
        {"frames_damaged", s.framesDamaged},
        {"bytes_in", s.bytesIn},
        {"bytes_out", s.bytesOut},
        {"statuses", s.statuses},
        {"failures", failures},
        {"missing", missing},
        {"unlisted", s.unlisted},
        {"unreadable_lines", s.unreadableLines},
        {"unreadable_files", s.unreadableFiles},
        {"complete", exitStatus != 1},
        {"exit_status", exitStatus},
    };
    std::printf("%s\n", Dump(doc, 2).c_str());
}

int RunReport(const ReportOptions& options) {
    Summary s;
    std::map<std::string, Outcome> outcomes;
    for (const std::string& file : options.results) {
        std::string text, error;
        if (!ReadListFile(file, text, error)) {
            std::fprintf(stderr, "zovazivi report: %s\n", error.c_str());
            s.unreadableFiles.push_back(file);
            continue;
        }
        // A task killed while it wrote leaves at most a cut last line.
        for (const std::string& entry : SplitList(text, '\n')) {
            const Json line = Json::parse(entry, nullptr, false);
            const std::optional<std::string> key = SourceKey(line);
            if (!key) {
                ++s.unreadableLines;
                continue;
            }
            Outcome& outcome = outcomes[*key];
            if (outcome.line.is_null())
                outcome.order = outcomes.size();
            outcome.line = line;
            // A failed or cancelled conversion leaves the earlier pair as it
            // was, so only a finished one replaces what a skip stands for.
            if (!line.contains("skipped") && Status(line) == STATUS_DONE)
                outcome.converted = line;
        }
    }

    // The list, when given, is the archive: its sources that no line names are
    // missing, and lines of sources not on it (removed from the archive since
    // an earlier run, say) are left out.
    if (!options.sources.empty()) {
        std::string text, error;
        if (!ReadListFile(options.sources, text, error)) {
            std::fprintf(stderr, "zovazivi report: --sources %s\n", error.c_str());
            return 2;
        }
        std::set<std::string> listed;
        for (std::string& path : SplitList(text, options.null ? '\0' : '\n')) {
            if (!listed.insert(path).second)
                continue;
            if (!outcomes.contains(path))
                s.missing.push_back(std::move(path));
        }
        std::erase_if(outcomes, [&](const auto& entry) {
            const bool unlisted = !listed.contains(entry.first);
            s.unlisted += unlisted ? 1 : 0;
            return unlisted;
        });
    }

    std::vector<const Outcome*> ordered;
    for (const auto& [key, outcome] : outcomes)
        ordered.push_back(&outcome);
    std::sort(ordered.begin(), ordered.end(),
              [](const Outcome* a, const Outcome* b) { return a->order < b->order; });
    for (const Outcome* outcome : ordered) {
        const Json& line = outcome->line;
        const int64_t status = Status(line);
        const bool skipped = line.contains("skipped");
        const Json& frames = skipped && outcome->converted.is_object() ? outcome->converted : line;
        std::string label = skipped       ? std::string("skipped")
                            : status == 0 ? std::string("cancelled")
                                          : std::to_string(status) + " " + Text(line, "text");
        ++s.statuses[label];
        if (skipped) {
            ++s.skipped;
        } else if (status == STATUS_DONE) {
            ++s.converted;
        } else {
            ++s.failed;
            s.failures.push_back(&line);
        }
        if (skipped || status == STATUS_DONE) {
            s.bytesIn += Count(line, "bytes_in");
            s.bytesOut += Count(line, "bytes_out");
        }
        s.framesSaved += Count(frames, "frames_saved");
        s.framesSkipped += Count(frames, "frames_skipped");
        s.framesUnreadable += Count(frames, "frames_unreadable");
        s.framesFullSize += Count(frames, "frames_full_size");
        s.framesDamaged += Count(frames, "frames_damaged");
    }

    if (s.unreadableLines > 0)
        std::fprintf(stderr, "zovazivi report: %llu lines are no convert result\n",
                     static_cast<unsigned long long>(s.unreadableLines));

    const int exitStatus = ExitStatus(s);
    if (options.json)
        PrintJson(s, outcomes.size(), exitStatus);
    else
        PrintText(s, outcomes.size());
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
