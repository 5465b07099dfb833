// zovazivi pack -o OUT.zova [--header H.json] [--first N] JPEG...: writes a
// ZOVA pair (OUT.zova and OUT.zoi) whose frames carry the JPEGs in order.
//
// The header JSON names SourceFileHead fields ("textA", "imageWidth", "code1"
// as hex, ...). Optional "frame" gives values for every frame and "frames" a
// list of values per frame, in the order of the JPEGs; other values are zero.
// Without imageWidth/imageHeight the first JPEG's size is used.
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/Formats.h"
#include "components/ZovaWriter.h"
#include "engine/PathRules.h"
#include "engine/RecordFields.h"
#include "engine/TextEscape.h"
#include "tools/zovazivi/BoundedJson.h"
#include "tools/zovazivi/Commands.h"

namespace {

// Reads the whole file into `out`; an empty file gives an empty vector and true, which the caller
// rejects for JPEGs.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

// Width and height of a JPEG, when TurboJPEG can read its header.
bool JpegSize(const std::vector<unsigned char>& jpeg, int& width, int& height) {
    // A decompressor is made and destroyed for each call, and only the header is read, not the
    // image.
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr)
        return false;
    int subsampling = 0;
    int colorspace = 0;
    const bool ok =
        tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                            &height, &subsampling, &colorspace) == 0;
    tjDestroy(handle);
    return ok;
}

// The index goes beside the data file, its path built by giving the data path the .zoi extension.
std::string IndexPathOf(const std::string& dataPath) {
    return WithExtension(dataPath, ".zoi");
}

// Filled by CLI11 before the command's callback runs; `first` stays 0 when --first is not given.
struct PackOptions {
    std::string output;
    std::string header;
    int32_t first = 0;
    std::vector<std::string> jpegs;
};

