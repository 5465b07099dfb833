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
#include "engine/RecordFields.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/JsonPath.h"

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

// The form of info's output, chosen once: lines as the check goes, or one
// JSON document at its end.
class InfoOutput {
  public:
    virtual ~InfoOutput() = default;

    // The pair under check; its index may be a name that was not found.
    virtual void Pair(Format format, const std::string& dataPath, const std::string& indexPath) = 0;
    virtual void ZovaHead(const ZovaPairInfo& info) = 0;
    virtual void Frame(const ZovaFrameInfo& frame) = 0;
    virtual void ZiviHead(const ZiviPairInfo& info) = 0;
    virtual void Image(uint64_t number, const ZiviImage& image, uint32_t crc) = 0;
    // The check ran, to its end or to the first damage.
    virtual void Checked() = 0;

    // Ends a check: the JSON document or "intact" on stdout, what was damaged
    // on stderr. Returns the exit code.
    int End(bool intact, const std::string& error) {
        Result(intact, error);
        std::fflush(stdout);
        if (!intact)
            std::fprintf(stderr, "damaged: %s\n", error.c_str());
        return intact ? 0 : 1;
    }

  protected:
    virtual void Result(bool intact, const std::string& error) = 0;
};

// Header and frames line by line as they are checked, then "intact".
class TextOutput final : public InfoOutput {
  public:
    void Pair(Format, const std::string& dataPath, const std::string& indexPath) override {
        dataPath_ = dataPath;
        indexPath_ = indexPath;
    }
    void ZovaHead(const ZovaPairInfo& info) override {
        std::printf("ZOVA data %s\n     index %s\n", dataPath_.c_str(), indexPath_.c_str());
        std::printf("header (version %u):\n", info.head.version);
        PrintHeadText(&info.head, SourceHeadFields());
        std::printf("frames %d..%d: %u present, data file %llu bytes\n", info.range.firstFrame,
                    info.range.lastFrame, info.frameCount,
                    static_cast<unsigned long long>(info.dataSize));
    }
    void Frame(const ZovaFrameInfo& f) override {
        if (f.error != nullptr) {
            std::printf("frame %d: offset=%llu unreadable: %s\n", f.frameNumber,
                        static_cast<unsigned long long>(f.blockOffset), f.error->c_str());
            return;
        }
        std::printf("frame %d: offset=%llu jpegSize=%u crc=%s%s\n", f.frameNumber,
                    static_cast<unsigned long long>(f.blockOffset), f.frame->jpegSize,
                    fileio::Hex32(f.crc).c_str(), FieldLine(f.frame, SourceFrameFields()).c_str());
    }
    void ZiviHead(const ZiviPairInfo& info) override {
        std::printf("ZIVI data %s\n     index %s\nheader:\n", dataPath_.c_str(),
                    indexPath_.c_str());
        PrintHeadText(&info.head, OutputHeadFields());
        std::printf("images: %llu, data file %llu bytes\n",
                    static_cast<unsigned long long>(info.imageCount),
                    static_cast<unsigned long long>(info.dataSize));
    }
    void Image(uint64_t number, const ZiviImage& image, uint32_t crc) override {
        std::printf("image %llu: offset=%llu crc=%s%s\n", static_cast<unsigned long long>(number),
                    static_cast<unsigned long long>(image.offset), fileio::Hex32(crc).c_str(),
                    FieldLine(&image.record, ImageRecordFields()).c_str());
    }
    void Checked() override {}

  protected:
    void Result(bool intact, const std::string&) override {
        if (intact)
            std::printf("intact\n");
    }

  private:
    std::string dataPath_;
    std::string indexPath_;
};

