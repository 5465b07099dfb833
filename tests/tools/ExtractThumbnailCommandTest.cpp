// zovazivi extract and zovazivi thumbnail, driven through the built binary:
// the files they write, byte for byte, what they do with damaged frames, and
// what they leave when they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "components/ZiviFile.h"
#include "components/ZovaWriter.h"
#include "engine/FramePicture.h"
#include "support/ByteFiles.h"
#include "support/CommandTest.h"
#include "support/DamageFrame.h"
#include "support/ScratchDir.h"
#include "support/TestJpeg.h"

namespace fs = std::filesystem;

namespace {

using namespace zovazivi_test;
using json = nlohmann::ordered_json;  // keys in the order written

// A frame for WriteZova: its number, the JPEG stored for it byte for byte, and the bytes copied
// into its textA value without a terminator of their own.
struct Frame {
    int32_t number;
    Bytes jpeg;
    std::string textA;  // bytes, up to 29
};

// A ZOVA pair NAME.zova / NAME.zoi in `folder` with these frames; each frame
// also carries intA = its number and a real.
std::string WriteZova(const fs::path& folder, const std::string& name,
                      const std::vector<Frame>& frames, int width = 64, int height = 48) {
    // Every header field other than the image size stays zero, so the sources written here differ
    // only in size and frames.
    SourceFileHead head;
    std::memset(&head, 0, sizeof head);
    head.imageWidth = static_cast<int16_t>(width);
    head.imageHeight = static_cast<int16_t>(height);
    const std::string data = (folder / (name + ".zova")).string();
    ZovaWriter writer;
    // Open takes the first and last frame numbers from the ends of `frames`, so callers pass a
    // non-empty list in rising order. Failures use EXPECT, since ASSERT cannot sit in a function
    // that returns a value, and the data path is returned either way.
    EXPECT_TRUE(writer.Open(data, (folder / (name + ".zoi")).string(), head, frames.front().number,
                            frames.back().number))
        << writer.Error();
    for (const Frame& f : frames) {
        SourceFrame values;
        values.Reset();
        values.ints.intA = f.number;
        // A quarter of the number, so frame -1 carries realP -0.25, which
        // WritesEveryFrameAndItsValues reads back from the JSON lines.
        values.reals.realP = f.number * 0.25;
        // Only the string's bytes are copied; the rest of textA keeps what Reset left.
        std::memcpy(values.texts.textA, f.textA.data(), f.textA.size());
        EXPECT_TRUE(
            writer.AddFrame(f.number, values, f.jpeg.data(), static_cast<uint32_t>(f.jpeg.size())))
            << writer.Error();
    }
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return data;
}

// Every picture here comes from testjpeg::Make with 4:2:0 subsampling and the same fixed settings;
// only the seed makes two pictures of one size differ.
Bytes Picture(int width, int height, uint32_t seed) {
    return testjpeg::Make(width, height, TJSAMP_420, 85, 0, seed);
}

// RFC 4180 rows: quoted fields, doubled quotes, CRLF line ends.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Starts with one open row. Each CRLF outside quotes closes it and opens the next, so text
    // ending in CRLF leaves an empty row last, which is dropped at the end. For example,
    // `a,"b""c"` followed by CRLF gives one row {"a", "b\"c"}.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false, started = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote, and both characters are
            // consumed. A single quote ends the quoted part, and the field goes on until a comma
            // or CRLF.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
        started = true;
    }
    // Empty text fails here too, since started stays false. Text without a final CRLF leaves its
    // last field unflushed and its row non-empty.
    EXPECT_TRUE(started && rows.back().empty() && field.empty()) << "the last row ends with CRLF";
    rows.pop_back();
    return rows;
}

using ExtractTest = CommandTest;

