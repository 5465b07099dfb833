// The frame viewer against the bare work underneath it, in one process:
//
//   1. a source of many frames (100,000 by default, small pictures): the time
//      until the first frame is on screen, and until frame N/2 is, after a
//      jump to it; the reference opens the same pair with the reader module,
//      reads the same two frames and decodes them with bare TurboJPEG calls.
//   2. stepping through 4096 x 3000 colour frames in a 1100 x 620 window:
//      the time per step until the frame is on screen, against a bare
//      full-size TurboJPEG decode of the same frames (what showing a frame
//      would cost without the scaled decode) and the bare decode at 1/4
//      scale (the floor). Meanwhile a 5 ms timer on the window's thread
//      records the longest time the event loop went without running it,
//      against the same while the window has nothing to do.
//
//   frame_viewer_bench [--frames=N] [--wide=N] [--wide-size=WxH] [--work=DIR]
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Figures go to docs/performance.md.
#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/SourceReader.h"
#include "components/ZovaFile.h"
#include "tools/samples/SampleSources.h"
#include "ui/FrameViewer.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void WaitFor(const std::function<bool()>& done) {
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(100);
    }
}

std::string Make(const std::string& folder, const SampleSource& source) {
    std::string error;
    if (WriteSampleSource(folder, source, error) < 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", source.name.c_str(), error.c_str());
        std::exit(1);
    }
    return folder + "/" + source.name + ".zova";
}

