// zovazivi info [--json] FILE: checks a ZOVA or ZIVI pair completely and
// shows its header and every frame. Exit 0 intact, 1 damaged or unreadable.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "components/FileIO.h"
#include "components/ZiviFile.h"
#include "components/ZovaFile.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/RecordFields.h"

namespace {

enum class Format { Zova, Zivi, Unknown };

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return path.substr(dot);
}

std::string WithExtension(const std::string& path, const std::string& extension) {
    const std::string current = Extension(path);
    return path.substr(0, path.size() - current.size()) + extension;
}

// By the extension; otherwise by the first bytes of the file.
Format DetectFormat(const std::string& path) {
    const std::string ext = Extension(path);
    if (ext == ".zova" || ext == ".zoi")
        return Format::Zova;
    if (ext == ".zivi" || ext == ".dex")
        return Format::Zivi;
    fileio::ReadFile file;
    std::string error;
    unsigned char magic[4];
    if (!file.Open(path, error) || !file.ReadAt(0, magic, 4, error))
        return Format::Unknown;
    if (std::memcmp(magic, "ZOVA", 4) == 0)
        return Format::Zova;
    if (std::memcmp(magic, "zivi", 4) == 0)
        return Format::Zivi;
    return Format::Unknown;
}

std::string FieldLine(const void* record, std::span<const FieldDesc> fields) {
    std::string line;
    for (const FieldDesc& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        line += FieldText(record, f);
    }
    return line;
}

void PrintHeadText(const void* record, std::span<const FieldDesc> fields) {
    for (const FieldDesc& f : fields)
        std::printf("  %-11s %s\n", f.name, FieldText(record, f).c_str());
}

// Ends a check: the JSON document or "intact" on stdout, what was damaged on
// stderr. Returns the exit code.
int Report(bool asJson, Json& doc, bool intact, const std::string& error) {
    if (asJson) {
        doc["intact"] = intact;
        if (!intact)
            doc["error"] = error;
        std::printf("%s\n", DumpJson(doc, 2).c_str());
    } else if (intact) {
        std::printf("intact\n");
    }
    std::fflush(stdout);
    if (!intact)
        std::fprintf(stderr, "damaged: %s\n", error.c_str());
    return intact ? 0 : 1;
}

int InfoZova(const std::string& dataPath, bool asJson) {
    const std::string indexPath = WithExtension(dataPath, ".zoi");
    Json doc = {{"format", "ZOVA"}, {"data", dataPath}, {"index", indexPath}};
    Json frames = Json::array();
    auto onHead = [&](const ZovaPairInfo& info) {
        if (asJson) {
            doc["header"] = FieldsToJson(&info.head, SourceHeadFields());
            doc["firstFrame"] = info.range.firstFrame;
            doc["lastFrame"] = info.range.lastFrame;
            doc["frameCount"] = info.frameCount;
            doc["dataSize"] = info.dataSize;
            return;
        }
        std::printf("ZOVA data %s\n     index %s\n", dataPath.c_str(), indexPath.c_str());
        std::printf("header (version %u):\n", info.head.version);
        PrintHeadText(&info.head, SourceHeadFields());
        std::printf("frames %d..%d: %u present, data file %llu bytes\n", info.range.firstFrame,
                    info.range.lastFrame, info.frameCount,
                    static_cast<unsigned long long>(info.dataSize));
    };
    Json unreadable = Json::array();
    auto onFrame = [&](const ZovaFrameInfo& f) {
        if (f.error != nullptr) {
            // A frame that conversion counts as unreadable: named, and the
            // check goes on with the next block.
            unreadable.push_back(f.frameNumber);
            if (asJson) {
                frames.push_back({{"frame", f.frameNumber},
                                  {"offset", f.blockOffset},
                                  {"blockLength", f.blockLength},
                                  {"unreadable", *f.error}});
            } else {
                std::printf("frame %d: offset=%llu unreadable: %s\n", f.frameNumber,
                            static_cast<unsigned long long>(f.blockOffset), f.error->c_str());
            }
            return;
        }
        if (asJson) {
            Json j = {{"frame", f.frameNumber},
                      {"offset", f.blockOffset},
                      {"blockLength", f.blockLength},
                      {"jpegSize", f.frame->jpegSize},
                      {"crc", fileio::Hex32(f.crc)}};
            j["values"] = FieldsToJson(f.frame, SourceFrameFields());
            frames.push_back(std::move(j));
            return;
        }
        std::printf("frame %d: offset=%llu jpegSize=%u crc=%s%s\n", f.frameNumber,
                    static_cast<unsigned long long>(f.blockOffset), f.frame->jpegSize,
                    fileio::Hex32(f.crc).c_str(), FieldLine(f.frame, SourceFrameFields()).c_str());
    };
    std::string error;
    const bool intact = CheckZovaPair(dataPath, indexPath, onHead, onFrame, error);
    doc["frames"] = std::move(frames);
    doc["unreadableFrames"] = std::move(unreadable);
    return Report(asJson, doc, intact, error);
}

