/*
 * Builds synthetic ZOVA sources for the demo, the tests and the benchmarks. SampleHead fills a
 * header from a SampleSource, and SampleFrameValues derives every per-frame value from the frame
 * number alone. WriteSampleSource drives a ZovaWriter across the frame range, pairing those values
 * with JPEGs from SyntheticPictures. It skips frames marked missing and lets alterJpeg damage the
 * rest. DemoSources describes three sources of different size, colour and gaps.
 */
#include "tools/samples/SampleSources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "components/ZovaWriter.h"
#include "tools/samples/SyntheticJpeg.h"

namespace {

// The field is zero-filled and then gets at most N-1 bytes, so it is always terminated and longer
// text is cut off. For example, with N = 4 the text "CAM1" is stored as "CAM".
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

}  // namespace

SourceFileHead SampleHead(const SampleSource& source) {
    SourceFileHead head;
    // Zeroing the whole header first leaves every field and padding byte that is not set below at
    // zero.
    std::memset(&head, 0, sizeof head);
    const uint8_t code1[5] = {0x5A, 0x56, 0x01, 0x03, 0x10};
    std::memcpy(head.code1, code1, sizeof code1);
    CopyText(head.textA, ("line 3 " + source.name).c_str());
    head.byte1 = 3;
    head.byte2 = 1;
    CopyText(head.textC, "U");
    // Eight-bit characters, the first 20 used, no terminator needed.
    std::memcpy(head.textB, "CH-0042 upbound track survey", 28);
    CopyText(head.timestamp1, "2024-05-17 08:30:00");
    CopyText(head.timestamp2, "2024-05-17 08:42:15");
    head.word1 = 25;  // frames per second
    head.word2 = 1;
    head.word3 = 3;
    head.word4 = 0;
    // Both sizes are narrowed to int16_t; the demo sizes, up to 4096, fit.
    head.imageHeight = static_cast<int16_t>(source.height);
    head.imageWidth = static_cast<int16_t>(source.width);
    head.word5 = static_cast<uint16_t>(source.colour ? 24 : 8);
    CopyText(head.textD, source.colour ? "camera 1 colour" : "camera 2 gray");
    const uint8_t code2[5] = {0x01, 0x00, 0x02, 0x00, 0x7F};
    std::memcpy(head.code2, code2, sizeof code2);
    head.byte3 = 1;
    return head;
}

SourceFrame SampleFrameValues(int32_t number) {
    SourceFrame frame;
    // The unset arrays and the JPEG pointer and size are cleared after Reset. The frame then
    // carries no picture; WriteSampleSource passes the JPEG to AddFrame separately.
    frame.Reset();
    std::memset(frame.ints.unset0C, 0, sizeof frame.ints.unset0C);
    std::memset(frame.reals.unset04, 0, sizeof frame.reals.unset04);
    std::memset(frame.reals.unset24, 0, sizeof frame.reals.unset24);
    std::memset(frame.reals.unset3A, 0, sizeof frame.reals.unset3A);
    std::memset(frame.unsetA1, 0, sizeof frame.unsetA1);
    std::memset(frame.unsetAC, 0, sizeof frame.unsetAC);
    frame.jpegSize = 0;
    frame.jpegData = nullptr;

    // Each frame is 0.8 m further along the track, 40 ms after the last.
    const double metres = 12345.0 + 0.8 * number;
    // Worked example for number 10: metres is 12353.0, intB is 123530, intC is 10, and longD is
    // the base plus 400.
    frame.ints.intA = number;
    frame.ints.intB = static_cast<int32_t>(metres * 10.0);
    // This counter cycles 0 to 24, matching the header's 25 frames per second.
    frame.ints.intC = number % 25;
    frame.ints.longD = 1715934600000LL + 40LL * number;
    frame.reals.intP = 3;
    frame.reals.realP = metres / 1000.0;
    frame.reals.realQ = 72.0;
    frame.reals.realR = 0.5;
    frame.reals.intQ = 1;
    // Both coordinates drift by 1e-6 per metre from a fixed origin, so frame 10 adds 0.012353 to
    // each.
    frame.reals.realS = 31.2304 + metres * 1e-6;
    frame.reals.realT = 121.4737 + metres * 1e-6;
    frame.reals.charP = 'U';
    frame.reals.charQ = 'L';
    char mark[30];
    // The mark splits metres into kilometres and the remainder. Frame 0 at 12345 m gives
    // "K12+345", and frame 10 at 12353 m gives "K12+353".
    const auto km = static_cast<int>(metres / 1000.0);
    const auto m = static_cast<int>(metres) % 1000;
    std::snprintf(mark, sizeof mark, "K%d+%03d", km, m);
    CopyText(frame.texts.textA, mark);
    CopyText(frame.texts.textB, "station Hongqiao");
    frame.texts.byteA = 1;
    frame.texts.byteB = 2;
    // This value keeps only the low byte, so it wraps every 256 frames.
    frame.texts.byteC = static_cast<uint8_t>(number & 0xFF);
    CopyText(frame.texts.textC, "CAM1");
    return frame;
}

