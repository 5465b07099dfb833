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
#include "engine/PathRules.h"
#include "engine/PathText.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/RecordFields.h"

namespace {

enum class Format { Zova, Zivi, Unknown };

// The last extension of the file name, in lower case (".zova" for "RUN.ZOVA").
std::string Extension(const std::string& path) {
    return AsciiLowerCase(ExtensionOf(path));
}

// The file beside `path` with its base name and `extension`, found as the
// converter finds a source's index (any letter case when the plain name does
// not exist). False with a message when several names of other letter cases
// are there.
bool FindBeside(const std::string& path, const wchar_t* extension, std::string& found,
                std::string& error) {
    const BesideFile beside = FindBesideFile(PathFromBytes(path), extension);
    found = PathToBytes(beside.path);
    if (!beside.Ambiguous())
        return true;
    error = found + ": not found, and " + std::to_string(beside.clash.size()) +
            " files differ from it only in letter case:";
    for (const std::wstring& other : beside.clash)
        error += " " + PathToBytes(other);
    return false;
}

// A path in a JSON document: its text, with U+FFFD for each byte that is not
// UTF-8, and then its exact bytes in hex under `key`_hex.
void PutPath(Json& doc, const std::string& key, const std::string& path) {
    const std::wstring wide = PathFromBytes(path);
    doc[key] = WideToUtf8(wide);
    if (!PathIsUtf8(wide))
        doc[key + "_hex"] = PathHex(wide);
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

int InfoZova(const std::string& dataPath, std::string indexPath, bool asJson) {
    Json doc = {{"format", "ZOVA"}};
    PutPath(doc, "data", dataPath);
    std::string error;
    if (indexPath.empty() && !FindBeside(dataPath, L".zoi", indexPath, error)) {
        PutPath(doc, "index", indexPath);
        return Report(asJson, doc, false, error);
    }
    PutPath(doc, "index", indexPath);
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
    const bool intact = CheckZovaPair(dataPath, indexPath, onHead, onFrame, error);
    doc["frames"] = std::move(frames);
    doc["unreadableFrames"] = std::move(unreadable);
    return Report(asJson, doc, intact, error);
}

int InfoZivi(const std::string& dataPath, std::string indexPath, bool asJson) {
    Json doc = {{"format", "ZIVI"}};
    PutPath(doc, "data", dataPath);
    std::string error;
    if (indexPath.empty() && !FindBeside(dataPath, L".dex", indexPath, error)) {
        PutPath(doc, "index", indexPath);
        return Report(asJson, doc, false, error);
    }
    PutPath(doc, "index", indexPath);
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
        // Given an index, the data file beside it is checked with it.
        std::string dataPath = path;
        std::string indexPath;
        std::string error;
        const std::string ext = Extension(path);
        if (ext == ".zoi" || ext == ".dex") {
            indexPath = path;
            if (!FindBeside(path, ext == ".zoi" ? L".zova" : L".zivi", dataPath, error)) {
                Json doc = {{"format", ext == ".zoi" ? "ZOVA" : "ZIVI"}};
                PutPath(doc, "data", dataPath);
                PutPath(doc, "index", indexPath);
                exitCode = Report(asJson, doc, false, error);
                return;
            }
        }
        switch (DetectFormat(dataPath)) {
            case Format::Zova:
                exitCode = InfoZova(dataPath, indexPath, asJson);
                break;
            case Format::Zivi:
                exitCode = InfoZivi(dataPath, indexPath, asJson);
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
