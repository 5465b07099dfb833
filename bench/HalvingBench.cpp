// The cost of one frame: our halving (with handles and buffers made for the
// frame, and kept from frame to frame) against the bare TurboJPEG calls it is
// made of, and a pass-through frame. Prints our halving as a speed ratio to
// the bare calls.
//
//   halving_bench [--frame=WIDTHxHEIGHT] [benchmark options]
//
// The frame defaults to 4096x3000 colour (4:2:0) at quality 90.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/BareHalving.h"
#include "engine/FrameTransfer.h"
#include "support/FrameScriptReader.h"
#include "support/TestJpeg.h"

namespace {

int g_width = 4096;
int g_height = 3000;

const testjpeg::Bytes& Source() {
    static const testjpeg::Bytes jpeg = testjpeg::Make(g_width, g_height, TJSAMP_420, 90);
    return jpeg;
}

// An image record that carries `jpeg` and nothing else.
TrackImageJPG_ ImageOf(const testjpeg::Bytes& jpeg) {
    TrackImageJPG_ image;
    std::memset(&image, 0, sizeof image);
    image.jpegData = jpeg.data();
    image.jpegSize = static_cast<uint32_t>(jpeg.size());
    return image;
}

void BM_HalveJpeg(benchmark::State& state) {
    const testjpeg::Bytes& jpeg = Source();
    for (auto _ : state) {
        TrackImageJPG_ image = ImageOf(jpeg);
        unsigned char* half = nullptr;
        if (HalveJpeg(&image, g_width, g_height, &half) != HalveOutcome::Halved)
            state.SkipWithError("halving failed");
        tjFree(half);
    }
}

// Handles and buffers kept from frame to frame, as the pool's threads and the
// sequential loop keep them.
void BM_JpegHalverKept(benchmark::State& state) {
    const testjpeg::Bytes& jpeg = Source();
    JpegHalver halver(size_t{40} << 20);
    HalvingBuffer half;
    for (auto _ : state) {
        TrackImageJPG_ image = ImageOf(jpeg);
        if (halver.Halve(&image, g_width, g_height, half) != HalveOutcome::Halved)
            state.SkipWithError("halving failed");
        benchmark::DoNotOptimize(half.Data());
    }
}

// The same work as the bare calls, one handle pair per frame, nothing around.
void BM_BareTurboJpeg(benchmark::State& state) {
    const testjpeg::Bytes& jpeg = Source();
    for (auto _ : state)
        benchmark::DoNotOptimize(BareHalve(jpeg.data(), jpeg.size(), g_width, g_height));
}

// A frame of a job that keeps its size: read, build, save. The writer copies
// the bytes, as a write into the page cache would.
void BM_PassThroughFrame(benchmark::State& state) {
    fake::FrameScriptReader reader;
    reader.frames.push_back({1, Source(), {}});
    struct CopyingWriter final : WlomfFile {
        std::vector<unsigned char> sink;
        int SetFileHead(const UniversalTrackInfo_Ex*) override { return 1; }
        int64_t SaveImage(const TrackImageJPG_* image) override {
            sink.resize(80 + image->jpegSize);
            std::memcpy(sink.data(), image, 80);
            std::memcpy(sink.data() + 80, image->jpegData, image->jpegSize);
            return static_cast<int64_t>(sink.size());
        }
        const UniversalTrackInfo_Ex* GetFileHead() override { return nullptr; }
        void Discard() override {}
        int Final() override { return 1; }
    } writer;
    SourceFrame frame;
    FrameCounters counters;
    for (auto _ : state)
        TransferFrame(&reader, &writer, 0, 2048, g_height, frame, counters);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Source().size()));
}

BENCHMARK(BM_BareTurboJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HalveJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegHalverKept)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThroughFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the time per iteration of every run, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A single run, or the mean of repetitions.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((run.run_type == Run::RT_Iteration || mean) && run.iterations > 0)
                seconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frame=", 8) == 0) {
            if (std::sscanf(argv[i] + 8, "%dx%d", &g_width, &g_height) != 2 || g_width < 16 ||
                g_height < 16) {
                std::fprintf(stderr, "bad --frame, expected WIDTHxHEIGHT\n");
                return 2;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    std::printf("frame: %dx%d colour 4:2:0 q90, %zu bytes\n", g_width, g_height, Source().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto bare = reporter.seconds.find("BM_BareTurboJpeg");
    for (const char* ours : {"BM_HalveJpeg", "BM_JpegHalverKept"}) {
        const auto it = reporter.seconds.find(ours);
        if (bare != reporter.seconds.end() && it != reporter.seconds.end() && it->second > 0)
            std::printf("speed of %s / bare TurboJPEG calls: %.3f\n", ours,
                        bare->second / it->second);
    }
    return 0;
}