// Negative numbers as printf writes them, wide ones whole; each JPEG byte for
// byte; the values under info's names, texts that are not UTF-8 as \xNN.
TEST_F(ExtractTest, WritesEveryFrameAndItsValues) {
    // Frames -5 and -1 check the sign inside the zero padding, and 1234567 is wider than the
    // padding. The second text holds a byte that is not UTF-8, a comma, quotes and a backslash;
    // the third passes through unchanged.
    const std::vector<Frame> frames = {
        {-5, Picture(64, 48, 1), "plain"},
        {-1, Picture(64, 48, 2), "K\xe9,\"q\"\\"},
        {3, Picture(64, 48, 3), "\xe8\xbd\xa8\xe9\x81\x93"},
        {1234567, Picture(64, 48, 4), ""},
    };
    const std::string source = WriteZova(root_ / "src", "run", frames);
    // These three folder levels do not exist yet, so extract has to make them.
    const fs::path dir = root_ / "out" / "made" / "here";
    const Result run = Zovazivi({"extract", "-o", dir.string(), source});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The list is sorted: '.' sorts before '_', and '-' before digits. Padding is six characters
    // counting the sign, so -5 becomes "-00005" and 3 becomes "000003".
    EXPECT_EQ(NamesIn(dir),
              (std::vector<std::string>{"run.frames.csv", "run_-00001.jpg", "run_-00005.jpg",
                                        "run_000003.jpg", "run_1234567.jpg"}));
    EXPECT_EQ(ReadBytes((dir / "run_-00005.jpg").string()), frames[0].jpeg);
    EXPECT_EQ(ReadBytes((dir / "run_1234567.jpg").string()), frames[3].jpeg);

    const Result info = Zovazivi({"info", "--json", source});
    ASSERT_EQ(info.exitCode, 0);
    // info's ordered JSON gives the value names in the order written, which is the column order
    // the CSV must have after its leading "frame" column.
    const json infoFrames = json::parse(info.out)["frames"];
    const auto rows = ParseCsv(ReadText(dir / "run.frames.csv"));
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> header = {"frame"};
    for (const auto& item : infoFrames[0]["values"].items())
        header.push_back(item.key());
    EXPECT_EQ(rows[0], header);
    // Row r holds frames[r - 1]. Strings must match as written, and other values as nlohmann dumps
    // them, so numbers are compared in the same text form.
    for (size_t r = 1; r < rows.size(); ++r) {
        const json& values = infoFrames[r - 1]["values"];
        ASSERT_EQ(rows[r].size(), header.size());
        EXPECT_EQ(rows[r][0], std::to_string(frames[r - 1].number));
        for (size_t c = 1; c < header.size(); ++c) {
            const json& v = values[header[c]];
            // textA is escaped in the CSV and is checked on its own below.
            if (header[c] == "textA")
                continue;
            EXPECT_EQ(rows[r][c], v.is_string() ? v.get<std::string>() : v.dump()) << header[c];
        }
    }
    const size_t textA =
        static_cast<size_t>(std::find(header.begin(), header.end(), "textA") - header.begin());
    // rows[2] is frame -1. The non-UTF-8 byte comes out as \xe9 and the backslash as \x5c, while
    // the comma and quotes survive through CSV quoting.
    EXPECT_EQ(rows[2][textA], "K\\xe9,\"q\"\\x5c");
    // rows[3] is frame 3, whose text bytes are written unchanged.
    EXPECT_EQ(rows[3][textA], "\xe8\xbd\xa8\xe9\x81\x93");

    // The same values as JSON lines: flat, the same keys in the same order.
    ASSERT_EQ(Zovazivi({"extract", "--json", "-o", dir.string(), source}).exitCode, 0);
    // There is one line per frame and no header line, so four frames give four lines; the second
    // line is frame -1.
    const auto lines = Lines(ReadText(dir / "run.frames.jsonl"));
    ASSERT_EQ(lines.size(), 4u);
    const json second = json::parse(lines[1]);
    std::vector<std::string> keys;
    for (const auto& item : second.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, header);
    EXPECT_EQ(second["frame"], -1);
    EXPECT_EQ(second["textA"], "K\\xe9,\"q\"\\x5c");
    // WriteZova stored -1 * 0.25 for this frame.
    EXPECT_EQ(second["realP"], -0.25);
}

