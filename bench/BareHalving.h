// The halving written as the bare TurboJPEG calls, with nothing around them:
// the reference that our own halving is measured against.
#pragma once

#include <turbojpeg.h>

#include <cstddef>
#include <cstdlib>

// Decodes `jpeg` at half size straight to gray and encodes it at quality 60,
// one handle pair per frame. Returns the size of the half-size JPEG.
inline unsigned long BareHalve(const unsigned char* jpeg, size_t size, int width, int height) {
    const int hw = (width + 1) / 2, hh = (height + 1) / 2;
    tjhandle d = tjInitDecompress();
    auto* raster =
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(hw) * static_cast<size_t>(hh)));
    tjDecompress2(d, jpeg, size, raster, hw, 0, hh, TJPF_GRAY, 0);
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    tjCompress2(c, raster, hw, 0, hh, TJPF_GRAY, &out, &outSize, TJSAMP_GRAY, 60, 0);
    tjDestroy(c);
    std::free(raster);
    tjDestroy(d);
    tjFree(out);
    return outSize;
}