// One JSON document: the pair, its header, a list of its frames (ZOVA) or
// images (ZIVI), and the result.
class JsonOutput final : public InfoOutput {
  public:
    void Pair(Format format, const std::string& dataPath, const std::string& indexPath) override {
        format_ = format;
        doc_ = Json::object();
        doc_["format"] = format == Format::Zova ? "ZOVA" : "ZIVI";
        PutPath(doc_, "data", dataPath);
        PutPath(doc_, "index", indexPath);
    }
    void ZovaHead(const ZovaPairInfo& info) override {
        doc_["header"] = FieldsToJson(&info.head, SourceHeadFields());
        doc_["firstFrame"] = info.range.firstFrame;
        doc_["lastFrame"] = info.range.lastFrame;
        doc_["frameCount"] = info.frameCount;
        doc_["dataSize"] = info.dataSize;
    }
    void Frame(const ZovaFrameInfo& f) override {
        if (f.error != nullptr) {
            // A frame that conversion counts as unreadable: named, and the
            // check goes on with the next block.
            unreadable_.push_back(f.frameNumber);
            list_.push_back({{"frame", f.frameNumber},
                             {"offset", f.blockOffset},
                             {"blockLength", f.blockLength},
                             {"unreadable", *f.error}});
            return;
        }
        Json j = {{"frame", f.frameNumber},
                  {"offset", f.blockOffset},
                  {"blockLength", f.blockLength},
                  {"jpegSize", f.frame->jpegSize},
                  {"crc", fileio::Hex32(f.crc)}};
        j["values"] = FieldsToJson(f.frame, SourceFrameFields());
        list_.push_back(std::move(j));
    }
    void ZiviHead(const ZiviPairInfo& info) override {
        doc_["header"] = FieldsToJson(&info.head, OutputHeadFields());
        doc_["imageCount"] = info.imageCount;
        doc_["dataSize"] = info.dataSize;
    }
    void Image(uint64_t number, const ZiviImage& image, uint32_t crc) override {
        Json j = {{"image", number}, {"offset", image.offset}, {"crc", fileio::Hex32(crc)}};
        j["record"] = FieldsToJson(&image.record, ImageRecordFields());
        list_.push_back(std::move(j));
    }
    void Checked() override {
        if (format_ == Format::Zova) {
            doc_["frames"] = std::move(list_);
            doc_["unreadableFrames"] = std::move(unreadable_);
        } else {
            doc_["images"] = std::move(list_);
        }
    }

  protected:
    void Result(bool intact, const std::string& error) override {
        doc_["intact"] = intact;
        if (!intact)
            doc_["error"] = error;
        std::printf("%s\n", DumpJson(doc_, 2).c_str());
    }

  private:
    Format format_ = Format::Unknown;
    Json doc_;
    Json list_ = Json::array();        // frames or images
    Json unreadable_ = Json::array();  // frame numbers
};

std::unique_ptr<InfoOutput> MakeInfoOutput(bool asJson) {
    if (asJson)
        return std::make_unique<JsonOutput>();
    return std::make_unique<TextOutput>();
}

int InfoZova(const std::string& dataPath, std::string indexPath, InfoOutput& out) {
    std::string error;
    if (indexPath.empty() && !FindBeside(dataPath, L".zoi", indexPath, error)) {
        out.Pair(Format::Zova, dataPath, indexPath);
        return out.End(false, error);
    }
    out.Pair(Format::Zova, dataPath, indexPath);
    const bool intact = CheckZovaPair(
        dataPath, indexPath, [&](const ZovaPairInfo& info) { out.ZovaHead(info); },
        [&](const ZovaFrameInfo& f) { out.Frame(f); }, error);
    out.Checked();
    return out.End(intact, error);
}

int InfoZivi(const std::string& dataPath, std::string indexPath, InfoOutput& out) {
    std::string error;
    if (indexPath.empty() && !FindBeside(dataPath, L".dex", indexPath, error)) {
        out.Pair(Format::Zivi, dataPath, indexPath);
        return out.End(false, error);
    }
    out.Pair(Format::Zivi, dataPath, indexPath);
    uint64_t number = 0;
    const bool intact = CheckZiviPair(
        dataPath, indexPath, [&](const ZiviPairInfo& info) { out.ZiviHead(info); },
        [&](const ZiviImage& image, uint32_t crc) { out.Image(number++, image, crc); }, error);
    out.Checked();
    return out.End(intact, error);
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
        const std::unique_ptr<InfoOutput> out = MakeInfoOutput(options->asJson);
        // Given an index, the data file beside it is checked with it.
        std::string dataPath = path;
        std::string indexPath;
        std::string error;
        const std::string ext = Extension(path);
        if (ext == ".zoi" || ext == ".dex") {
            indexPath = path;
            if (!FindBeside(path, ext == ".zoi" ? L".zova" : L".zivi", dataPath, error)) {
                out->Pair(ext == ".zoi" ? Format::Zova : Format::Zivi, dataPath, indexPath);
                exitCode = out->End(false, error);
                return;
            }
        }
        switch (DetectFormat(dataPath)) {
            case Format::Zova:
                exitCode = InfoZova(dataPath, indexPath, *out);
                break;
            case Format::Zivi:
                exitCode = InfoZivi(dataPath, indexPath, *out);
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