TEST_F(ExtractTest, FramesTakesARangeWithSignedEnds) {
    std::vector<Frame> frames;
    // Seeds of n + 100 keep every seed positive for the negative frame numbers.
    for (const int32_t n : {-20, -7, -5, 0, 4, 9})
        frames.push_back({n, Picture(32, 24, static_cast<uint32_t>(n + 100)), ""});
    const std::string source = WriteZova(root_ / "src", "r", frames);
    // Each range is inclusive at both ends, and either end may be negative. "-20--5" takes -20, -7
    // and -5. "-6-0" takes -5 and 0, since -6 is absent. "5-8" matches no frame and still writes a
    // CSV with only its header. "9-9" takes a single frame.
    const struct {
        std::vector<std::string> option;
        std::vector<std::string> jpegs;
    } cases[] = {
        {{"--frames=-20--5"}, {"r_-00005.jpg", "r_-00007.jpg", "r_-00020.jpg"}},
        {{"--frames", "0-4"}, {"r_000000.jpg", "r_000004.jpg"}},
        {{"--frames=-6-0"}, {"r_-00005.jpg", "r_000000.jpg"}},
        {{"--frames=5-8"}, {}},
        {{"--frames=9-9"}, {"r_000009.jpg"}},
    };
    // k numbers a fresh output folder for each case, so files from one range cannot show up in
    // another.
    int k = 0;
    for (const auto& c : cases) {
        const fs::path dir = root_ / "out" / std::to_string(k++);
        std::vector<std::string> args = {"extract", "-o", dir.string()};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.push_back(source);
        const Result run = Zovazivi(args);
        ASSERT_EQ(run.exitCode, 0) << c.option[0] << run.err;
        std::vector<std::string> expected = c.jpegs;
        expected.push_back("r.frames.csv");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(NamesIn(dir), expected) << c.option[0];
        // The CSV has one row per written JPEG plus the header row.
        EXPECT_EQ(ParseCsv(ReadText(dir / "r.frames.csv")).size(), c.jpegs.size() + 1);
    }
    // Reversed, non-numeric, open-ended, overflowing and three-part ranges are usage errors with
    // exit 2. None may create the output folder, which is checked after the whole loop.
    for (const char* bad : {"--frames=4-3", "--frames=a-b", "--frames=1-", "--frames=-",
                            "--frames=1--", "--frames=99999999999999999999-1", "--frames=1-2-3"}) {
        EXPECT_EQ(
            Zovazivi({"extract", "-o", (root_ / "out" / "bad").string(), bad, source}).exitCode, 2)
            << bad;
    }
    EXPECT_EQ(Zovazivi({"extract", source}).exitCode, 2) << "no -o";
    EXPECT_FALSE(fs::exists(root_ / "out" / "bad"));
}

// A damaged frame is left out and named, the rest is written (exit 3); a
// file that cannot be read at all writes nothing (exit 1).
TEST_F(ExtractTest, UnreadableFramesAndFiles) {
    std::vector<Frame> frames;
    for (int32_t n = 0; n < 4; ++n)
        frames.push_back({n, Picture(32, 24, static_cast<uint32_t>(n)), ""});
    const std::string source = WriteZova(root_ / "src", "d", frames);
    // The converted pair, before the source is damaged.
    ASSERT_EQ(Zovazivi({"convert", "-o", (root_ / "src").string(), source}).exitCode, 0);

    // The source's frame 2 is spoilt only after convert, so the ZIVI pair still holds frame 2
    // intact and gets its own damage below.
    DamageFrame(source, 2);
    const std::string zivi = (root_ / "src" / "d.zivi").string();
    Bytes images = ReadBytes(zivi);
    images[0xA8 + 80 + 40] ^= 0x55;  // image 0's JPEG
    WriteBytes(zivi, images);

    // For the source frame 2 is missing, and for the ZIVI pair image 0. In both, stderr names the
    // damaged one and the CSV has the header and three rows, so that frame's row is left out as
    // well as its JPEG.
    const struct {
        std::string file;
        std::vector<std::string> names;
        std::string named;
    } cases[] = {
        {source, {"d.frames.csv", "d_000000.jpg", "d_000001.jpg", "d_000003.jpg"}, "frame 2"},
        {zivi, {"d.frames.csv", "d_000001.jpg", "d_000002.jpg", "d_000003.jpg"}, "image 0"},
    };
    int k = 0;
    for (const auto& c : cases) {
        const fs::path dir = root_ / "out" / std::to_string(k++);
        const Result run = Zovazivi({"extract", "-o", dir.string(), c.file});
        EXPECT_EQ(run.exitCode, 3) << c.file;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(NamesIn(dir), c.names);
        EXPECT_EQ(ParseCsv(ReadText(dir / "d.frames.csv")).size(), 4u);
    }

    // 300 bytes of 'x' that cannot be read as a source.
    WriteBytes((root_ / "src" / "junk.zova").string(), Bytes(300, 'x'));
    // A missing source, a junk one and a ZIVI index cut to 40 bytes each fail before anything is
    // written: exit 1 and no output folder at all.
    for (const fs::path& file :
         {root_ / "src" / "missing.zova", root_ / "src" / "junk.zova", root_ / "src" / "d.dex"}) {
        const fs::path dir = root_ / "out" / "none";
        if (file.filename() == "d.dex")
            fs::resize_file(root_ / "src" / "d.dex", 40);  // the index cut short
        EXPECT_EQ(Zovazivi({"extract", "-o", dir.string(), file.string()}).exitCode, 1) << file;
        EXPECT_FALSE(fs::exists(dir)) << file;
    }
}

