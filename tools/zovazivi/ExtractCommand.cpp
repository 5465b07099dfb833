// zovazivi extract [--json] [--frames A-B] -o DIR FILE: writes every readable
// frame's JPEG byte for byte into DIR, and the frames' values into one table.
// Exit 0 all written, 3 some frames unreadable, 1 the file unreadable or a
// file not written, 2 usage, 130 interrupted.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "engine/PairFrames.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"
#include "engine/RecordFields.h"
#include "engine/TextEscape.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/Interrupt.h"
#include "tools/zovazivi/ProgressBar.h"
#include "tools/zovazivi/ReplacedFile.h"

namespace {

// The defaults take in every int64 value, so with no --frames every frame of the pair falls inside
// the range.
struct NumberRange {
    int64_t first = std::numeric_limits<int64_t>::min();
    int64_t last = std::numeric_limits<int64_t>::max();
};

// "A-B" with A <= B, each an optionally negative decimal number.
std::optional<NumberRange> ParseRange(const std::string& text) {
    // Reads an optional minus and then at least one digit, moving pos past them; it fails when no
    // digit follows. In "-20--5" it reads "-20", stops at the separator, and then reads "-5".
    auto number = [&](size_t& pos, int64_t& out) {
        const size_t start = pos;
        if (pos < text.size() && text[pos] == '-')
            ++pos;
        const size_t digits = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        if (pos == digits)
            return false;
        try {
            size_t used = 0;
            // stoll sees exactly the span that was scanned, and `used` must cover all of it; a
            // value beyond int64 throws std::out_of_range and counts as a failure.
            out = std::stoll(text.substr(start, pos - start), &used, 10);
            return used == pos - start;
        } catch (const std::exception&) {
            return false;  // out of range
        }
    };
    NumberRange range;
    size_t pos = 0;
    if (!number(pos, range.first) || pos >= text.size() || text[pos] != '-')
        return std::nullopt;
    ++pos;
    // Trailing text such as "1-2x" fails at pos != size, and a reversed range such as "5-3" fails
    // at first > last.
    if (!number(pos, range.last) || pos != text.size() || range.first > range.last)
        return std::nullopt;
    return range;
}

// An RFC 4180 field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
    // Text without a comma, quote or line break is written as it is. Otherwise it is wrapped in
    // quotes and each inner quote is doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

// The table of the values: CSV with a header row, or one JSON object a line.
class ValuesTable {
  public:
    // Keeps a reference to the pair, so the pair must outlive the table; Extract's pair does.
    ValuesTable(const PairFrames& pair, bool asJson) : pair_(pair), asJson_(asJson) {}

    bool Open(const std::string& path, std::string& error) {
        if (!file_.Open(path, error))
            return false;
        // Only CSV has a header row: the number column's name, then each field name, comma-joined
        // and ended with CRLF. JSON lines carry their keys on every line.
        if (!asJson_) {
            std::string header = pair_.NumberName();
            for (const FieldDesc& f : pair_.Fields()) {
                header += ',';
                header += f.name;
            }
            file_.Write(header + "\r\n");
        }
        return true;
    }

    void Add(const PairFrame& frame) {
        if (asJson_) {
            // The number goes in first, then each field's plain value under its own key; a field
            // key equal to NumberName() would replace the number.
            Json line = Json::object();
            line[pair_.NumberName()] = frame.number;
            const Json values = FieldsToPlainJson(frame.values, pair_.Fields());
            for (const auto& item : values.items())
                line[item.key()] = item.value();
            file_.Write(DumpJson(line, -1) + "\n");
            return;
        }
        // Builds the row in the header's column order: the number, then each field's cell, each
        // cell quoted by CsvField where needed.
        std::string line = std::to_string(frame.number);
        for (const FieldDesc& f : pair_.Fields()) {
            line += ',';
            line += CsvField(FieldCell(frame.values, f));
        }
        file_.Write(line + "\r\n");
    }

    bool Commit(std::string& error) { return file_.Commit(error); }