// The return value counts only frames actually written, so missing frames are not included. Any
// failure from Open, the encoder, AddFrame or Close returns -1 with the writer's or encoder's
// message.
int64_t WriteSampleSource(const std::string& folder, const SampleSource& source,
                          std::string& error) {
    const std::string dataPath = folder + "/" + source.name + ".zova";
    const std::string indexPath = folder + "/" + source.name + ".zoi";
    ZovaWriter writer;
    if (!writer.Open(dataPath, indexPath, SampleHead(source), source.firstFrame,
                     source.lastFrame)) {
        error = writer.Error();
        return -1;
    }
    SyntheticPictures pictures(source.width, source.height, source.colour, source.quality);
    std::vector<std::vector<unsigned char>> cycle(
        static_cast<size_t>(source.pictureCycle > 0 ? source.pictureCycle : 0));
    int64_t written = 0;
    for (int64_t n = source.firstFrame; n <= source.lastFrame; ++n) {
        const auto number = static_cast<int32_t>(n);
        if (source.missing && source.missing(number))
            continue;
        std::vector<unsigned char> jpeg;
        if (source.pictureCycle > 0) {
            // Pictures are counted from firstFrame. With a cycle of 36 and firstFrame 0, frame 40
            // uses picture 4. Each picture is encoded once, on first use, with its picture index
            // rather than the frame number.
            const auto picture = static_cast<size_t>((n - source.firstFrame) % source.pictureCycle);
            if (cycle[picture].empty())
                cycle[picture] = pictures.Jpeg(static_cast<int64_t>(picture));
            // The cached picture is copied, so alterJpeg changes only this frame and never the
            // cache.
            jpeg = cycle[picture];
        } else {
            jpeg = pictures.Jpeg(n);
        }
        if (jpeg.empty()) {
            error = "cannot encode frame " + std::to_string(n) + " of " + dataPath;
            return -1;
        }
        // alterJpeg runs after the empty check, so it may shrink or empty the bytes that get
        // written.
        if (source.alterJpeg)
            source.alterJpeg(number, jpeg);
        // The frame values follow the frame number even when the picture repeats.
        if (!writer.AddFrame(number, SampleFrameValues(number), jpeg.data(),
                             static_cast<uint32_t>(jpeg.size()))) {
            error = writer.Error();
            return -1;
        }
        ++written;
    }
    // A failing Close is reported the same way as a failing frame.
    if (!writer.Close()) {
        error = writer.Error();
        return -1;
    }
    return written;
}

// The hd source keeps the default 1920x1080 colour at quality 90 and repeats 36 pictures over 180
// frames. The wide source repeats 8 pictures over 24 frames.
std::vector<SampleSource> DemoSources() {
    SampleSource hd;
    hd.name = "track_1920x1080";
    hd.firstFrame = 0;
    hd.lastFrame = 179;
    hd.pictureCycle = 36;

    SampleSource wide;
    wide.name = "survey_4096x3000";
    wide.width = 4096;
    wide.height = 3000;
    wide.firstFrame = 1;
    wide.lastFrame = 24;
    wide.pictureCycle = 8;

    SampleSource gaps;
    gaps.name = "gaps_1280x720";
    gaps.width = 1280;
    gaps.height = 720;
    gaps.colour = false;
    gaps.quality = 85;
    gaps.firstFrame = 500;
    gaps.lastFrame = 599;
    // Every seventh frame is missing, and a run of ten in the middle.
    gaps.missing = [](int32_t n) { return n % 7 == 0 || (n >= 540 && n < 550); };

    return {hd, wide, gaps};
}
