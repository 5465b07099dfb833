// zovazivi thumbnail [-s SIZE] FILE OUT.png: the first frame of a ZOVA source
// or ZIVI pair that can be read and drawn, as a PNG that fits SIZE x SIZE.
// What file managers run through share/thumbnailers/zovazivi.thumbnailer.
// The PNG is made whole in memory and then written through a temporary and a
// rename (or, for a thumbnail service's empty placeholder, into that file), so
// a failure leaves no picture. Exit 0 written, 1 nothing written, 2 usage.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "components/FileIO.h"
#include "engine/FramePicture.h"
#include "engine/PairFrames.h"
#include "engine/TextEscape.h"
#include "tools/zovazivi/Commands.h"
#include "tools/zovazivi/ReplacedFile.h"

namespace {

// Frames tried before giving up: a file manager waits for the answer.
constexpr size_t kFramesTried = 16;

bool EncodePng(const RgbPicture& picture, std::vector<unsigned char>& png, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    const auto stride = static_cast<png_int_32>(picture.width * 3);
    png_alloc_size_t size = 0;
    // Once for the size, once to write.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), stride,
                                  nullptr) == 0) {
        error = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    png.resize(size);
    if (png_image_write_to_memory(&image, png.data(), &size, 0, picture.pixels.data(), stride,
                                  nullptr) == 0) {
        error = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    png.resize(size);
    return true;
}

enum class InPlace { NotEmpty, Written, Failed };

// A thumbnail service such as tumbler makes the output file itself, empty,
// and reads the picture back through the descriptor it keeps open, so a file
// renamed over that name never reaches it. An empty regular file at `path`
// (never a link) is therefore filled in place; a failed write leaves it empty
// again. NotEmpty for anything else, which a ReplacedFile takes the place of.
InPlace WriteIntoEmptyFile(const std::string& path, const std::vector<unsigned char>& bytes,
                           std::string& error) {
    fileio::Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return InPlace::NotEmpty;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0)
        return InPlace::NotEmpty;
    if (!fileio::WriteFull(fd.Get(), bytes.data(), bytes.size())) {
        error = fileio::ErrnoText(path + ": cannot write", errno);
        if (::ftruncate(fd.Get(), 0) != 0) {
            // Left as it is: the write's error is the one to tell.
        }
        return InPlace::Failed;
    }
    if (const int closeError = fd.Close(); closeError != 0) {
        error = fileio::ErrnoText(path + ": cannot write", closeError);
        return InPlace::Failed;
    }
    return InPlace::Written;
}

bool WritePng(const std::string& path, const std::vector<unsigned char>& png, std::string& error) {
    switch (WriteIntoEmptyFile(path, png, error)) {
        case InPlace::Written:
            return true;
        case InPlace::Failed:
            return false;
        case InPlace::NotEmpty:
            break;
    }
    return ReplaceFile(path, png.data(), png.size(), error);
}

int Thumbnail(const std::string& path, const std::string& outPath, int size) {
    std::string error;
    const std::unique_ptr<PairFrames> pair = PairFrames::Open(path, error);
    if (!pair) {
        PrintEscapedLine(stderr, "zovazivi thumbnail: " + error);
        return 1;
    }
    PictureDecoder decoder;
    PairFrame frame;
    RgbPicture picture;
    bool drawn = false;
    for (size_t position = 0; position < pair->Count() && position < kFramesTried && !drawn;
         ++position) {
        std::string why;
        drawn = pair->Read(position, frame, why) &&
                decoder.Draw(frame.jpeg.data(), frame.jpeg.size(), size, size, picture, why);
        if (!drawn)
            PrintEscapedLine(stderr, std::string("zovazivi thumbnail: ") + pair->NumberName() +
                                         " " + std::to_string(pair->Number(position)) + ": " + why);
    }
    if (!drawn) {
        PrintEscapedLine(stderr, "zovazivi thumbnail: " + path + ": no frame to draw");
        return 1;
    }
    std::vector<unsigned char> png;
    if (!EncodePng(picture, png, error) || !WritePng(outPath, png, error)) {
        PrintEscapedLine(stderr, "zovazivi thumbnail: " + error);
        return 1;
    }
    return 0;
}

}  // namespace

void AddThumbnailCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand(
        "thumbnail", "Draw the first frame of a .zova or .zivi file as a small PNG");
    struct Options {
        std::string path;
        std::string outPath;
        int size = 128;
    };
    auto options = std::make_shared<Options>();
    command
        ->add_option("-s,--size", options->size,
                     "The PNG fits SIZE x SIZE pixels, aspect ratio kept, never enlarged")
        ->type_name("SIZE")
        ->check(CLI::Range(1, 16384))
        ->capture_default_str();
    command->add_option("FILE", options->path, "A .zova or .zivi data file (or its index)")
        ->required();
    command->add_option("OUT", options->outPath, "The PNG file to write")->required();
    command->callback([options, &exitCode] {
        exitCode = Thumbnail(options->path, options->outPath, options->size);
    });
}
