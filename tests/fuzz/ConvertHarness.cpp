/*
 * Builds a small ZOVA pair from a fuzz input, damages it, converts it with the real engine, and
 * traps on any outcome the checks do not allow. RunConvertInput decodes the input through Input
 * and writes the pair with ZovaWriter into the process-wide Scratch folder. It applies up to eight
 * Change steps to the file bytes held in memory, may reseal them, and stores them back. It then
 * asks CheckZovaPair what opens and how many frames are intact, and runs ConvertEngine on the
 * single job into Scratch()/out. The engine's status, the output file count and the images read
 * back must match that check. MakeConvertInput writes the same byte layout that RunConvertInput
 * reads.
 */
#include "ConvertHarness.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "components/Formats.h"
#include "components/ZiviFile.h"
#include "components/ZovaFile.h"
#include "components/ZovaFormat.h"
#include "components/ZovaWriter.h"
#include "engine/ConvertEngine.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"

namespace fs = std::filesystem;

namespace {

// Reads the fuzz input front to back. Once the input runs out, Byte yields 0 and Take yields fewer
// bytes, so every input, even an empty one, decodes to some source.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() {
        // The low byte is read in its own statement, so the order of the two reads is fixed. Bytes
        // 0x34 0x12 give 0x1234.
        const uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | Byte() << 8);
    }
    size_t Left() const { return size_ - at_; }
    Bytes Take(size_t n) {
        // Clamped to what remains: a declared length of 5000 with 10 bytes left takes 10.
        n = std::min(n, Left());
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

Bytes Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Store(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder for the whole process, in memory where the system has one.
const fs::path& Scratch() {
    // Made once, on the first call. Every run reuses the same folder and file names, so each run
    // overwrites the previous run's source pair.
    static const fs::path path = [] {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "zovazivi-convert-fuzz-XXXXXX").string();
        // If the folder cannot be made, the process stops before anything is written elsewhere.
        if (::mkdtemp(pattern.data()) == nullptr)
            __builtin_trap();
        // The out folder is made once here and only emptied before each conversion.
        fs::create_directories(fs::path(pattern) / "out");
        // Removed when the process ends normally.
        static struct Cleanup {
            fs::path path;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        } cleanup{pattern};
        return fs::path(pattern);
    }();
    return path;
}

// Drops every progress message, so the engine can post without a window.
class Discard final : public ConvertNotifyTarget {
  public:
    void Post(uint32_t, int64_t, int64_t) override {}
};

// Applies one damage step to the in-memory pair, chosen by what % 4. The position wraps by modulo,
// so position 300 on a 100-byte index hits byte 0.
void Change(const ConvertFuzzChange& c, Bytes& data, Bytes& index) {
    switch (c.what % 4) {
        case 0:
            if (!index.empty())
                index[c.position % index.size()] ^= c.value;
            break;
        case 1:
            if (!data.empty())
                data[c.position % data.size()] ^= c.value;
            break;
        case 2: {
            // An index too short to hold even one whole entry is left alone.
            if (index.size() < kZovaIndexHeadSize + kZovaIndexEntrySize)
                break;
            // count is at least 1 here, so the modulo below cannot divide by zero. Trailing bytes
            // beyond whole entries are never chosen.
            const size_t count = (index.size() - kZovaIndexHeadSize) / kZovaIndexEntrySize;
            // The low byte of position picks the entry and the high byte mod 3 picks the field.
            // With 3 entries, position 0x0105 picks entry 5 % 3 = 2 and field 1, the length.
            const std::span<unsigned char> bytes(
                index.data() + kZovaIndexHeadSize +
                    kZovaIndexEntrySize * ((c.position & 0xff) % count),
                kZovaIndexEntrySize);
            ByteReader in(bytes);
            ZovaIndexEntry entry = ZovaIndexEntry::Decode(in);
            // Read as signed, so 0xFF becomes -1 and fields move by -128 to 127.
            const int64_t delta = static_cast<int8_t>(c.value);
            switch ((c.position >> 8) % 3) {
                case 0:
                    // The sum is taken in 64 bits and truncated to 32, so INT32_MAX + 1 wraps to
                    // INT32_MIN.
                    entry.frameNumber =
                        static_cast<int32_t>(static_cast<uint32_t>(entry.frameNumber + delta));
                    break;
                case 1:
                    // A negative delta wraps modulo 2^64, and the cast keeps the low 32 bits, so a
                    // length of 0 minus 1 becomes 0xFFFFFFFF.
                    entry.blockLength =
                        static_cast<uint32_t>(entry.blockLength + static_cast<uint64_t>(delta));
                    break;
                default:
                    entry.blockOffset += static_cast<uint64_t>(delta);
                    break;
            }
            // Encoded back in place over the same span, so the other fields keep their decoded
            // values.
            ByteWriter out(bytes);
            entry.Encode(out);
            break;
        }
        default:
            // A value below 128 trims up to that many bytes, never past empty. A value of 128 or
            // more appends value - 128 zeros, so 200 appends 72.
            if (c.value < 128)
                data.resize(data.size() - std::min<size_t>(c.value, data.size()));
            else
                data.insert(data.end(), static_cast<size_t>(c.value - 128), 0);
            break;
    }
}

}  // namespace