int InfoZivi(const std::string& dataPath, bool asJson) {
    const std::string indexPath = WithExtension(dataPath, ".dex");
    Json doc = {{"format", "ZIVI"}, {"data", dataPath}, {"index", indexPath}};
    Json images = Json::array();
    uint64_t number = 0;
    auto onHead = [&](const ZiviPairInfo& info) {
        if (asJson) {
            doc["header"] = FieldsToJson(&info.head, OutputHeadFields());
            doc["imageCount"] = info.imageCount;
            doc["dataSize"] = info.dataSize;
            return;
        }
        std::printf("ZIVI data %s\n     index %s\nheader:\n", dataPath.c_str(), indexPath.c_str());
        PrintHeadText(&info.head, OutputHeadFields());
        std::printf("images: %llu, data file %llu bytes\n",
                    static_cast<unsigned long long>(info.imageCount),
                    static_cast<unsigned long long>(info.dataSize));
    };
    auto onImage = [&](const ZiviImage& image, uint32_t crc) {
        if (asJson) {
            Json j = {{"image", number}, {"offset", image.offset}, {"crc", fileio::Hex32(crc)}};
            j["record"] = FieldsToJson(&image.record, ImageRecordFields());
            images.push_back(std::move(j));
        } else {
            std::printf("image %llu: offset=%llu crc=%s%s\n",
                        static_cast<unsigned long long>(number),
                        static_cast<unsigned long long>(image.offset), fileio::Hex32(crc).c_str(),
                        FieldLine(&image.record, ImageRecordFields()).c_str());
        }
        ++number;
    };
    std::string error;
    const bool intact = CheckZiviPair(dataPath, indexPath, onHead, onImage, error);
    doc["images"] = std::move(images);
    return Report(asJson, doc, intact, error);
}

}  // namespace

void AddInfoCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand(
        "info", "Check a .zova or .zivi file with its index beside it and show its contents");
    struct Options {
        std::string path;
        bool asJson = false;
    };
    auto options = std::make_shared<Options>();
    command->add_flag("--json", options->asJson, "Print one JSON document");
    command->add_option("FILE", options->path, "A .zova or .zivi data file (or its index)")
        ->required();
    command->callback([options, &exitCode] {
        const std::string& path = options->path;
        const bool asJson = options->asJson;
        std::string dataPath = path;
        const std::string ext = Extension(path);
        if (ext == ".zoi")
            dataPath = WithExtension(path, ".zova");
        else if (ext == ".dex")
            dataPath = WithExtension(path, ".zivi");
        switch (DetectFormat(dataPath)) {
            case Format::Zova:
                exitCode = InfoZova(dataPath, asJson);
                break;
            case Format::Zivi:
                exitCode = InfoZivi(dataPath, asJson);
                break;
            case Format::Unknown:
                std::fprintf(stderr,
                             "%s: file header: expected a .zova or .zivi file (magic \"ZOVA\" or "
                             "\"zivi\"), found neither\n",
                             dataPath.c_str());
                exitCode = 1;
                break;
        }
    });
}