// Decodes a JPEG to RGB at num/denom of its size; false when it fails.
bool Decode(tjhandle h, const unsigned char* jpeg, size_t size, int num, int denom,
            std::vector<unsigned char>& raster) {
    int w = 0, hgt = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(h, jpeg, static_cast<unsigned long>(size), &w, &hgt, &sub, &cs) != 0)
        return false;
    const tjscalingfactor f{num, denom};
    const int sw = TJSCALED(w, f), sh = TJSCALED(hgt, f);
    raster.resize(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 3);
    return tjDecompress2(h, jpeg, static_cast<unsigned long>(size), raster.data(), sw, 0, sh,
                         TJPF_RGB, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int frames = 100000, wide = 30, wideWidth = 4096, wideHeight = 3000;
    std::string work;
    std::vector<char*> qtArgs = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--frames=%d", &frames) == 1 ||
            std::sscanf(argv[i], "--wide=%d", &wide) == 1 ||
            std::sscanf(argv[i], "--wide-size=%dx%d", &wideWidth, &wideHeight) == 2)
            continue;
        if (std::strncmp(argv[i], "--work=", 7) == 0) {
            work = argv[i] + 7;
            continue;
        }
        qtArgs.push_back(argv[i]);
    }
    int qtArgc = static_cast<int>(qtArgs.size());
    QApplication app(qtArgc, qtArgs.data());
    QTemporaryDir scratch;
    if (work.empty())
        work = scratch.path().toStdString();
    std::filesystem::create_directories(work);

    std::printf("making a source of %d frames and one of %d frames of %dx%d...\n", frames, wide,
                wideWidth, wideHeight);
    std::fflush(stdout);
    SampleSource many;
    many.name = "many";
    many.width = 64;
    many.height = 48;
    many.firstFrame = 0;
    many.lastFrame = frames - 1;
    many.pictureCycle = 16;
    const std::string manyPath = Make(work, many);
    SampleSource big;
    big.name = "wide";
    big.width = wideWidth;
    big.height = wideHeight;
    big.firstFrame = 0;
    big.lastFrame = wide - 1;
    big.pictureCycle = std::min(wide, 8);
    const std::string widePath = Make(work, big);
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> raster;

    // 1. Many frames: open, first frame, a jump to the middle.
    const int middle = frames / 2;
    auto bareStart = Clock::now();
    IRlomfFile* reader = nullptr;
    ZIVI_CreateReaderLomFile(&reader);
    const std::string manyIndex = work + "/many.zoi";
    if (reader->OpenFile(manyPath.c_str(), manyIndex.c_str(), 0) != 1) {
        std::fprintf(stderr, "the reader does not open %s\n", manyPath.c_str());
        return 1;
    }
    SourceFrame frame;
    frame.Reset();
    reader->ReadFrame(&frame, 0);
    Decode(tj, frame.jpegData, frame.jpegSize, 1, 1, raster);
    const double bareFirst = MsSince(bareStart);
    bareStart = Clock::now();
    frame.Reset();
    reader->ReadFrame(&frame, middle);
    Decode(tj, frame.jpegData, frame.jpegSize, 1, 1, raster);
    const double bareJump = MsSince(bareStart);
    reader->CloseFile();
    reader->Release();

    auto start = Clock::now();
    auto* viewer = new CFrameViewer({QString::fromStdString(manyPath).toStdWString(), {}}, nullptr);
    viewer->resize(1100, 620);
    viewer->show();
    WaitFor([&] { return viewer->PictureShown(); });
    const double viewerFirst = MsSince(start);
    start = Clock::now();
    viewer->ShowPosition(middle);
    WaitFor([&] { return viewer->PictureShown(); });
    const double viewerJump = MsSince(start);
    const bool middleRight = viewer->FrameNumber() == middle;
    delete viewer;

    // 2. Stepping through wide frames.
    ZovaFrameFile wideFile;
    std::string error;
    if (!wideFile.Open(widePath, work + "/wide.zoi", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<unsigned char> block;
    double bareFull = 0, bareQuarter = 0;
    for (size_t i = 0; i < wideFile.Entries().size(); ++i) {
        wideFile.Read(i, block, frame, error);
        auto t = Clock::now();
        Decode(tj, frame.jpegData, frame.jpegSize, 1, 1, raster);
        bareFull += MsSince(t);
        t = Clock::now();
        Decode(tj, frame.jpegData, frame.jpegSize, 1, 4, raster);
        bareQuarter += MsSince(t);
    }
    bareFull /= wide;
    bareQuarter /= wide;

    viewer = new CFrameViewer({QString::fromStdString(widePath).toStdWString(), {}}, nullptr);
    viewer->resize(1100, 620);
    viewer->show();
    WaitFor([&] { return viewer->PictureShown(); });
    // The longest the window's thread went without its 5 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    tick.start(5);
    // The same measure with nothing to do, as long as the stepping will take:
    // what the machine's other work costs the event loop anyway.
    start = Clock::now();
    const double idleMs = std::max(500.0, (wide - 1) * 50.0);
    WaitFor([&] { return MsSince(start) >= idleMs; });
    const qint64 idleGap = longestGap;
    longestGap = 0;
    sinceTick.restart();
    start = Clock::now();
    for (int i = 1; i < wide; ++i) {
        viewer->ShowPosition(i);
        WaitFor([&] { return viewer->PictureShown(); });
    }
    const double viewerStep = wide > 1 ? MsSince(start) / (wide - 1) : 0;
    tick.stop();
    delete viewer;
    tjDestroy(tj);

    std::printf("\n%d frames of 64x48:\n", frames);
    std::printf("  first frame on screen    viewer %8.1f ms   bare reader+decode %7.1f ms\n",
                viewerFirst, bareFirst);
    std::printf("  frame %d on screen  viewer %8.1f ms   bare reader+decode %7.1f ms%s\n", middle,
                viewerJump, bareJump, middleRight ? "" : "   (WRONG FRAME)");
    std::printf("\nstepping through %d frames of %dx%d in a 1100x620 window:\n", wide, wideWidth,
                wideHeight);
    std::printf("  viewer, per step until on screen   %7.1f ms (%.1f frames/s)\n", viewerStep,
                viewerStep > 0 ? 1000.0 / viewerStep : 0.0);
    std::printf("  bare full-size decode              %7.1f ms   viewer / bare: %.2f\n", bareFull,
                bareFull > 0 ? viewerStep / bareFull : 0.0);
    std::printf("  bare 1/4-scale decode              %7.1f ms   viewer / bare: %.2f\n",
                bareQuarter, bareQuarter > 0 ? viewerStep / bareQuarter : 0.0);
    std::printf(
        "  longest wait of the window's event loop while stepping: %lld ms "
        "(idle, the same time before: %lld ms)\n",
        static_cast<long long>(longestGap), static_cast<long long>(idleGap));
    return middleRight ? 0 : 1;
}
