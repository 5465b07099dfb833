// Input for bench/cli-scale.sh: a ZOVA source of many small frames, and a
// results file of many lines as `convert --json` prints them.
//
//   cli_scale_input --source=PATH.zova --frames=N
//   cli_scale_input --results=PATH --lines=N [--sources=D]
//
// The frames carry a fake 40-byte JPEG each (nothing decodes them); the
// lines name D sources in turn (default: one per line), most of them
// converted, every 20th skipped and every 50th failed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "components/Records.h"
#include "components/ZovaWriter.h"
#include "engine/ConvertJob.h"
#include "support/SampleRecords.h"

namespace {

// Matches only the exact form name=value: for "--sources=5", the name "--source" fails because the
// character after it is 's', not '=', so the later "--sources" test takes it. The value is
// everything after '=' and may be empty.
bool Option(const char* arg, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    value = arg + n + 1;
    return true;
}

// Writes `frames` frames numbered 0 to frames-1. The index path is the source path with its last
// extension replaced: "x/run.zova" becomes "x/run.zoi". A path without a dot gets ".zoi" appended.
int WriteSource(const std::string& path, long frames) {
    SourceFileHead head{};
    std::strcpy(head.textA, "cli scale bench");
    head.imageWidth = 64;
    head.imageHeight = 40;
    std::string index = path.substr(0, path.rfind('.')) + ".zoi";
    ZovaWriter writer;
    if (!writer.Open(path, index, head, 0, static_cast<int32_t>(frames - 1))) {
        std::fprintf(stderr, "%s\n", writer.Error().c_str());
        return 1;
    }
    // One fake JPEG and one zeroed record serve every frame. Only intA and realP change per frame;
    // frame 12, for example, gets realP 1.5.
    const Bytes jpeg = FakeJpeg(40, 1);
    SourceFrame values;
    std::memset(reinterpret_cast<unsigned char*>(&values), 0, sizeof values);
    std::strcpy(values.texts.textA, "frame");
    for (long n = 0; n < frames; ++n) {
        values.ints.intA = static_cast<int32_t>(n);
        values.reals.realP = static_cast<double>(n) / 8;
        if (!writer.AddFrame(static_cast<int32_t>(n), values, jpeg.data(),
                             static_cast<uint32_t>(jpeg.size()))) {
            std::fprintf(stderr, "%s\n", writer.Error().c_str());
            return 1;
        }
    }
    if (!writer.Close()) {
        std::fprintf(stderr, "%s\n", writer.Error().c_str());
        return 1;
    }
    return 0;
}

// Line i names source i % sources. The folder number is that source modulo 1000, so source 12345
// becomes "/archive/d0345/track-0012345".
int WriteResults(const std::string& path, long lines, long sources) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::perror(path.c_str());
        return 1;
    }
    for (long i = 0; i < lines; ++i) {
        const long source = i % sources;
        char name[64];
        std::snprintf(name, sizeof name, "/archive/d%04ld/track-%07ld", source % 1000, source);
        const bool skipped = i % 20 == 7;
        const int64_t status = i % 50 == 3 ? STATUS_SOURCE_READ_FAILED : STATUS_DONE;
        const bool done = status == STATUS_DONE;
        nlohmann::json line = {
            {"sequence", i},
            {"source", std::string(name) + ".zova"},
            {"index", std::string(name) + ".zoi"},
            {"width", 1920},
            {"height", 1080},
            {"size", "1920 X 1080"},
            {"status", status},
            {"text", skipped ? "skipped" : StatusText(status)},
            {"outputs", done ? nlohmann::json{std::string("/out") + name + ".zivi",
                                              std::string("/out") + name + ".dex"}
                             : nlohmann::json::array()},
            {"frames_saved", skipped || !done ? 0 : 120},
            {"frames_skipped", 3},
            {"frames_unreadable", 0},
            {"frames_full_size", 0},
            {"frames_damaged", 0},
            {"bytes_in", 52000000 + i},
            {"bytes_out", done ? 51000000 : 0},
        };
        if (skipped)
            line["skipped"] = "the output pair is complete";
        std::fprintf(out, "%s\n", line.dump().c_str());
    }
    // The close result sets the exit status, so a write error that only shows when the buffer is
    // flushed still fails the run.
    return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

// Either output, both, or neither may be asked for; with neither, nothing is written and the exit
// status is 0.
int main(int argc, char** argv) {
    std::string source, results, frames = "1000000", lines = "1000000", sources;
    for (int i = 1; i < argc; ++i) {
        if (!Option(argv[i], "--source", source) && !Option(argv[i], "--frames", frames) &&
            !Option(argv[i], "--results", results) && !Option(argv[i], "--lines", lines) &&
            !Option(argv[i], "--sources", sources)) {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const long lineCount = std::atol(lines.c_str());
    if (!source.empty() && WriteSource(source, std::atol(frames.c_str())) != 0)
        return 1;
    // Without --sources, each line names its own source. A given --sources that parses to 0 or
    // less is raised to 1, so the modulo in WriteResults never divides by zero.
    if (!results.empty() &&
        WriteResults(results, lineCount,
                     sources.empty() ? lineCount : std::max(1L, std::atol(sources.c_str()))) != 0)
        return 1;
    return 0;
}