// What stood under an output name is replaced whole; a link there is
// replaced, never followed; no temporary is left.
TEST_F(ExtractTest, ReplacesFilesWithoutFollowingLinks) {
    const std::vector<Frame> frames = {{1, Picture(32, 24, 1), ""}, {2, Picture(32, 24, 2), ""}};
    const std::string source = WriteZova(root_ / "src", "s", frames);
    const fs::path dir = root_ / "out";
    // Three things already stand under the output names: a 10-byte file, a link to a file outside
    // the folder, and a 3-byte CSV.
    WriteBytes((dir / "s_000001.jpg").string(), Bytes(10, 'o'));
    WriteBytes((root_ / "elsewhere").string(), Bytes(5, 'e'));
    fs::create_symlink(root_ / "elsewhere", dir / "s_000002.jpg");
    WriteBytes((dir / "s.frames.csv").string(), Bytes(3, 'c'));

    ASSERT_EQ(Zovazivi({"extract", "-o", dir.string(), source}).exitCode, 0);
    EXPECT_EQ(ReadBytes((dir / "s_000001.jpg").string()), frames[0].jpeg);
    EXPECT_FALSE(fs::is_symlink(dir / "s_000002.jpg"));
    EXPECT_EQ(ReadBytes((dir / "s_000002.jpg").string()), frames[1].jpeg);
    // The link's target keeps its five bytes, so the JPEG was written in place of the link and not
    // through it.
    EXPECT_EQ(ReadBytes((root_ / "elsewhere").string()), Bytes(5, 'e'));
    // Only the three output names remain, so no temporary file is left beside them.
    EXPECT_EQ(NamesIn(dir),
              (std::vector<std::string>{"s.frames.csv", "s_000001.jpg", "s_000002.jpg"}));

    // Names that fill the file system's 255 bytes: the temporaries beside
    // them get shorter names.
    const std::string longName(244, 'n');  // + "_000001.jpg": 255
    // The pair's own names, 244 bytes plus ".zova" or ".zoi", stay under the limit; only the JPEG
    // names reach it.
    const std::string longSource = WriteZova(root_ / "src", longName, frames);
    ASSERT_EQ(Zovazivi({"extract", "-o", (root_ / "long").string(), longSource}).exitCode, 0);
    EXPECT_EQ(ReadBytes((root_ / "long" / (longName + "_000002.jpg")).string()), frames[1].jpeg);
    // The folder holds two JPEGs and the CSV, and nothing else.
    EXPECT_EQ(NamesIn(root_ / "long").size(), 3u);
}

