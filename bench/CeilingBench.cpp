// One process of the halving ceiling: the bare TurboJPEG calls (BareHalve)
// over the JPEG files given, nothing else. run-bench.sh starts one such
// process per core, each with its share of the frames, and times them
// together against `zovazivi convert` of the same frames: what the machine
// could do with every core on the bare calls alone.
//
//   halving_ceiling_bench --start-at=UNIX_SECONDS [--frame=WxH] FILE...
//
// The files are read into memory first; the halving starts at the given
// wall-clock time (so that the processes start together, whoever loaded
// faster), or at once if that time has passed. Prints "start S" and "end E"
// (wall-clock seconds), "cpu_seconds C" (the process's CPU time from start
// to end) and "frames N".
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/BareHalving.h"

namespace {

double Seconds(clockid_t clock) {
    struct timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void SleepUntil(double seconds) {
    struct timespec at {};
    at.tv_sec = static_cast<time_t>(seconds);
    at.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    int width = 4096, height = 3000;
    double startAt = 0;
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--start-at=", 0) == 0) {
            startAt = std::atof(arg.c_str() + 11);
        } else if (arg.rfind("--frame=", 0) == 0) {
            if (std::sscanf(arg.c_str() + 8, "%dx%d", &width, &height) != 2 || width < 16 ||
                height < 16) {
                std::fprintf(stderr, "bad --frame, expected WIDTHxHEIGHT\n");
                return 2;
            }
        } else {
            std::ifstream file(arg, std::ios::binary | std::ios::ate);
            std::vector<unsigned char> jpeg(
                static_cast<size_t>(std::max<std::streamoff>(file.tellg(), 0)));
            if (!file || !file.seekg(0) ||
                !file.read(reinterpret_cast<char*>(jpeg.data()),
                           static_cast<std::streamsize>(jpeg.size()))) {
                std::fprintf(stderr, "cannot read %s\n", arg.c_str());
                return 1;
            }
            frames.push_back(std::move(jpeg));
        }
    }
    SleepUntil(startAt);
    const double start = Seconds(CLOCK_REALTIME), cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (const std::vector<unsigned char>& jpeg : frames) {
        if (BareHalve(jpeg.data(), jpeg.size(), width, height) == 0) {
            std::fprintf(stderr, "a frame could not be halved\n");
            return 1;
        }
    }
    const double end = Seconds(CLOCK_REALTIME), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    std::printf("start %.6f\nend %.6f\ncpu_seconds %.6f\nframes %zu\n", start, end, cpu,
                frames.size());
    return 0;
}
