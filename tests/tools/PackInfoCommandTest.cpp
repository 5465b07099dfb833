// `zovazivi pack` writes a pair that the reader module gives back frame for
// frame, byte exact; `zovazivi info` checks it and keeps its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/SourceReader.h"
#include "support/ByteFiles.h"
#include "support/CommandTest.h"
#include "support/DamageFrame.h"
#include "support/SampleRecords.h"
#include "support/ScratchDir.h"
#include "support/TestJpeg.h"

namespace {

using zovazivi_test::Result;
using zovazivi_test::RunZovazivi;

// The exit code of zovazivi run with `args`.
int RunTool(const std::vector<std::string>& args) {
    // This returns only the exit code; tests that need stdout or stderr call RunZovazivi
    // themselves.
    return RunZovazivi(args).exitCode;
}

TEST(PackTest, ReaderGivesBackTheHeaderValuesAndJpegs) {
    ScratchDir dir;
    std::vector<Bytes> jpegs;
    std::vector<std::string> files;
    for (int n = 0; n < 3; ++n) {
        // Fake JPEGs of 100, 150 and 200 bytes, so any mix-up between frames shows as a size or
        // content mismatch.
        jpegs.push_back(FakeJpeg(100 + static_cast<size_t>(n) * 50, static_cast<unsigned>(n)));
        std::string name = "f";
        name += std::to_string(n);
        name += ".jpg";
        const std::string path = dir / name;
        WriteBytes(path, jpegs.back());
        files.push_back(path);
    }
    // Values at the edges of their fields: textA fills 31 bytes, byte1 is 255, word1 is 65535 and
    // imageHeight is -1. code1 and code2 are ten hex digits for five bytes, code2 in mixed case.
    // "frame" holds values for every frame, and "frames" holds values for the frames in order,
    // here the first two.
    const nlohmann::json header = {
        {"code1", "0a0b0c0d0e"},
        {"textA", "a text that fills its 31 bytes."},
        {"byte1", 255},
        {"byte2", 1},
        {"textC", "C123456789"},
        {"textB", "twenty-four characters.."},
        {"timestamp1", "2021-12-31 23:59:59.500"},
        {"timestamp2", "20-01-05 00:00:00"},
        {"word1", 65535},
        {"word2", 2},
        {"word3", 3},
        {"word4", 4},
        {"imageHeight", -1},
        {"imageWidth", 4097},
        {"word5", 5},
        {"textD", "D"},
        {"code2", "ffFF00ff01"},
        {"byte3", 200},
        {"frame", {{"intA", -7}, {"longD", 4294967301}, {"textA", "every frame"}, {"charP", "p"}}},
        {"frames",
         {{{"realP", 2.5}, {"textC", "0123456789"}, {"textA", "thirty bytes, no zero byte...."}},
          {{"intB", 70000}}}},
    };
    const std::string headerText = header.dump();
    WriteBytes(dir / "h.json", Bytes(headerText.begin(), headerText.end()));
    // --first -1 numbers the three JPEGs -1, 0 and 1.
    std::vector<std::string> pack = {"pack", "-o",       dir / "p.zova", "--first",
                                     "-1",   "--header", dir / "h.json"};
    pack.insert(pack.end(), files.begin(), files.end());
    ASSERT_EQ(RunTool(pack), 0);
    // An exit of 0 from info means it reads the written pair whole.
    ASSERT_EQ(RunTool({"info", dir / "p.zova"}), 0);

    IRlomfFile* reader = nullptr;
    ZIVI_CreateReaderLomFile(&reader);
    // OpenFile takes the data and index paths and returns 1 on success.
    ASSERT_EQ(reader->OpenFile((dir / "p.zova").c_str(), (dir / "p.zoi").c_str(), 0), 1);
    const SourceFileHead* head = reader->GetHead();
    EXPECT_EQ(std::memcmp(head->code1, "\x0a\x0b\x0c\x0d\x0e", 5), 0);
    EXPECT_EQ(std::memcmp(head->textA, "a text that fills its 31 bytes.", 31), 0);
    EXPECT_EQ(head->byte1, 255);
    EXPECT_EQ(std::memcmp(head->textC, "C123456789", 10), 0);
    // textB has 24 characters, and the rest of its 30 bytes must be zero.
    EXPECT_EQ(std::memcmp(head->textB, "twenty-four characters..\0\0\0\0\0", 30), 0);
    // timestamp2 is compared as a terminated string.
    EXPECT_STREQ(head->timestamp2, "20-01-05 00:00:00");
    EXPECT_EQ(head->word1, 65535);
    EXPECT_EQ(head->imageHeight, -1);
    EXPECT_EQ(head->imageWidth, 4097);
    EXPECT_EQ(std::memcmp(head->code2, "\xff\xff\x00\xff\x01", 5), 0);
    EXPECT_EQ(head->byte3, 200);

    FrameRange range{};
    reader->GetFrameRange(&range);
    EXPECT_EQ(range.firstFrame, -1);
    EXPECT_EQ(range.lastFrame, 1);
    for (int n = -1; n <= 1; ++n) {
        SourceFrame frame;
        frame.Reset();
        ASSERT_EQ(reader->ReadFrame(&frame, n), 1);
        SourceFrame expected;
        // Expected values start all zero and then take what the header gave. The "frame" values go
        // to every frame, the first "frames" entry to frame -1 (textA included), and the second to
        // frame 0.
        std::memset(reinterpret_cast<unsigned char*>(&expected), 0, sizeof expected);
        expected.ints.intA = -7;
        expected.ints.longD = 4294967301;
        std::strcpy(expected.texts.textA, "every frame");
        expected.reals.charP = 'p';
        if (n == -1) {
            expected.reals.realP = 2.5;
            std::memcpy(expected.texts.textC, "0123456789", 10);
            // The 30-byte text replaces "every frame" whole, with no terminator.
            std::memcpy(expected.texts.textA, "thirty bytes, no zero byte....", 30);
        }
        if (n == 0)
            expected.ints.intB = 70000;
        // Only the values part, kSourceFrameValueBytes long, is compared byte for byte; the JPEG
        // is checked on its own next.
        EXPECT_EQ(std::memcmp(&frame, &expected, kSourceFrameValueBytes), 0) << n;
        const Bytes& jpeg = jpegs[static_cast<size_t>(n + 1)];
        // Frame n's JPEG is jpegs[n + 1], since numbering starts at -1.
        EXPECT_EQ(Bytes(frame.jpegData, frame.jpegData + frame.jpegSize), jpeg) << n;
    }
    reader->CloseFile();
    reader->Release();
}

TEST(PackTest, RefusesBadHeadersAndUsage) {
    ScratchDir dir;
    WriteBytes(dir / "a.jpg", FakeJpeg(40, 1));
    // Each of these is refused with exit 1: an unknown name; 256 for a byte; 40000 for imageWidth;
    // code1 with too few digits or digits that are not hex; 32 characters for textA, which fills
    // at 31; 31 characters for a frame's textA, where 30 were taken above; a number where text
    // belongs; an array instead of an object; and JSON cut short.
    const char* bad[] = {
        R"({"nosuch": 1})",
        R"({"byte1": 256})",
        R"({"imageWidth": 40000})",
        R"({"code1": "0102"})",
        R"({"code1": "zz02030405"})",
        R"({"textA": "01234567890123456789012345678901"})",
        R"({"frame": {"textA": "0123456789012345678901234567890"}})",
        R"({"frame": {"textA": 5}})",
        R"([1, 2])",
        R"({"textA": )",
    };
    for (const char* json : bad) {
        WriteBytes(dir / "h.json", Bytes(json, json + std::strlen(json)));
        EXPECT_EQ(
            RunTool({"pack", "-o", dir / "x.zova", "--header", dir / "h.json", dir / "a.jpg"}), 1)
            << json;
    }
    // These are usage errors with exit 2: no -o, no JPEG, and two frames from --first 2147483647,
    // whose second number would pass INT_MAX.
    EXPECT_EQ(RunTool({"pack", dir / "a.jpg"}), 2) << "no -o";
    EXPECT_EQ(RunTool({"pack", "-o", dir / "x.zova"}), 2) << "no JPEG";
    EXPECT_EQ(RunTool({"pack", "-o", dir / "x.zova", "--first", "2147483647", dir / "a.jpg",
                       dir / "a.jpg"}),
              2)
        << "numbers past INT_MAX";
}

// Headers as anyone may write them: refused with exit 1 and one line that
// says why, never a crash.
TEST(PackTest, RefusesHostileHeadersWithOneLineReasons) {
    ScratchDir dir;
    WriteBytes(dir / "a.jpg", FakeJpeg(40, 1));
    // 300000 repetitions of an array holding an object under "frames", far past 8 levels.
    std::string deepFrames = R"({"frames":)";
    for (int i = 0; i < 300000; ++i)
        deepFrames += R"([{"intA":)";
    deepFrames += '1';
    deepFrames.append(300000, '}');
    struct Case {
        const char* what;
        std::string json;
        std::string why;  // what stderr says after "HEADER: "
    };
    // Nesting past 8 levels is refused in any field. The nine-level case is one over the limit: an
    // object, an array, an object, then six arrays.
    const std::vector<Case> cases = {
        {"a field nested a million deep",
         R"({"textA":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}",
         "nested deeper than 8 levels"},
        {"frames nested deep", deepFrames, "nested deeper than 8 levels"},
        {"nine levels", R"({"frames":[{"a":[[[[[[1]]]]]]}]})", "nested deeper than 8 levels"},
        {"control characters in a name", "{\"no\\u001b[2J\\nsuch\": 1}",
         "field \"no\\x1b[2J\\nsuch\": no such field"},
        {"bytes that are not UTF-8", "{\"textA\": \"\xff\"}", "not valid JSON: "},
        {"more after the object", R"({"byte1": 1} {"byte1": 2})", "not valid JSON: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "h.json", Bytes(c.json.begin(), c.json.end()));
        const Result run =
            RunZovazivi({"pack", "-o", dir / "x.zova", "--header", dir / "h.json", dir / "a.jpg"});
        EXPECT_EQ(run.exitCode, 1);
        // stderr starts with the header's path, ": " and the reason, e.g. "…/h.json: nested deeper
        // than 8 levels".
        EXPECT_EQ(run.err.rfind(dir / "h.json" + ": " + c.why, 0), 0u) << run.err;
        // The only NUL, escape or newline allowed is the newline ending stderr, so names with
        // control characters come out escaped on one line.
        EXPECT_EQ(run.err.find_first_of(std::string("\0\x1b\n", 3)), run.err.size() - 1) << run.err;
    }
    // Nesting that a header needs is taken.
    const std::string fits = R"({"frame":{"intA":1},"frames":[{"intB":2}]})";
    WriteBytes(dir / "h.json", Bytes(fits.begin(), fits.end()));
    EXPECT_EQ(RunTool({"pack", "-o", dir / "x.zova", "--header", dir / "h.json", dir / "a.jpg"}),
              0);
}

// info's JSON goes out as the frames are read, and is what one dump of the
// whole document prints; its text lines stay lines, whatever names and
// texts they show.
TEST(InfoTest, JsonAsOneDumpAndTextAsLines) {
    ScratchDir dir;
    // The folder's name holds a newline and an escape sequence, which info's text output must show
    // escaped.
    const std::string folder = dir / "new\nline\x1b[2J";
    std::filesystem::create_directories(folder);
    WriteBytes(dir / "a.jpg", FakeJpeg(40, 1));
    // These texts hold an escape, a newline, a backslash and quotes, in both a header field and
    // the first frame.
    const std::string header = R"({"textA":"a\u001b[31m\nb\\","frames":[{"textA":"\"q\""}]})";
    WriteBytes(dir / "h.json", Bytes(header.begin(), header.end()));
    const std::string zova = folder + "/p.zova";
    ASSERT_EQ(RunTool({"pack", "-o", zova, "--header", dir / "h.json", dir / "a.jpg", dir / "a.jpg",
                       dir / "a.jpg"}),
              0);
    ASSERT_EQ(RunTool({"convert", "-o", folder, zova}), 0);
    // A damaged copy of the pair, so info's JSON is also checked on a source with an unreadable
    // frame.
    WriteBytes(dir / "damaged.zova", ReadBytes(zova));
    WriteBytes(dir / "damaged.zoi", ReadBytes(folder + "/p.zoi"));
    DamageFrame(dir / "damaged.zova", 0);

    for (const std::string& path : {zova, folder + "/p.zivi", dir / "damaged.zova"}) {
        SCOPED_TRACE(path);
        const Result run = RunZovazivi({"info", "--json", path});
        // What info prints as it reads must equal parsing that output and dumping it again with
        // indent 2, plus a final newline.
        EXPECT_EQ(nlohmann::ordered_json::parse(run.out).dump(2) + "\n", run.out);
    }

    const Result text = RunZovazivi({"info", zova});
    EXPECT_EQ(text.exitCode, 0);
    const std::vector<std::string> lines = zovazivi_test::Lines(text.out);
    // The newline and ESC in the path are shown as \n and \x1b, so the path stays on one line.
    const std::string shown = dir / "new\\nline\\x1b[2J";
    EXPECT_EQ(lines.at(0), "ZOVA data " + shown + "/p.zova");
    EXPECT_EQ(lines.at(1), "     index " + shown + "/p.zoi");
    // The header's textA is shown quoted, with its escape, newline and backslash escaped.
    EXPECT_EQ(lines.at(4), R"(  textA       "a\x1b[31m\nb\\")");
    EXPECT_NE(lines.at(22).find(R"( textA="\"q\"" )"), std::string::npos) << lines.at(22);
    // There are 26 lines in all, so no text added a line.
    EXPECT_EQ(lines.size(), 26u) << text.out;
}

TEST(InfoTest, ExitCodes) {
    ScratchDir dir;
    WriteBytes(dir / "a.jpg", FakeJpeg(40, 1));
    ASSERT_EQ(RunTool({"pack", "-o", dir / "ok.zova", dir / "a.jpg"}), 0);
    EXPECT_EQ(RunTool({"info", dir / "ok.zoi"}), 0) << "the index names the pair too";
    const Result shown = RunZovazivi({"info", "--json", dir / "ok.zova"});
    EXPECT_EQ(shown.exitCode, 0);
    const auto json = nlohmann::json::parse(shown.out);
    EXPECT_EQ(json["frames"][0]["jpegSize"], 40);
    // An unset code1 shows as ten zero hex digits.
    EXPECT_EQ(json["header"]["code1"], "0000000000");

    EXPECT_EQ(RunTool({"info", dir / "missing.zova"}), 1);
    WriteBytes(dir / "junk.bin", Bytes(10, 7));
    EXPECT_EQ(RunTool({"info", dir / "junk.bin"}), 1);
    Bytes data = ReadBytes(dir / "ok.zova");
    // Flipping the last byte of the one-frame data file breaks that frame's CRC. info then exits 1
    // and names frame 0's block at offset 256.
    data.back() ^= 1;
    WriteBytes(dir / "ok.zova", data);
    const Result crc = RunZovazivi({"info", dir / "ok.zova"});
    EXPECT_EQ(crc.exitCode, 1);
    EXPECT_NE((crc.out + crc.err).find("frame 0 block at 256: CRC"), std::string::npos);

    // Every damaged frame is named, not only the first.
    ASSERT_EQ(
        RunTool({"pack", "-o", dir / "three.zova", dir / "a.jpg", dir / "a.jpg", dir / "a.jpg"}),
        0);
    data = ReadBytes(dir / "three.zova");
    // Frame blocks follow one another from offset 256, each `block` bytes long with its 40-byte
    // JPEG. The same byte is flipped in blocks 0 and 2, leaving frame 1 whole.
    const size_t block = 0xB8 + 40;
    data[256 + 0xB8] ^= 1;              // frame 0
    data[256 + 2 * block + 0xB8] ^= 1;  // frame 2
    WriteBytes(dir / "three.zova", data);
    const Result damaged = RunZovazivi({"info", "--json", dir / "three.zova"});
    EXPECT_EQ(damaged.exitCode, 1);
    // The damage goes to stderr, apart from the document.
    ASSERT_EQ(damaged.err.rfind("damaged: ", 0), 0u) << damaged.err;
    const auto report = nlohmann::json::parse(damaged.out);
    // Both damaged frames are listed, while frame 1 still reports its 40-byte JPEG.
    EXPECT_EQ(report["unreadableFrames"], nlohmann::json::array({0, 2}));
    ASSERT_EQ(report["frames"].size(), 3u);
    EXPECT_EQ(report["frames"][1]["jpegSize"], 40);
    EXPECT_NE(report["frames"][2]["unreadable"].get<std::string>().find("CRC"), std::string::npos);
    // No path and an unknown option are usage errors.
    EXPECT_EQ(RunTool({"info"}), 2);
    EXPECT_EQ(RunTool({"info", "--nosuch", "x"}), 2);
}

// For a source whose images are halved, info names the frames that the
// halving's checks of their headers keep at full size, in the words and keys
// of convert; the pair is intact all the same. A source that is not halved
// names none.
TEST(InfoTest, NamesFramesAHalvingKeepsAtFullSize) {
    ScratchDir dir;
    // pack runs without a header, and the source's images are later reported as 2100 x 40, the
    // size of this first JPEG.
    WriteBytes(dir / "good.jpg", testjpeg::Make(2100, 40, TJSAMP_420));
    WriteBytes(dir / "higher.jpg", testjpeg::Make(2100, 41, TJSAMP_420));
    WriteBytes(dir / "junk.jpg", Bytes(100, 'x'));
    // Frames 0 and 2 are good, frame 1 is not a JPEG, and frame 3 is one pixel higher than the
    // source's images.
    const std::vector<std::string> frames = {dir / "good.jpg", dir / "junk.jpg", dir / "good.jpg",
                                             dir / "higher.jpg"};
    std::vector<std::string> pack = {"pack", "-o", dir / "wide.zova"};
    pack.insert(pack.end(), frames.begin(), frames.end());
    ASSERT_EQ(RunTool(pack), 0);

    const Result text = RunZovazivi({"info", dir / "wide.zova"});
    // The exit is 0 despite the named frames, since the pair itself is intact.
    EXPECT_EQ(text.exitCode, 0) << text.err;
    std::vector<std::string> named;
    for (const std::string& line : zovazivi_test::Lines(text.out)) {
        if (line.find("kept at full size") != std::string::npos)
            named.push_back(line);
    }
    ASSERT_EQ(named.size(), 2u) << text.out;
    // Frame 1's line starts with the reason, and the decoder's own message follows it.
    EXPECT_EQ(named[0].rfind("frame 1: kept at full size: not a JPEG the decoder can read: ", 0),
              0u)
        << named[0];
    EXPECT_EQ(named[1],
              "frame 3: kept at full size: larger than the source's header says: 2100 x 41 "
              "pixels, the source's images 2100 x 40 pixels");

    const Result json = RunZovazivi({"info", "--json", dir / "wide.zova"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    // The JSON lists the same frames and gives each a reason key; a good frame has no
    // keptAtFullSize entry.
    EXPECT_EQ(doc["fullSizeFrames"], nlohmann::json::array({1, 3}));
    EXPECT_EQ(doc["frames"][1]["keptAtFullSize"]["reason"], "not_jpeg");
    EXPECT_EQ(doc["frames"][3]["keptAtFullSize"]["reason"], "larger_than_source");
    EXPECT_FALSE(doc["frames"][0].contains("keptAtFullSize"));

    // The same frames in a source 2048 wide: nothing is halved.
    const std::string header = R"({"imageWidth":2048})";
    WriteBytes(dir / "h.json", Bytes(header.begin(), header.end()));
    pack = {"pack", "-o", dir / "narrow.zova", "--header", dir / "h.json"};
    pack.insert(pack.end(), frames.begin(), frames.end());
    ASSERT_EQ(RunTool(pack), 0);
    const Result narrow = RunZovazivi({"info", "--json", dir / "narrow.zova"});
    EXPECT_EQ(narrow.exitCode, 0) << narrow.err;
    // With imageWidth 2048 in the header, no frame is named, not even the junk one.
    EXPECT_EQ(nlohmann::json::parse(narrow.out)["fullSizeFrames"], nlohmann::json::array());
}

}  // namespace
