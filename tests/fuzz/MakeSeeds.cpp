// Writes the seed inputs of the fuzz targets into DIR/zova, DIR/zivi and
// DIR/convert: for the readers, valid pairs of a few shapes, each once as it
// is and once marked for resealing; for the whole conversion, sources with
// real JPEGs: wide ones, gaps, damaged frames.   fuzz_seeds DIR
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ConvertHarness.h"
#include "FuzzHarness.h"
#include "components/OutputWriter.h"
#include "components/ZovaWriter.h"
#include "tools/samples/SyntheticJpeg.h"

namespace {

Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Store(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes Jpeg(size_t size, unsigned seed) {
    Bytes b(size, static_cast<unsigned char>(seed));
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

// Texts that fill their fields, with no zero byte.
constexpr unsigned kFullTexts = 1;

void ZovaSeed(const std::string& tmp, const std::string& out, int first, int last,
              const std::vector<int>& frames, unsigned shape = 0,
              const std::function<void(Bytes& data, Bytes& index)>& spoil = nullptr) {
    SourceFileHead head;
    std::memset(&head, 0, sizeof head);
    std::strcpy(head.textA, "seed");
    if ((shape & kFullTexts) != 0) {
        std::memset(head.textA, 'A', sizeof head.textA);
        std::memset(head.timestamp1, '1', sizeof head.timestamp1);
        std::memset(head.textD, 'D', sizeof head.textD);
    }
    head.imageWidth = 64;
    head.imageHeight = 48;
    ZovaWriter w;
    w.Open(tmp + ".zova", tmp + ".zoi", head, first, last);
    for (int n : frames) {
        SourceFrame values;
        std::memset(reinterpret_cast<unsigned char*>(&values), 0, sizeof values);
        values.ints.intA = n;
        std::strcpy(values.texts.textA, "t");
        if ((shape & kFullTexts) != 0)
            std::memset(values.texts.textA, 'a', sizeof values.texts.textA);
        const Bytes jpeg = Jpeg(static_cast<size_t>(8 + n % 5), static_cast<unsigned>(n));
        w.AddFrame(n, values, jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    }
    w.Close();
    Bytes data = Slurp(tmp + ".zova");
    Bytes index = Slurp(tmp + ".zoi");
    if (spoil)
        spoil(data, index);
    Store(out, MakeFuzzInput(index, data, false));
    Store(out + "-reseal", MakeFuzzInput(index, data, true));
}

void ZiviSeed(const std::string& tmp, const std::string& out, int images) {
    WlomfFile* w = CreateWriter((tmp + ".zivi").c_str(), (tmp + ".dex").c_str());
    if (w == nullptr)
        return;
    UniversalTrackInfo_Ex head{};
    std::memcpy(head.signature, "zivi", 4);
    head.version = 2;
    w->SetFileHead(&head);
    for (int n = 0; n < images; ++n) {
        const Bytes jpeg = Jpeg(static_cast<size_t>(6 + n), static_cast<unsigned>(n));
        TrackImageJPG_ image{};
        image.jpegData = jpeg.data();
        image.jpegSize = static_cast<uint32_t>(jpeg.size());
        image.intA = n;
        w->SaveImage(&image);
    }
    w->Final();
    const Bytes data = Slurp(tmp + ".zivi");
    const Bytes index = Slurp(tmp + ".dex");
    Store(out, MakeFuzzInput(index, data, false));
    Store(out + "-reseal", MakeFuzzInput(index, data, true));
}

void ConvertSeeds(const std::string& dir) {
    SyntheticPictures narrow(64, 48, true);
    SyntheticPictures wide(2050, 16, false, 60);
    const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'};
    auto store = [&](const char* name, uint8_t flags, int16_t first,
                     const std::vector<ConvertFuzzFrame>& frames,
                     const std::vector<ConvertFuzzChange>& changes) {
        Store(dir + "/convert/" + name, MakeConvertInput(flags, first, frames, changes));
    };
    // Halved, on one thread and on two; the junk frame is kept as it is.
    store("seed-wide", 1, 0, {{0, wide.Jpeg(0)}, {0, junk}, {1, wide.Jpeg(1)}}, {});
    store("seed-wide-two-threads", 1 | 4, 7, {{0, wide.Jpeg(2)}, {0, wide.Jpeg(3)}}, {});
    // Numbers without frames before, between and after the frames.
    store("seed-gaps", 2 << 3, -5,
          {{2, narrow.Jpeg(0)}, {0, narrow.Jpeg(1)}, {3, narrow.Jpeg(2)}, {1, narrow.Jpeg(3)}}, {});
    // A flipped JPEG byte of the first frame: its block no longer checks out.
    store("seed-damaged-frame", 0, 1, {{0, narrow.Jpeg(4)}, {0, narrow.Jpeg(5)}},
          {{1, 256 + 0xB8 + 20, 0x5A}});
    // The second entry's block length one too long, resealed: refused at open.
    store("seed-index-refused", 2, 1, {{0, narrow.Jpeg(6)}, {0, narrow.Jpeg(7)}},
          {{2, (1 << 8) | 1, 1}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir + "/zova");
    std::filesystem::create_directories(dir + "/zivi");
    std::filesystem::create_directories(dir + "/convert");
    const std::string tmp = (std::filesystem::temp_directory_path() / "fuzz-seed").string();
    ZovaSeed(tmp, dir + "/zova/seed-three-frames-with-gaps", 10, 14, {10, 11, 13});
    ZovaSeed(tmp, dir + "/zova/seed-one-frame", -3, -3, {-3});
    ZovaSeed(tmp, dir + "/zova/seed-empty-range", 1, 0, {});
    ZovaSeed(tmp, dir + "/zova/seed-full-texts", 0, 1, {0, 1}, kFullTexts);
    // Every entry names the first block.
    ZovaSeed(tmp, dir + "/zova/seed-entries-share-a-block", 0, 3, {0, 1, 2, 3}, 0,
             [](Bytes&, Bytes& index) {
                 for (size_t at = 32; at + 16 <= index.size(); at += 16)
                     std::copy(index.begin() + 32 + 4, index.begin() + 32 + 16,
                               index.begin() + static_cast<std::ptrdiff_t>(at) + 4);
             });
    // Bytes left over after the last block.
    ZovaSeed(tmp, dir + "/zova/seed-trailing-bytes", 5, 6, {5, 6}, 0,
             [](Bytes& data, Bytes&) { data.insert(data.end(), 7, 0); });
    ZiviSeed(tmp, dir + "/zivi/seed-two-images", 2);
    ZiviSeed(tmp, dir + "/zivi/seed-header-only", 0);
    ConvertSeeds(dir);
    for (const char* ext : {".zova", ".zoi", ".zivi", ".dex"})
        std::filesystem::remove(tmp + ext);
    return 0;
}
