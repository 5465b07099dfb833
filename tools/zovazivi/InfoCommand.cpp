// zovazivi info [--json] FILE: checks a ZOVA or ZIVI pair completely and
// shows its header and every frame. Exit 0 intact, 1 damaged or unreadable.
// For a source whose images are halved, a frame that the halving's checks of
// its headers would keep at full size is named with the reason; one that
// would fail only while it is decoded is not (nothing is decoded here).
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/FileIO.h"
#include "components/ZiviFile.h"
#include "components/ZovaFile.h"
#include "engine/JpegHalving.h"
#include "engine/PairFrames.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"
#include "engine/RecordFields.h"
#include "engine/TextEscape.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/JsonPath.h"

namespace {

enum class Format { Zova, Zivi, Unknown };

// The last extension of the file name, in lower case (".zova" for "RUN.ZOVA").
std::string Extension(const std::string& path) {
    return AsciiLowerCase(ExtensionOf(path));
}

// By the extension; otherwise by the first bytes of the file.
Format DetectFormat(const std::string& path) {
    PairKind kind = PairKind::Zova;
    std::string error;  // told as a file that is neither
    if (!PairKindOf(path, kind, error))
        return Format::Unknown;
    return kind == PairKind::Zova ? Format::Zova : Format::Zivi;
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
    // A frame of a ZOVA source; `fullSize` says why conversion would keep it
    // at full size, null when it would not (or is not halved at all).
    virtual void Frame(const ZovaFrameInfo& frame, const HalveFailure* fullSize) = 0;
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
            PrintEscapedLine(stderr, "damaged: " + error);
        return intact ? 0 : 1;
    }

  protected:
    virtual void Result(bool intact, const std::string& error) = 0;
};

