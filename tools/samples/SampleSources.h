// Sample ZOVA sources made by the project itself: the demo set of
// `zovazivi sample`, and the sources of the tests and benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/Records.h"

struct SampleSource {
    std::string name;  // base name: NAME.zova and NAME.zoi
    int width = 1920;
    int height = 1080;
    bool colour = true;
    int quality = 90;
    int32_t firstFrame = 0;
    int32_t lastFrame = 99;
    // 0: every frame shows its own picture; N: the frames repeat N pictures
    // (quick to make for long sources).
    int32_t pictureCycle = 0;
    // Frame numbers of the range that the source leaves out (its gaps).
    std::function<bool(int32_t)> missing;
    // Changes a frame's JPEG before it is written (for damaged frames).
    std::function<void(int32_t, std::vector<unsigned char>&)> alterJpeg;
};

// A plausible header for a source of that size; magic and version are set by
// the writer.
SourceFileHead SampleHead(const SampleSource& source);

// Plausible values of frame `number`: counters, position, speed, texts.
SourceFrame SampleFrameValues(int32_t number);

// Writes NAME.zova and NAME.zoi into `folder` (which must exist). Returns the
// number of frames written, or -1 with `error` set.
int64_t WriteSampleSource(const std::string& folder, const SampleSource& source,
                          std::string& error);

// The demo set: a 1920x1080 colour source, a 4096x3000 colour source (halved
// on conversion) and a 1280x720 gray source with gaps in its frame range.
std::vector<SampleSource> DemoSources();