Bytes MakeConvertInput(uint8_t flags, int16_t firstFrame,
                       const std::vector<ConvertFuzzFrame>& frames,
                       const std::vector<ConvertFuzzChange>& changes) {
    // Only the low 3 bits of the count are stored, so at most 7 frames are read back as frames.
    Bytes input = {flags, static_cast<uint8_t>(frames.size() & 7)};
    const uint16_t first = static_cast<uint16_t>(firstFrame);
    input.push_back(static_cast<uint8_t>(first & 0xff));
    input.push_back(static_cast<uint8_t>(first >> 8));
    for (const ConvertFuzzFrame& f : frames) {
        input.push_back(f.gapBefore);
        input.push_back(static_cast<uint8_t>(f.jpeg.size() & 0xff));
        input.push_back(static_cast<uint8_t>((f.jpeg.size() >> 8) & 0xff));
        input.insert(input.end(), f.jpeg.begin(), f.jpeg.end());
    }
    for (const ConvertFuzzChange& c : changes) {
        input.push_back(c.what);
        input.push_back(static_cast<uint8_t>(c.position & 0xff));
        input.push_back(static_cast<uint8_t>(c.position >> 8));
        input.push_back(c.value);
    }
    return input;
}

// Traps rather than returns on any disagreement, so libFuzzer and the replay test both see it as a
// crash.
void RunConvertInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    const uint8_t flags = in.Byte();
    const bool wide = (flags & 1) != 0;
    const bool reseal = (flags & 2) != 0;
    const int threads = (flags & 4) != 0 ? 2 : 1;
    // Trailing gap is 0 to 3 numbers after the last frame.
    const int32_t trailingGap = (flags >> 3) & 3;
    const int frameCount = in.Byte() & 7;
    // Read as int16, so the first number can be negative: bytes 0xFB 0xFF give -5.
    const int32_t first = static_cast<int16_t>(in.U16());

    // The source as ZovaWriter writes it.
    const fs::path src = Scratch() / "fuzz.zova";
    const fs::path srcIndex = Scratch() / "fuzz.zoi";
    SourceFileHead head;
    std::memset(&head, 0, sizeof head);
    std::strcpy(head.textA, "fuzz");
    std::strcpy(head.timestamp1, "2024-02-29 23:59:58");
    head.imageWidth = wide ? 2050 : 64;
    head.imageHeight = 48;
    std::vector<std::pair<int32_t, Bytes>> frames;
    int32_t number = first;
    for (int i = 0; i < frameCount; ++i) {
        // The number advances by the gap (0 to 3) before each frame and by one after it, so
        // numbers strictly increase. Starting at 10 with gaps 0 and 2 gives 10 and 13.
        number += in.Byte() & 3;
        // A length of 0 counts as 1. If the input ends early, an empty JPEG gets one zero byte.
        size_t length = std::max<size_t>(in.U16(), 1);
        Bytes jpeg = in.Take(length);
        if (jpeg.empty())
            jpeg.push_back(0);
        frames.emplace_back(number, std::move(jpeg));
        ++number;
    }
    // With no frames, last is first - 1 + gap, so a gap of 0 gives a range where last < first.
    const int32_t last = (frames.empty() ? first - 1 : frames.back().first) + trailingGap;
    {
        ZovaWriter writer;
        bool written = writer.Open(src.string(), srcIndex.string(), head, first, last);
        for (const auto& [n, jpeg] : frames) {
            SourceFrame values;
            std::memset(reinterpret_cast<unsigned char*>(&values), 0, sizeof values);
            values.ints.intA = n;
            // Fills textA with one letter and no zero byte. At the end, each output record must
            // still end its textA with a zero.
            std::memset(values.texts.textA, 'a' + (n & 7), sizeof values.texts.textA);
            // Once a write fails, later frames are skipped by the short-circuit.
            written = written &&
                      writer.AddFrame(n, values, jpeg.data(), static_cast<uint32_t>(jpeg.size()));
        }
        // A pair that cannot be written traps here, before the engine is involved.
        if (!writer.Close() || !written)
            __builtin_trap();
    }
    Bytes data = Slurp(src);
    Bytes index = Slurp(srcIndex);
    // At most 8 changes, each needing 4 whole bytes. A shorter tail is ignored.
    for (int i = 0; i < 8 && in.Left() >= 4; ++i) {
        ConvertFuzzChange c{};
        c.what = in.Byte();
        c.position = in.U16();
        c.value = in.Byte();
        Change(c, data, index);
    }
    if (reseal)
        ResealZova(data, index);
    Store(src, data);
    Store(srcIndex, index);

    // What `zovazivi info` makes of the source.
    bool opens = false;
    uint64_t intact = 0;
    std::string error;
    // opens is set only when the check gets as far as the pair's header. intact counts frames that
    // report no error.
    CheckZovaPair(
        src.string(), srcIndex.string(), [&](const ZovaPairInfo&) { opens = true; },
        [&](const ZovaFrameInfo& f) { intact += f.error == nullptr ? 1 : 0; }, error);

    // The batch of one file, as the file list and the worker run it.
    const fs::path out = Scratch() / "out";
    // Clears the previous run's results, so the count below sees only this conversion.
    for (const auto& entry : fs::directory_iterator(out))
        fs::remove_all(entry.path());
    ConvertJob job;
    job.dataPath = PathFromBytes(src.string());
    job.indexPath = IndexPathFor(job.dataPath);
    ProbeSourceFile(job);
    Discard discard;
    ConvertEngine engine;
    engine.m_outputDir = PathFromBytes(out.string());
    engine.m_hWndNotify = &discard;
    engine.m_threads = threads;
    // Stats(0) below reads this first and only job.
    engine.m_jobs = {&job};
    engine.ConvertFile(&job);
    const FileStats& stats = engine.Stats(0);

    size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        (void)entry;
        ++outputs;
    }
    // A source the engine cannot read must also be refused by the check and must leave no files.
    if (stats.status == STATUS_SOURCE_READ_FAILED) {
        if (opens || outputs != 0)
            __builtin_trap();
        return;
    }
    // Otherwise the file must be done, the check must have opened it, and exactly two output files
    // must exist.
    if (stats.status != STATUS_DONE || !opens || outputs != 2)
        __builtin_trap();
    ZiviContents contents;
    if (!ReadZiviPair((out / "fuzz.zivi").string(), (out / "fuzz.dex").string(), contents, error))
        __builtin_trap();
    // The images read back, the images saved and the intact frames must all be equal in number.
    if (contents.images.size() != stats.frames.saved || stats.frames.saved != intact)
        __builtin_trap();
    for (const ZiviImage& image : contents.images) {
        if (image.jpeg.empty() || image.record.textA[sizeof image.record.textA - 1] != 0)
            __builtin_trap();
    }
}
