// Frames per second of one file's frame loop, from an in-memory source to an
// output file on disk, against the bare single-thread TurboJPEG loop on the
// same frames. Used by run-bench.sh, which adds the peers and cp.
//
//   frame_pipeline_bench [--frame=WxH] [--frames=N] [--quality=Q] [--threads=T]
//                        [--work=DIR] [--dump] [--skip-bare]
//
// --frame     picture size (default 4096x3000); wider than 2048 is halved
// --quality   JPEG quality of the colour 4:2:0 pictures (default 90)
// --frames    frame count (default 100)
// --threads   halving threads of the pipelined run (default: one per core)
// --work      folder for the output file (default: the current folder)
// --dump      also write the frames as DIR/frames/NNNNN.jpg and their bytes
//             one after another as DIR/frames.bin, for the peers and for cp
//
// Prints one "key value" pair per line.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BareHalving.h"
#include "engine/FramePipeline.h"
#include "engine/JpegHalving.h"
#include "support/TestJpeg.h"

namespace {

using Clock = std::chrono::steady_clock;
using testjpeg::Bytes;

// Writes each record (without its pointer) and its JPEG to one file through a
// large buffer, as the writer component does; no flush per frame.
class FileWriter final : public WlomfFile {
  public:
    explicit FileWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ != nullptr)
            std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~FileWriter() override { Final(); }
    bool ok() const { return file_ != nullptr; }
    int SetFileHead(const UniversalTrackInfo_Ex*) override { return 1; }
    int64_t SaveImage(const TrackImageJPG_* image) override {
        unsigned char record[sizeof(TrackImageJPG_)];
        std::memcpy(record, image, sizeof record);
        std::memset(record, 0, kImageRecordPointerBytes);
        if (std::fwrite(record, sizeof record, 1, file_) != 1 ||
            std::fwrite(image->jpegData, image->jpegSize, 1, file_) != 1)
            return -1;
        size_ += static_cast<int64_t>(sizeof record + image->jpegSize);
        return size_;
    }
    const UniversalTrackInfo_Ex* GetFileHead() override { return nullptr; }
    void Discard() override {}
    int Final() override {
        if (file_ != nullptr && std::fclose(file_) != 0)
            return 0;
        file_ = nullptr;
        return 1;
    }

  private:
    std::FILE* file_;
    int64_t size_ = 0;
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Colour 4:2:0; a few distinct pictures, so that no frame is a copy of the
// one before.
std::vector<Bytes> MakePictures(int width, int height, int quality) {
    std::vector<Bytes> pictures;
    for (uint32_t seed = 1; seed <= 6; ++seed)
        pictures.push_back(testjpeg::Make(width, height, TJSAMP_420, quality, 0, seed));
    return pictures;
}

// Serves frame n as picture n % count, copied into one buffer that the next
// read overwrites, as a reader that reads each frame from its file does.
class CyclingReader final : public IRlomfFile {
  public:
    CyclingReader(const std::vector<Bytes>& pictures, int count)
        : pictures_(pictures), count_(count) {}
    int OpenFile(const char*, const char*, int) override { return 1; }
    const SourceFileHead* GetHead() override { return &head_; }
    int GetFrameRange(FrameRange* range) override {
        range->firstFrame = 0;
        range->lastFrame = count_ - 1;
        return 1;
    }
    int ReadFrame(SourceFrame* frame, int n) override {
        const Bytes& picture = pictures_[static_cast<size_t>(n) % pictures_.size()];
        buffer_.assign(picture.begin(), picture.end());
        frame->jpegData = buffer_.data();
        frame->jpegSize = static_cast<uint32_t>(buffer_.size());
        return 1;
    }
    int CloseFile() override { return 1; }
    void Release() override {}