// Reads the header JSON into a zeroed head, common frame values and a per-frame list, checks that
// the frame numbers fit, then feeds each JPEG to the writer, which is opened with the first one.
// Returns 0 when the pair is written, 1 on a file, JSON or writer failure, 2 when the frame
// numbers overflow.
int Pack(const PackOptions& options) {
    SourceFileHead head;
    // FieldsFromJson leaves bytes it is not told about as they are, so this zeroing is what gives
    // unnamed header and frame fields their zero.
    std::memset(&head, 0, sizeof head);
    SourceFrame common;
    std::memset(reinterpret_cast<unsigned char*>(&common), 0, sizeof common);
    Json perFrame = Json::array();
    bool sizeGiven = false;
    std::string error;

    if (!options.header.empty()) {
        std::vector<unsigned char> bytes;
        if (!ReadWholeFile(options.header, bytes, error)) {
            PrintEscapedLine(stderr, error);
            return 1;
        }
        Json json;
        if (!ParseBoundedJson(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), json,
                error)) {
            PrintEscapedLine(stderr, options.header + ": " + error);
            return 1;
        }
        if (!json.is_object()) {
            PrintEscapedLine(stderr, options.header + ": expected a JSON object");
            return 1;
        }
        // The head is read from a copy with "frame" and "frames" erased, since FieldsFromJson
        // fails on a name the head does not have.
        Json fields = json;
        if (json.contains("frame")) {
            fields.erase("frame");
            if (!FieldsFromJson(json["frame"], &common, SourceFrameFields(),
                                options.header + ": \"frame\"", error)) {
                PrintEscapedLine(stderr, error);
                return 1;
            }
        }
        if (json.contains("frames")) {
            fields.erase("frames");
            perFrame = json["frames"];
            // Fewer entries than JPEGs is allowed: with 3 JPEGs and 2 entries, the third frame
            // gets only the "frame" values.
            if (!perFrame.is_array() || perFrame.size() > options.jpegs.size()) {
                PrintEscapedLine(stderr, options.header +
                                             ": \"frames\": expected a list of at most " +
                                             std::to_string(options.jpegs.size()) + " objects");
                return 1;
            }
        }
        if (!FieldsFromJson(fields, &head, SourceHeadFields(), options.header, error)) {
            PrintEscapedLine(stderr, error);
            return 1;
        }
        // Naming either dimension turns off the size taken from the first JPEG for both; with only
        // imageWidth given, imageHeight stays 0.
        sizeGiven = fields.contains("imageWidth") || fields.contains("imageHeight");
    }

    // Computed in 64 bits so it cannot overflow: --first 2147483647 with one JPEG gives last
    // 2147483647, with two JPEGs 2147483648, which is refused.
    const int64_t last = int64_t{options.first} + static_cast<int64_t>(options.jpegs.size()) - 1;
    if (last > std::numeric_limits<int32_t>::max()) {
        std::fprintf(stderr, "--first %d: %zu frames run past the largest frame number\n",
                     options.first, options.jpegs.size());
        return 2;
    }

    ZovaWriter writer;
    std::vector<unsigned char> jpeg;
    for (size_t i = 0; i < options.jpegs.size(); ++i) {
        if (!ReadWholeFile(options.jpegs[i], jpeg, error)) {
            PrintEscapedLine(stderr, error);
            return 1;
        }
        // This check runs before the writer is opened for the first JPEG, so a bad first file
        // stops the command before the writer creates anything.
        if (jpeg.empty() || jpeg.size() > kZovaMaxJpegSize) {
            PrintEscapedLine(stderr, options.jpegs[i] + ": JPEG size expected 1.." +
                                         std::to_string(kZovaMaxJpegSize) + " bytes, found " +
                                         std::to_string(jpeg.size()));
            return 1;
        }
        if (i == 0) {
            int width = 0;
            int height = 0;
            // When no size is named, a header TurboJPEG cannot read or a dimension above 32767
            // leaves both sizes at 0 rather than storing a truncated value.
            if (!sizeGiven && JpegSize(jpeg, width, height) && width <= INT16_MAX &&
                height <= INT16_MAX) {
                head.imageWidth = static_cast<int16_t>(width);
                head.imageHeight = static_cast<int16_t>(height);
            }
            // Opening waits for the first JPEG so that the head it writes already holds the size;
            // the writer gets the first and last frame numbers up front.
            if (!writer.Open(options.output, IndexPathOf(options.output), head, options.first,
                             static_cast<int32_t>(last))) {
                PrintEscapedLine(stderr, writer.Error());
                return 1;
            }
        }
        // Each frame starts from the common values, and its "frames" entry overrides only the
        // fields it names.
        SourceFrame values = common;
        if (i < perFrame.size() &&
            !FieldsFromJson(perFrame[i], &values, SourceFrameFields(),
                            options.header + ": \"frames\"[" + std::to_string(i) + "]", error)) {
            PrintEscapedLine(stderr, error);
            return 1;
        }
        // first + i cannot overflow here, because `last` was checked against the int32 maximum.
        if (!writer.AddFrame(options.first + static_cast<int32_t>(i), values, jpeg.data(),
                             static_cast<uint32_t>(jpeg.size()))) {
            PrintEscapedLine(stderr, writer.Error());
            return 1;
        }
    }
    if (!writer.Close()) {
        PrintEscapedLine(stderr, writer.Error());
        return 1;
    }
    PrintEscapedLine(stdout, options.output + ": " + std::to_string(options.jpegs.size()) +
                                 " frames, " + std::to_string(options.first) + ".." +
                                 std::to_string(last));
    return 0;
}

}  // namespace

// The options live in a shared_ptr held by the callback, so they outlive this function until CLI11
// parses and runs the command; `exitCode` must outlive the parse too.
void AddPackCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand("pack", "Write a ZOVA pair whose frames carry JPEG files");
    auto options = std::make_shared<PackOptions>();
    command
        ->add_option("-o,--output", options->output, "The data file OUT.zova (OUT.zoi beside it)")
        ->required();
    command->add_option("--header", options->header, "JSON with header fields and frame values")
        ->check(CLI::ExistingFile);
    command->add_option("--first", options->first, "Number of the first frame (default 0)");
    command->add_option("JPEG", options->jpegs, "The frames' JPEG files, in order")
        ->required()
        ->check(CLI::ExistingFile);
    command->callback([options, &exitCode] { exitCode = Pack(*options); });
}