// A ZIVI pair's images are numbered by position, as info numbers them.
TEST_F(ExtractTest, ZiviImagesByPosition) {
    // Frame numbers -3 and 8 differ from the positions 0 and 1 that the ZIVI pair gives its
    // images.
    const std::vector<Frame> frames = {{-3, Picture(32, 24, 7), "a"}, {8, Picture(32, 24, 8), "b"}};
    const std::string source = WriteZova(root_ / "src", "z", frames);
    // convert writes z.zivi and z.dex beside the source. extract is then given the .dex name and
    // still finds the pair.
    ASSERT_EQ(Zovazivi({"convert", "-o", (root_ / "src").string(), source}).exitCode, 0);
    const fs::path dir = root_ / "out";
    ASSERT_EQ(
        Zovazivi({"extract", "-o", dir.string(), (root_ / "src" / "z.dex").string()}).exitCode, 0);
    // Image 1 is frame 8, so its file carries 1, not 8.
    EXPECT_EQ(ReadBytes((dir / "z_000001.jpg").string()), frames[1].jpeg);
    const auto rows = ParseCsv(ReadText(dir / "z.frames.csv"));
    // The CSV columns after "image" follow the record keys that info lists for an image.
    const json record =
        json::parse(Zovazivi({"info", "--json", (root_ / "src" / "z.zivi").string()})
                        .out)["images"][1]["record"];
    std::vector<std::string> header = {"image"};
    for (const auto& item : record.items())
        header.push_back(item.key());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], header);
    // Row 2 is image 1, and its intA still holds the frame number 8 that WriteZova stored.
    EXPECT_EQ(rows[2][0], "1");
    EXPECT_EQ(rows[2][1], "8");  // intA
}

// --- thumbnail ---------------------------------------------------------------

using ThumbnailTest = CommandTest;

// A PNG's pixels as packed RGB rows. Width and height stay 0 when the file cannot be read, which
// the callers' size checks catch.
struct Png {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

Png ReadPng(const std::string& path) {
    // libpng's simplified API needs a zeroed struct with its version set before the read begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return png;
    // The format is set after the header is read and before the buffer is sized, because
    // PNG_IMAGE_SIZE depends on it: three bytes per pixel, with rows packed since the stride
    // passed below is 0.
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    // On failure the function returns with width 0, even though rgb is already sized.
    if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) == 0)
        return png;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    return png;
}