  private:
    const std::vector<Bytes>& pictures_;
    const int count_;
    Bytes buffer_;
    SourceFileHead head_{};
};

double BareFramesPerSecond(const std::vector<Bytes>& pictures, int count, int width, int height) {
    const Clock::time_point start = Clock::now();
    for (int n = 0; n < count; ++n) {
        const Bytes& jpeg = pictures[static_cast<size_t>(n) % pictures.size()];
        BareHalve(jpeg.data(), jpeg.size(), width, height);
    }
    return static_cast<double>(count) / Seconds(start);
}

struct LoopRun {
    double framesPerSecond = 0;
    double seconds = 0;
    uint64_t bytesWritten = 0;
};

LoopRun Ours(const std::vector<Bytes>& pictures, int count, int width, int height, int threads,
             const std::string& path) {
    std::filesystem::remove(path);
    CyclingReader reader(pictures, count);
    FrameRange range{};
    reader.GetFrameRange(&range);
    FileWriter writer(path);
    if (!writer.ok()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    const std::atomic<bool> cancel{false};
    const Clock::time_point start = Clock::now();
    const FrameLoopResult result =
        RunFrameLoop(&reader, &writer, range, width, height, cancel, {}, threads);
    writer.Final();
    LoopRun run;
    run.seconds = Seconds(start);
    run.framesPerSecond = static_cast<double>(result.counters.saved) / run.seconds;
    run.bytesWritten = std::filesystem::file_size(path);
    if (result.counters.saved != static_cast<uint64_t>(count)) {
        std::fprintf(stderr, "only %llu frames saved\n",
                     static_cast<unsigned long long>(result.counters.saved));
        std::exit(1);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 4096, height = 3000, count = 100, quality = 90, threads = DefaultFrameThreads();
    std::string work = ".";
    bool dump = false, bare = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--frame=", 0) == 0 &&
            std::sscanf(arg.c_str() + 8, "%dx%d", &width, &height) == 2 && width >= 16 &&
            height >= 16) {
        } else if (arg.rfind("--frames=", 0) == 0 && (count = std::atoi(arg.c_str() + 9)) > 0) {
        } else if (arg.rfind("--quality=", 0) == 0 &&
                   (quality = std::atoi(arg.c_str() + 10)) >= 1 && quality <= 100) {
        } else if (arg.rfind("--threads=", 0) == 0 && (threads = std::atoi(arg.c_str() + 10)) > 0) {
        } else if (arg.rfind("--work=", 0) == 0) {
            work = arg.substr(7);
        } else if (arg == "--dump") {
            dump = true;
        } else if (arg == "--skip-bare") {
            bare = false;
        } else {
            std::fprintf(stderr, "unknown or bad argument: %s\n", arg.c_str());
            return 2;
        }
    }
    const bool halved = IsHalvedWidth(width);
    const std::vector<Bytes> pictures = MakePictures(width, height, quality);
    uint64_t sourceBytes = 0;
    for (int n = 0; n < count; ++n)
        sourceBytes += pictures[static_cast<size_t>(n) % pictures.size()].size();

    std::filesystem::create_directories(work);
    std::printf("frame %dx%d\nquality %d\nframes %d\nhalved %d\nsource_bytes %llu\n", width, height,
                quality, count, halved ? 1 : 0, static_cast<unsigned long long>(sourceBytes));
    const std::string out = (std::filesystem::path(work) / "out.zivi").string();
    Ours(pictures, std::min(count, 4), width, height, threads, out);  // warm-up
    const LoopRun one = Ours(pictures, count, width, height, 1, out);
    std::printf("ours_1_thread_fps %.2f\nours_1_thread_seconds %.3f\n", one.framesPerSecond,
                one.seconds);
    const LoopRun many = Ours(pictures, count, width, height, threads, out);
    std::printf("threads %d\nours_fps %.2f\nours_seconds %.3f\noutput_bytes %llu\n", threads,
                many.framesPerSecond, many.seconds,
                static_cast<unsigned long long>(many.bytesWritten));
    if (halved && bare) {
        const double reference = BareFramesPerSecond(pictures, count, width, height);
        std::printf("bare_1_thread_fps %.2f\n", reference);
        std::printf("ratio_ours_1_thread_to_bare %.3f\nratio_ours_to_bare %.3f\n",
                    one.framesPerSecond / reference, many.framesPerSecond / reference);
    }
    std::filesystem::remove(out);
    // After the measurements, so that writing the frames back to disk does not
    // load the machine while they run.
    if (dump) {
        const std::filesystem::path dir = std::filesystem::path(work) / "frames";
        std::filesystem::create_directories(dir);
        std::FILE* all = std::fopen((std::filesystem::path(work) / "frames.bin").c_str(), "wb");
        for (int n = 0; n < count; ++n) {
            const Bytes& picture = pictures[static_cast<size_t>(n) % pictures.size()];
            char name[32];
            std::snprintf(name, sizeof name, "%05d.jpg", n);
            std::FILE* f = std::fopen((dir / name).c_str(), "wb");
            std::fwrite(picture.data(), 1, picture.size(), f);
            std::fclose(f);
            std::fwrite(picture.data(), 1, picture.size(), all);
        }
        std::fclose(all);
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_mb %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