  private:
    const PairFrames& pair_;
    bool asJson_;
    ReplacedFile file_;
};

struct ExtractOptions {
    std::string path;
    std::string folder;
    std::string frames;  // "A-B", checked by the option
    bool asJson = false;
};

int Extract(const ExtractOptions& options) {
    std::string error;
    const std::unique_ptr<PairFrames> pair = PairFrames::Open(options.path, error);
    if (!pair) {
        PrintEscapedLine(stderr, "zovazivi extract: " + error);
        return 1;
    }
    NumberRange range;
    // The --frames validator already accepted this text, so ParseRange returns a range here.
    if (!options.frames.empty())
        range = *ParseRange(options.frames);

    std::error_code ec;
    // The error_code form does not throw, and a folder that already exists is not an error. The
    // is_directory test catches a path that exists as a plain file.
    std::filesystem::create_directories(options.folder, ec);
    if (ec || !std::filesystem::is_directory(options.folder)) {
        PrintEscapedLine(stderr, "zovazivi extract: " + options.folder +
                                     ": cannot make the folder: " +
                                     (ec ? ec.message() : std::string("not a folder")));
        return 1;
    }
    // Adds a slash unless the folder ends with one, so "out" and "out/" both give "out/" plus the
    // data file's base name.
    const std::string prefix = options.folder + (options.folder.ends_with('/') ? "" : "/") +
                               PathToBytes(BaseNameOf(PathFromBytes(pair->DataPath())));
    const std::string tablePath = prefix + (options.asJson ? ".frames.jsonl" : ".frames.csv");
    ValuesTable table(*pair, options.asJson);
    if (!table.Open(tablePath, error)) {
        PrintEscapedLine(stderr, "zovazivi extract: " + error);
        return 1;
    }

    // end moves forward from begin while the number stays at or below range.last, so the frames
    // taken are the positions [begin, end).
    const size_t begin = pair->LowerBound(range.first);
    size_t end = begin;
    while (end < pair->Count() && pair->Number(end) <= range.last)
        ++end;

    const InterruptGuard guard;
    // The bar is drawn only when stderr is a terminal.
    ProgressBar progress(isatty(STDERR_FILENO) != 0);
    // Starts at -1, which no permille from 0 to 1000 can equal, so the first frame always draws
    // the bar.
    int64_t shownPermille = -1;  // redrawn when the bar moves
    PairFrame frame;
    uint64_t unreadable = 0;
    for (size_t position = begin; position < end; ++position) {
        // The check comes before each frame, so an interrupt returns 130 without calling Commit.
        // JPEGs written so far stay in the folder.
        if (Interrupted()) {
            progress.Clear();
            PrintEscapedLine(stderr,
                             "zovazivi extract: interrupted; " + tablePath + " left as it was");
            return 130;
        }
        const auto number = static_cast<long long>(pair->Number(position));
        // An unreadable frame is reported and counted, and the loop goes on. It gets no JPEG and
        // no table row.
        if (!pair->Read(position, frame, error)) {
            progress.Clear();
            PrintEscapedLine(stderr, std::string("zovazivi extract: ") + pair->NumberName() + " " +
                                         std::to_string(number) + " unreadable: " + error);
            ++unreadable;
            continue;
        }
        char suffix[32];
        // Zero-padded to six characters, the sign included: 42 gives "_000042.jpg" and -5 gives
        // "_-00005.jpg". 32 bytes holds any int64 with the suffix.
        std::snprintf(suffix, sizeof suffix, "_%06lld.jpg", number);
        const std::string jpegPath = prefix + suffix;
        // A JPEG that cannot be written ends the run with 1 before the table is committed.
        if (!ReplaceFile(jpegPath, frame.jpeg.data(), frame.jpeg.size(), error)) {
            progress.Clear();
            PrintEscapedLine(stderr, "zovazivi extract: " + error);
            return 1;
        }
        table.Add(frame);
        const size_t done = position - begin + 1;
        // Example: 3 of 7 frames done gives 3000/7 = 428. The bar redraws only when this value
        // changes, and always at the last frame.
        const auto permille = static_cast<int64_t>(done * 1000 / (end - begin));
        if (permille != shownPermille || done == end - begin) {
            // The bar shows the JPEG path with the folder part cut off.
            progress.Show(done, end - begin, permille, jpegPath.substr(options.folder.size()));
            shownPermille = permille;
        }
    }
    progress.Clear();
    // The table is committed only after the loop has finished. A commit failure returns 1 even
    // though the JPEGs were written.
    if (!table.Commit(error)) {
        PrintEscapedLine(stderr, "zovazivi extract: " + error);
        return 1;
    }
    // Code 3 comes only after the table has been committed, so the readable frames' rows are kept.
    if (unreadable > 0) {
        std::fprintf(stderr, "zovazivi extract: %llu unreadable %ss skipped\n",
                     static_cast<unsigned long long>(unreadable), pair->NumberName());
        return 3;
    }
    return 0;
}

}  // namespace

// The options live in a shared_ptr held by the callback, so they outlive this function. exitCode
// must outlive the parse that runs the callback.
void AddExtractCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand(
        "extract",
        "Write every frame's JPEG of a .zova or .zivi file into a folder, with a table of the "
        "frames' values");
    auto options = std::make_shared<ExtractOptions>();
    command->add_flag("--json", options->asJson,
                      "Write the values as JSON lines (BASE.frames.jsonl) instead of CSV "
                      "(BASE.frames.csv)");
    command
        ->add_option("--frames", options->frames,
                     "Only the frames numbered A to B, both included (ZIVI: the images' "
                     "positions from 0); a negative end keeps its sign: --frames=-20--5")
        ->type_name("A-B")
        ->check(CLI::Validator(
            [](std::string& text) {
                // CLI11 takes an empty text as acceptance and any other text as the error to show.
                // This is the same ParseRange that Extract dereferences later.
                return ParseRange(text) ? std::string()
                                        : "expected A-B with A <= B, such as 0-99 or -20--5";
            },
            ""));
    command
        ->add_option("-o,--output", options->folder, "The folder for the files; made when missing")
        ->type_name("DIR")
        ->required();
    command->add_option("FILE", options->path, "A .zova or .zivi data file (or its index)")
        ->required();
    // Runs Extract only after every option has been parsed and checked, and stores its exit code.
    command->callback([options, &exitCode] { exitCode = Extract(*options); });
}