// Header and frames line by line as they are checked, then "intact". Paths and
// texts are escaped: each line stays one line.
class TextOutput final : public InfoOutput {
  public:
    void Pair(Format, const std::string& dataPath, const std::string& indexPath) override {
        dataPath_ = EscapedText(dataPath);
        indexPath_ = EscapedText(indexPath);
    }
    void ZovaHead(const ZovaPairInfo& info) override {
        std::printf("ZOVA data %s\n     index %s\n", dataPath_.c_str(), indexPath_.c_str());
        std::printf("header (version %u):\n", info.head.version);
        PrintHeadText(&info.head, SourceHeadFields());
        std::printf("frames %d..%d: %u present, data file %llu bytes\n", info.range.firstFrame,
                    info.range.lastFrame, info.frameCount,
                    static_cast<unsigned long long>(info.dataSize));
    }
    void Frame(const ZovaFrameInfo& f, const HalveFailure* fullSize) override {
        if (f.error != nullptr) {
            std::printf("frame %d: offset=%llu unreadable: %s\n", f.frameNumber,
                        static_cast<unsigned long long>(f.blockOffset),
                        EscapedText(*f.error).c_str());
            return;
        }
        std::printf("frame %d: offset=%llu jpegSize=%u crc=%s%s\n", f.frameNumber,
                    static_cast<unsigned long long>(f.blockOffset), f.frame->jpegSize,
                    fileio::Hex32(f.crc).c_str(), FieldLine(f.frame, SourceFrameFields()).c_str());
        if (fullSize != nullptr) {
            std::string why = FullSizeReasonText(fullSize->reason);
            if (!fullSize->detail.empty())
                why += ": " + fullSize->detail;
            std::printf("frame %d: kept at full size: %s\n", f.frameNumber,
                        EscapedText(why).c_str());
        }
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

// One JSON object written as it grows, byte for byte as DumpJson(object, 2)
// prints the whole: members one after another, and lists whose items come one
// at a time, so that nothing but the item at hand is held.
class StreamedObject {
  public:
    void Member(const std::string& key, const Json& value) {
        Open(key);
        Put(Indented(DumpJson(value, 2), 1));
    }
    // A list member, its items to follow with Item.
    void BeginList(const std::string& key) {
        Open(key);
        Put("[");
        items_ = 0;
    }
    void Item(const Json& value) {
        Put(items_++ == 0 ? "\n" : ",\n");
        Put(std::string(2 * kIndent, ' '));
        Put(Indented(DumpJson(value, 2), 2));
    }
    void EndList() { Put(items_ == 0 ? "]" : "\n" + std::string(kIndent, ' ') + "]"); }
    // Closes the object; nothing when it was never begun.
    void End() {
        if (members_ > 0)
            Put("\n}\n");
        members_ = 0;
    }

  private:
    static constexpr size_t kIndent = 2;

    void Open(const std::string& key) {
        Put(members_++ == 0 ? "{\n" : ",\n");
        Put(std::string(kIndent, ' '));
        Put(DumpJson(Json(key), -1) + ": ");
    }
    // `text`, a value printed on its own, as printed `level` levels deep: its
    // strings hold no newline, so each one starts a line.
    static std::string Indented(const std::string& text, size_t level) {
        std::string out;
        out.reserve(text.size());
        for (const char c : text) {
            out += c;
            if (c == '\n')
                out.append(level * kIndent, ' ');
        }
        return out;
    }
    static void Put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

    size_t members_ = 0;
    size_t items_ = 0;
};

// One JSON document: the pair, its header, a list of its frames (ZOVA) or
// images (ZIVI), and the result. It goes out as the check runs: memory stays
// the same whatever the number of frames.
class JsonOutput final : public InfoOutput {
  public:
    void Pair(Format format, const std::string& dataPath, const std::string& indexPath) override {
        format_ = format;
        doc_.Member("format", format == Format::Zova ? "ZOVA" : "ZIVI");
        Json paths = Json::object();
        PutPath(paths, "data", dataPath);
        PutPath(paths, "index", indexPath);
        for (const auto& [key, value] : paths.items())
            doc_.Member(key, value);
    }
    void ZovaHead(const ZovaPairInfo& info) override {
        doc_.Member("header", FieldsToJson(&info.head, SourceHeadFields()));
        doc_.Member("firstFrame", info.range.firstFrame);
        doc_.Member("lastFrame", info.range.lastFrame);
        doc_.Member("frameCount", info.frameCount);
        doc_.Member("dataSize", info.dataSize);
    }
    void Frame(const ZovaFrameInfo& f, const HalveFailure* fullSize) override {
        BeginList();
        if (f.error != nullptr) {
            // A frame that conversion counts as unreadable: named, and the
            // check goes on with the next block.
            unreadable_.push_back(f.frameNumber);
            doc_.Item({{"frame", f.frameNumber},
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
        if (fullSize != nullptr) {
            // A frame that conversion would keep at full size: why.
            fullSize_.push_back(f.frameNumber);
            Json why = {{"reason", FullSizeReasonKey(fullSize->reason)}};
            if (!fullSize->detail.empty())
                why["detail"] = fullSize->detail;
            j["keptAtFullSize"] = why;
        }
        doc_.Item(j);
    }
    void ZiviHead(const ZiviPairInfo& info) override {
        doc_.Member("header", FieldsToJson(&info.head, OutputHeadFields()));
        doc_.Member("imageCount", info.imageCount);
        doc_.Member("dataSize", info.dataSize);
    }
    void Image(uint64_t number, const ZiviImage& image, uint32_t crc) override {
        BeginList();
        Json j = {{"image", number}, {"offset", image.offset}, {"crc", fileio::Hex32(crc)}};
        j["record"] = FieldsToJson(&image.record, ImageRecordFields());
        doc_.Item(j);
    }
    void Checked() override {
        BeginList();
        doc_.EndList();
        if (format_ == Format::Zova) {
            doc_.BeginList("unreadableFrames");
            for (const int32_t number : unreadable_)
                doc_.Item(number);
            doc_.EndList();
            doc_.BeginList("fullSizeFrames");
            for (const int32_t number : fullSize_)
                doc_.Item(number);
            doc_.EndList();
        }
    }

  protected:
    void Result(bool intact, const std::string& error) override {
        doc_.Member("intact", intact);
        if (!intact)
            doc_.Member("error", error);
        doc_.End();
    }

  private:
    // The list of frames or images, begun at its first item.
    void BeginList() {
        if (listBegun_)
            return;
        doc_.BeginList(format_ == Format::Zova ? "frames" : "images");
        listBegun_ = true;
    }

    Format format_ = Format::Unknown;
    StreamedObject doc_;
    bool listBegun_ = false;
    std::vector<int32_t> unreadable_;  // frame numbers, 4 bytes each
    std::vector<int32_t> fullSize_;    // the same
};

std::unique_ptr<InfoOutput> MakeInfoOutput(bool asJson) {
    if (asJson)
        return std::make_unique<JsonOutput>();
    return std::make_unique<TextOutput>();
}

int InfoZova(const std::string& dataPath, std::string indexPath, InfoOutput& out) {
    std::string error;
    if (indexPath.empty() && !FindBesideFileNamed(dataPath, L".zoi", indexPath, error)) {
        out.Pair(Format::Zova, dataPath, indexPath);
        return out.End(false, error);
    }
    out.Pair(Format::Zova, dataPath, indexPath);
    // The halving's checks of each frame's headers, as conversion makes them
    // with the width and height of the source's header.
    JpegHalver halver;
    int32_t width = 0, height = 0;
    HalveFailure failure;
    const bool intact = CheckZovaPair(
        dataPath, indexPath,
        [&](const ZovaPairInfo& info) {
            width = info.head.imageWidth;
            height = info.head.imageHeight;
            out.ZovaHead(info);
        },
        [&](const ZovaFrameInfo& f) {
            const bool keptAtFullSize =
                f.error == nullptr && IsHalvedWidth(width) &&
                !halver.PassesHeaderChecks(f.frame->jpegData, f.frame->jpegSize, width, height,
                                           failure);
            out.Frame(f, keptAtFullSize ? &failure : nullptr);
        },
        error);
    out.Checked();
    return out.End(intact, error);
}

int InfoZivi(const std::string& dataPath, std::string indexPath, InfoOutput& out) {
    std::string error;
    if (indexPath.empty() && !FindBesideFileNamed(dataPath, L".dex", indexPath, error)) {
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
            if (!FindBesideFileNamed(path, ext == ".zoi" ? L".zova" : L".zivi", dataPath, error)) {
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
                PrintEscapedLine(stderr, dataPath +
                                             ": file header: expected a .zova or .zivi file "
                                             "(magic \"ZOVA\" or \"zivi\"), found neither");
                exitCode = 1;
                break;
        }
    });
}
