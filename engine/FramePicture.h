// A frame's JPEG drawn to fit a box, for `zovazivi thumbnail` and the dialog's
// frame viewer: decoded by TurboJPEG at the smallest scale that still covers
// the box, then brought down to the box by area averaging. A frame whose
// decoding the halving would refuse (kMaxFramePixels, kMaxPixelsPerJpegByte,
// kMaxDecodeBytes) is refused here too, from its headers alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// 8-bit RGB, rows of width x 3 bytes, top to bottom.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

struct PictureSize {
    int width = 0;
    int height = 0;
};

// The size at which a picture of `width` x `height` fits into a box of
// `boxWidth` x `boxHeight` with its aspect ratio kept: the picture's own size
// when it fits already (it is never made larger); each side at least 1.
PictureSize FitInBox(int width, int height, int boxWidth, int boxHeight);

// `source` brought down to `width` x `height` (each no larger than the
// source's): every output pixel is the mean of the source area it covers,
// partly covered pixels weighted by the part covered.
RgbPicture AreaDownscale(const RgbPicture& source, int width, int height);

// Draws JPEGs one after another with one TurboJPEG decompressor. Not shared
// between threads.
class PictureDecoder {
  public:
    PictureDecoder();
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Draws `jpeg` to fit a box of `boxWidth` x `boxHeight` (FitInBox of its
    // own size). A JPEG that decodes with a warning is drawn as far as it
    // goes. False with `error` when it is not a JPEG the decoder can read or
    // its decoding would cost more than the halving allows. `fullSize`, when
    // given, gets the JPEG's own size.
    bool Draw(const unsigned char* jpeg, size_t size, int boxWidth, int boxHeight, RgbPicture& out,
              std::string& error, PictureSize* fullSize = nullptr);

  private:
    static bool DrawWith(void* decompressor, const unsigned char* jpeg, size_t size, int boxWidth,
                         int boxHeight, RgbPicture& out, std::string& error, PictureSize* fullSize);

    struct TjDestroy {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, TjDestroy> decompressor_;  // tjhandle; null when none could be made
};