// The first frame, fitted into the box, aspect kept, never enlarged: the very
// pixels the frame viewer draws, losslessly in the PNG.
TEST_F(ThumbnailTest, DrawsTheFirstFrameToFit) {
    // Fitting keeps the aspect and rounds down. 2100 x 1500 in a 128 box gives 128 x 91 (1500 *
    // 128 / 2100 = 91.4), and in 300 gives 300 x 214. 300 x 600 in 64 is bound by its height,
    // giving 32 x 64. 100 x 40 already fits in 128 and keeps its size. The box is 128 when no size
    // is given.
    const struct {
        int width, height;
        std::vector<std::string> size;
        int box, pngWidth, pngHeight;
    } cases[] = {
        {2100, 1500, {}, 128, 128, 91},
        {2100, 1500, {"-s", "300"}, 300, 300, 214},
        {300, 600, {"--size", "64"}, 64, 32, 64},
        {100, 40, {"-s", "128"}, 128, 100, 40},
    };
    int k = 0;
    for (const auto& c : cases) {
        std::string name = "t";
        name += std::to_string(k++);
        // The first frame's JPEG is kept as the reference for the pixels; the second has another
        // seed, so drawing it would not match.
        const Bytes first = Picture(c.width, c.height, 11);
        const std::string source =
            WriteZova(root_ / "src", name,
                      {{5, first, ""}, {6, Picture(c.width, c.height, 12), ""}}, c.width, c.height);
        const std::string out = (root_ / "out" / (name + ".png")).string();
        std::vector<std::string> args = {"thumbnail"};
        args.insert(args.end(), c.size.begin(), c.size.end());
        args.insert(args.end(), {source, out});
        const Result run = Zovazivi(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Png png = ReadPng(out);
        EXPECT_EQ(png.width, c.pngWidth);
        EXPECT_EQ(png.height, c.pngHeight);
        // The same decoder drawing the same JPEG into the same box gives the exact pixels the PNG
        // must hold, byte for byte.
        PictureDecoder decoder;
        RgbPicture expected;
        std::string error;
        ASSERT_TRUE(decoder.Draw(first.data(), first.size(), c.box, c.box, expected, error));
        EXPECT_EQ(png.rgb, expected.pixels);
    }
    // Only the four thumbnails are there, so no temporary files are left.
    EXPECT_EQ(NamesIn(root_ / "out"),
              (std::vector<std::string>{"t0.png", "t1.png", "t2.png", "t3.png"}));
    // A size of 0 is a usage error, and the relative "x.png" is not written.
    EXPECT_EQ(
        Zovazivi({"thumbnail", "-s", "0", (root_ / "src" / "t0.zova").string(), "x.png"}).exitCode,
        2);
}

// A damaged first frame is passed over; a ZIVI pair draws its first image.
TEST_F(ThumbnailTest, PassesOverFramesItCannotDraw) {
    // A progressive 4:4:4 JPEG passed through testjpeg::Resized with 16384 x 16384, as the frame
    // the command cannot draw.
    const Bytes bomb = testjpeg::Resized(
        testjpeg::Make(640, 480, TJSAMP_444, 100, TJFLAG_PROGRESSIVE), 16384, 16384);
    const std::string source =
        WriteZova(root_ / "src", "b", {{0, bomb, ""}, {1, Picture(200, 100, 3), ""}}, 200, 100);
    const std::string out = (root_ / "out" / "b.png").string();
    // Frame 1, 200 x 100, fits the 128 box as 128 x 64. The skipped frame 0 is named on stderr,
    // and the exit stays 0.
    const Result run = Zovazivi({"thumbnail", source, out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("frame 0"), std::string::npos) << run.err;
    EXPECT_EQ(ReadPng(out).width, 128);

    ASSERT_EQ(Zovazivi({"convert", "-o", (root_ / "src").string(), source}).exitCode, 0);
    // The ZIVI pair made from this source also gives a thumbnail 64 high, the height of 200 x 100
    // fitted to 128.
    ASSERT_EQ(Zovazivi({"thumbnail", (root_ / "src" / "b.zivi").string(), out}).exitCode, 0);
    EXPECT_EQ(ReadPng(out).height, 64);
}

// Nothing to draw: exit 1, no file, and a file that stood there as it was.
TEST_F(ThumbnailTest, AFailureLeavesNoFile) {
    // The only frame cannot be drawn, so there is nothing to draw.
    const Bytes bomb = testjpeg::Resized(Picture(64, 64, 1), 12000, 12000);
    const std::string source = WriteZova(root_ / "src", "x", {{0, bomb, ""}});
    const fs::path out = root_ / "out";
    // new.png must not appear, which the name check below confirms.
    EXPECT_EQ(Zovazivi({"thumbnail", source, (out / "new.png").string()}).exitCode, 1);
    WriteBytes((out / "old.png").string(), Bytes(4, 'k'));
    // The failed run leaves old.png with its 4 bytes.
    EXPECT_EQ(Zovazivi({"thumbnail", source, (out / "old.png").string()}).exitCode, 1);
    EXPECT_EQ(ReadBytes((out / "old.png").string()), Bytes(4, 'k'));
    EXPECT_EQ(NamesIn(out), (std::vector<std::string>{"old.png"}));

    const std::string good = WriteZova(root_ / "src", "g", {{0, Picture(64, 48, 2), ""}});
    // A missing output folder and a missing source both fail with 1 and add no file.
    EXPECT_EQ(Zovazivi({"thumbnail", good, (out / "no" / "such.png").string()}).exitCode, 1);
    EXPECT_EQ(
        Zovazivi({"thumbnail", (root_ / "src" / "none.zova").string(), (out / "n.png").string()})
            .exitCode,
        1);
    EXPECT_EQ(NamesIn(out), (std::vector<std::string>{"old.png"}));
}

// A thumbnail service makes the output file, empty, and reads the picture back
// through the descriptor it holds (tumbler does): that very file is filled.
TEST_F(ThumbnailTest, FillsAServicesEmptyPlaceholder) {
    const std::string source = WriteZova(root_ / "src", "p", {{0, Picture(64, 48, 2), ""}});
    const std::string out = (root_ / "out" / "tumbler-XXXX.png").string();
    // O_EXCL makes the empty file here, as a service does, and `held` stays open across the run.
    const int held = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(Zovazivi({"thumbnail", source, out}).exitCode, 0);
    unsigned char magic[8] = {};
    // This reads through the held descriptor, so finding the PNG signature there means the command
    // wrote into this same file rather than putting a new file under its name.
    EXPECT_EQ(::pread(held, magic, sizeof magic, 0), 8);
    ::close(held);
    EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
    // 64 x 48 fits the default 128 box and is not enlarged.
    EXPECT_EQ(ReadPng(out).width, 64);
}

}  // namespace
