// Small valid records for the format tests, and fake JPEG bytes to go with
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "components/Records.h"
#include "support/ByteFiles.h"

// Fake JPEG bytes (the components never decode them): SOI, a pattern, EOI.
inline Bytes FakeJpeg(size_t size, unsigned seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xff);
    // The markers are set only when both pairs fit, so buffers under 4 bytes hold the pattern
    // alone.
    if (size >= 4) {
        b[0] = 0xFF;
        b[1] = 0xD8;
        b[size - 2] = 0xFF;
        b[size - 1] = 0xD9;
    }
    return b;
}

inline SourceFileHead SampleSourceHead() {
    SourceFileHead head;
    // Zeroing first makes the padding and every unset field zero, so that two records built this
    // way match byte for byte.
    std::memset(&head, 0, sizeof head);
    const unsigned char code[5] = {1, 2, 3, 4, 5};
    std::memcpy(head.code1, code, 5);
    std::strcpy(head.textA, "track A");
    head.byte1 = 7;
    // Copies 24 characters and no terminating NUL.
    std::memcpy(head.textB, "0123456789abcdefghijKLMN", 24);
    std::strcpy(head.timestamp1, "2020-1-5 7:3:9");
    head.word1 = 0xBEEF;
    head.imageWidth = 640;
    head.imageHeight = 480;
    head.byte3 = 0xC8;
    return head;
}

// Frame values that fill every field, differing per frame; unset bytes zero.
inline SourceFrame SampleValues(int n) {
    SourceFrame f;
    // Zeroed through a byte pointer, so padding and unset fields read as zero when a test compares
    // bytes.
    std::memset(reinterpret_cast<unsigned char*>(&f), 0, sizeof f);
    f.ints.intA = n * 1000 + 1;
    f.ints.intB = -n;
    f.ints.intC = 70000 + n;
    // A value above 32 bits, so a field cut to 32 bits would show as a mismatch.
    f.ints.longD = (int64_t{1} << 32) + n;
    f.reals.intP = n;
    f.reals.realP = 0.5 * n;
    f.reals.realT = -1.25;
    f.reals.charP = 'p';
    f.reals.charQ = ' ';
    std::snprintf(f.texts.textA, sizeof f.texts.textA, "frame %d", n);
    // The 19 bytes hold a zero in the middle, so a copy that stops at the first NUL loses the rest
    // and the test sees it.
    std::memcpy(f.texts.textB, "raw bytes\0with zero", 19);
    f.texts.byteA = static_cast<uint8_t>(n);
    f.texts.byteC = 0xFF;
    f.texts.textC[0] = 'Q';
    return f;
}

inline UniversalTrackInfo_Ex SampleOutputHead() {
    UniversalTrackInfo_Ex head;
    std::memset(&head, 0, sizeof head);
    std::memcpy(head.signature, kOutputSignature, 4);
    head.version = kOutputVersion;
    std::strcpy(head.textA, "output");
    std::strcpy(head.date1, "2020-01-05");
    std::strcpy(head.time1, "07:03:09");
    head.width1 = head.width2 = 640;
    head.height1 = head.height2 = 480;
    head.byteF = 9;
    return head;
}

inline TrackImageJPG_ SampleImage(int n, const Bytes& jpeg) {
    TrackImageJPG_ image;
    std::memset(&image, 0, sizeof image);
    // The image points into jpeg's buffer and does not copy it: jpeg must outlive the image and
    // must not be resized while the image is in use.
    image.jpegData = jpeg.data();
    image.jpegSize = static_cast<uint32_t>(jpeg.size());
    image.intA = n;
    image.shortB = static_cast<uint16_t>(4464 + n);
    std::snprintf(image.textA, sizeof image.textA, "image %d", n);
    // Twenty characters with no terminating NUL.
    std::memcpy(image.textB, "twenty raw bytes....", 20);
    image.intD = 5;
    return image;
}
