// zovazivi sample: writes the demo set of ZOVA sources into a folder.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "engine/TextEscape.h"
#include "tools/samples/SampleSources.h"
#include "tools/zovazivi/Commands.h"

namespace {

// Makes the folder and any missing parents, then writes the demo sources one by one; the first
// failure returns 1 and leaves the sources already written in place.
int RunSample(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(folder), error);
    if (error) {
        PrintEscapedLine(stderr,
                         "zovazivi sample: cannot create " + folder + ": " + error.message());
        return 1;
    }
    for (const SampleSource& source : DemoSources()) {
        std::string message;
        // A negative frame count means the write failed and `message` says why.
        const int64_t frames = WriteSampleSource(folder, source, message);
        if (frames < 0) {
            PrintEscapedLine(stderr, "zovazivi sample: " + message);
            return 1;
        }
        // One tab-separated line per source: its path, its size, colour or gray, and how many
        // frames were written over its first-to-last frame range.
        std::printf("%s/%s.zova\t%d X %d %s\tframes %lld of %d..%d\n", EscapedText(folder).c_str(),
                    EscapedText(source.name).c_str(), source.width, source.height,
                    source.colour ? "colour" : "gray", static_cast<long long>(frames),
                    source.firstFrame, source.lastFrame);
    }
    return 0;
}

}  // namespace

void AddSampleCommand(CLI::App& app, int& exitCode) {
    // Shared so the string outlives this function: the option fills it during parsing, and the
    // callback reads it afterwards.
    auto folder = std::make_shared<std::string>();
    auto* command = app.add_subcommand("sample", "Write a small demo set of ZOVA sources");
    command->add_option("-o,--output", *folder, "Folder for the sources (created if missing)")
        ->required();
    command->callback([folder, &exitCode] { exitCode = RunSample(*folder); });
}
