// JPEGs made on the spot with TurboJPEG, and small helpers to look at them.
#pragma once

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testjpeg {

using Bytes = std::vector<unsigned char>;

// A picture with gradients, edges and some texture, so that halving has
// something to get right. `subsamp` TJSAMP_GRAY gives a one-component JPEG.
inline Bytes Make(int width, int height, int subsamp, int quality = 90, int flags = 0,
                  uint32_t seed = 12345) {
    const bool gray = subsamp == TJSAMP_GRAY;
    const int channels = gray ? 1 : 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                      static_cast<size_t>(channels));
    uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 15);
            const int edge = ((x / 37 + y / 29 + static_cast<int>(seed % 3)) % 2) * 60;
            const int values[3] = {(x * 255 / width + edge + n) % 256, (y * 255 / height + n) % 256,
                                   ((x + y) % 256 + edge) % 256};
            unsigned char* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                        static_cast<size_t>(x)) *
                                       static_cast<size_t>(channels)];
            for (int c = 0; c < channels; ++c)
                p[c] = static_cast<unsigned char>(values[c]);
        }
    }
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(h, pixels.data(), width, 0, height, gray ? TJPF_GRAY : TJPF_RGB,
                               &out, &size, subsamp, quality, flags);
    tjDestroy(h);
    if (rc != 0) {
        tjFree(out);
        throw std::runtime_error("test JPEG could not be made");
    }
    Bytes jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

// The same JPEG with the size in its frame header (baseline or progressive)
// set to `width` x `height`: a decompression bomb of the JPEG's own bytes.
inline Bytes Resized(Bytes jpeg, int width, int height) {
    size_t pos = 2;
    while (pos + 9 <= jpeg.size() && jpeg[pos] == 0xFF) {
        if (jpeg[pos + 1] == 0xC0 || jpeg[pos + 1] == 0xC2) {
            jpeg[pos + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[pos + 6] = static_cast<unsigned char>(height);
            jpeg[pos + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[pos + 8] = static_cast<unsigned char>(width);
            return jpeg;
        }
        pos += 2 + (size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
    }
    throw std::runtime_error("no frame header");
}

struct Info {
    int width = 0, height = 0, subsamp = -1, colorspace = -1;
};

inline Info Header(const unsigned char* data, size_t size) {
    Info info;
    tjhandle h = tjInitDecompress();
    if (tjDecompressHeader3(h, data, size, &info.width, &info.height, &info.subsamp,
                            &info.colorspace) != 0)
        info = Info{};
    tjDestroy(h);
    return info;
}

// Decoded to gray into a box of width x height (the decoder scales to fit).
inline Bytes DecodeGray(const unsigned char* data, size_t size, int width, int height) {
    Bytes raster(static_cast<size_t>(width) * static_cast<size_t>(height));
    tjhandle h = tjInitDecompress();
    const int rc = tjDecompress2(h, data, size, raster.data(), width, 0, height, TJPF_GRAY, 0);
    tjDestroy(h);
    if (rc != 0)
        throw std::runtime_error("test JPEG could not be decoded");
    return raster;
}

inline double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace testjpeg
