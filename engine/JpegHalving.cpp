#include "engine/JpegHalving.h"

#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// TurboJPEG's scaled size for the factor 1/2: (size + 1) / 2.
int64_t HalfOf(int64_t size) {
    return (size * 1 + 2 - 1) / 2;
}

int64_t DivRoundUp(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// The parts of a JPEG's headers that decide what its decoding holds.
struct JpegLayout {
    unsigned frameMarker = 0;  // SOFn
    int64_t width = 0, height = 0;
    int components = 0;
    int h[10] = {}, v[10] = {};  // sampling factors per component
    int firstScanComponents = 0;
};

// Walks the marker segments from SOI up to the first SOS, as the decoder
// does: bytes between segments are passed over up to the next 0xFF.
bool ReadLayout(const unsigned char* p, size_t size, JpegLayout* layout) {
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t pos = 2;
    for (;;) {
        while (pos < size && p[pos] != 0xFF)
            ++pos;
        while (pos < size && p[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return false;
        const unsigned marker = p[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no segment follows
        if (marker == 0xD8 || marker == 0xD9 || pos + 2 > size)
            return false;
        const size_t length = size_t{p[pos]} << 8 | p[pos + 1];
        if (length < 2 || pos + length > size)
            return false;
        const unsigned char* segment = p + pos + 2;
        const size_t bytes = length - 2;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (layout->frameMarker != 0 || bytes < 6)
                return false;
            layout->frameMarker = marker;
            layout->height = int64_t{segment[1]} << 8 | segment[2];
            layout->width = int64_t{segment[3]} << 8 | segment[4];
            layout->components = segment[5];
            if (layout->components < 1 || layout->components > 10 ||
                bytes < 6 + 3 * size_t(layout->components))
                return false;
            for (int c = 0; c < layout->components; ++c) {
                const unsigned char factors = segment[6 + 3 * c + 1];
                layout->h[c] = factors >> 4;
                layout->v[c] = factors & 15;
                if (layout->h[c] < 1 || layout->h[c] > 4 || layout->v[c] < 1 || layout->v[c] > 4)
                    return false;
            }
        } else if (marker == 0xDA) {
            if (layout->frameMarker == 0 || bytes < 1)
                return false;
            layout->firstScanComponents = segment[0];
            return true;
        }
        pos += length;
    }
}

bool CompressWith(tjhandle compressor, const unsigned char* raster, int32_t width, int32_t height,
                  int32_t quality, unsigned char** jpeg, unsigned long* jpegSize) {
    if (compressor == nullptr)
        return false;
    const int rc = tjCompress2(compressor, raster, width, 0, height, TJPF_GRAY, jpeg, jpegSize,
                               TJSAMP_GRAY, quality, 0);
    if (rc != 0) {
        // TurboJPEG may have allocated the buffer before it failed.
        TjBuffer left(*jpeg);
        *jpeg = nullptr;
        *jpegSize = 0;
        return false;
    }
    return true;
}

// Ends a halving that failed: why, in `failure`.
HalveOutcome Fail(HalveFailure& failure, FullSizeReason reason, std::string detail = {}) {
    failure.reason = reason;
    failure.detail = std::move(detail);
    return HalveOutcome::Failed;
}

// kMaxFramePixels as the square it is.
constexpr int64_t kMaxFrameSide = 16384;
static_assert(kMaxFrameSide * kMaxFrameSide == kMaxFramePixels);

std::string SizeText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string MiBText(int64_t bytes) {
    return std::to_string((bytes + (int64_t{1} << 20) - 1) >> 20) + " MiB";
}

// The checks before any decoding, from the frame's headers: its own size
// (into ownWidth and ownHeight), and whether it may be decoded at all for a
// job of width x height. Failed with why, or Halved to go on.
HalveOutcome CheckHeaders(tjhandle decompressor, const unsigned char* jpeg, unsigned long size,
                          int32_t width, int32_t height, int& ownWidth, int& ownHeight,
                          HalveFailure& failure) {
    if (decompressor == nullptr)
        return Fail(failure, FullSizeReason::NoMemory, "TurboJPEG could not make a decompressor");
    if (jpeg == nullptr || size == 0)
        return Fail(failure, FullSizeReason::NotJpeg, "no image bytes");
    // The frame's own size. A header cut short can report success without
    // setting it, so it starts at 0 and must come back above 0.
    ownWidth = 0;
    ownHeight = 0;
    int subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor, jpeg, size, &ownWidth, &ownHeight, &subsamp,
                            &colorspace) != 0)
        return Fail(failure, FullSizeReason::NotJpeg, tjGetErrorStr2(decompressor));
    if (ownWidth <= 0 || ownHeight <= 0)
        return Fail(failure, FullSizeReason::NotJpeg, "no image size in its header");
    const int64_t pixels = int64_t{ownWidth} * ownHeight;
    if (pixels > kMaxFramePixels)
        return Fail(failure, FullSizeReason::OverBudget,
                    SizeText(ownWidth, ownHeight) + ", more than " +
                        SizeText(kMaxFrameSide, kMaxFrameSide));
    if (pixels > static_cast<int64_t>(size) * kMaxPixelsPerJpegByte)
        return Fail(failure, FullSizeReason::OverBudget,
                    SizeText(ownWidth, ownHeight) + " in " + std::to_string(size) +
                        " bytes of JPEG, more than they can hold");
    // Larger than its source says its images are: damage, or a bomb.
    if (ownWidth > width || (height >= 1 && ownHeight > height))
        return Fail(
            failure, FullSizeReason::LargerThanSource,
            SizeText(ownWidth, ownHeight) + ", the source's images " + SizeText(width, height));
    const int64_t holds = EstimateHalvingBytes(jpeg, size);
    if (holds < 0)
        return Fail(failure, FullSizeReason::NotJpeg, "no frame header or no scan after it");
    if (holds > kMaxDecodeBytes)
        return Fail(failure, FullSizeReason::OverBudget,
                    "its decoding would hold " + MiBText(holds) + ", more than " +
                        MiBText(kMaxDecodeBytes));
    return HalveOutcome::Halved;
}

HalveOutcome HalveWith(tjhandle decompressor, tjhandle compressor, TrackImageJPG_* image,
                       int32_t width, int32_t height, HalvingBuffer& raster, HalvingBuffer& half,
                       HalveFailure& failure) {
    if (compressor == nullptr)
        return Fail(failure, FullSizeReason::NoMemory, "TurboJPEG could not make a compressor");
    const unsigned long srcSize = image->jpegSize;
    int ownWidth = 0, ownHeight = 0;
    if (CheckHeaders(decompressor, image->jpegData, srcSize, width, height, ownWidth, ownHeight,
                     failure) == HalveOutcome::Failed)
        return HalveOutcome::Failed;

    // The decoder fills exactly the box of the frame's half size. A box made
    // from another size would leave rows or columns of the raster unwritten.
    int64_t boxWidth = HalfOf(width), boxHeight = HalfOf(height);
    if (ownWidth != width || ownHeight != height || height < 1) {
        boxWidth = HalfOf(ownWidth);
        boxHeight = HalfOf(ownHeight);
    }
    const int w = static_cast<int>(boxWidth), h = static_cast<int>(boxHeight);

    // A new raster's pages are zero. A kept one is not cleared again: the
    // decoder writes every row of the box whenever it returns without a fatal
    // error (a warning included; missing data comes out gray), so no byte of
    // an earlier frame can reach the encoder.
    if (!raster.Reserve(static_cast<size_t>(boxWidth) * static_cast<size_t>(boxHeight)))
        return Fail(failure, FullSizeReason::NoMemory);
    bool damaged = false;
    if (tjDecompress2(decompressor, image->jpegData, srcSize, raster.Data(), w, 0, h, TJPF_GRAY,
                      TJFLAG_LIMITSCANS) != 0) {
        if (tjGetErrorCode(decompressor) != TJERR_WARNING)
            return Fail(failure, FullSizeReason::DecoderError, tjGetErrorStr2(decompressor));
        damaged = true;  // decoded to the end; missing data came out gray
    }

    // No JPEG of this size and sampling is larger than tjBufSize: with
    // TJFLAG_NOREALLOC the encoder writes into `half` and allocates nothing.
    const unsigned long bound = tjBufSize(w, h, TJSAMP_GRAY);
    if (bound == static_cast<unsigned long>(-1))
        return Fail(failure, FullSizeReason::EncoderError, tjGetErrorStr2(nullptr));
    if (!half.Reserve(bound))
        return Fail(failure, FullSizeReason::NoMemory);
    unsigned char* out = half.Data();
    unsigned long outSize = half.Capacity();
    const bool encoded = tjCompress2(compressor, raster.Data(), w, 0, h, TJPF_GRAY, &out, &outSize,
                                     TJSAMP_GRAY, kHalfJpegQuality, TJFLAG_NOREALLOC) == 0;
    if (!encoded || out != half.Data() || outSize == 0 || outSize > half.Capacity() ||
        outSize > UINT32_MAX) {
        // How much of the buffer the encoder wrote before it failed is not
        // known: it is given back rather than kept with pages no one counts.
        half.Release();
        return Fail(
            failure, FullSizeReason::EncoderError,
            encoded ? "the encoded image does not fit its buffer" : tjGetErrorStr2(compressor));
    }
    image->jpegSize = static_cast<uint32_t>(outSize);
    return damaged ? HalveOutcome::HalvedDamaged : HalveOutcome::Halved;
}

size_t PageSize() {
    static const size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

}  // namespace

HalvingEstimate EstimateHalving(const unsigned char* jpeg, size_t size) {
    JpegLayout layout;
    HalvingEstimate estimate;
    if (jpeg == nullptr || !ReadLayout(jpeg, size, &layout))
        return estimate;
    const unsigned m = layout.frameMarker;
    // Only baseline and extended sequential frames whose first scan holds
    // every component are decoded row by row; anything else (progressive,
    // one component per scan, kinds the decoder does not know) is counted
    // with its whole coefficient buffer.
    const bool sequential = m == 0xC0 || m == 0xC1 || m == 0xC9;
    const bool wholeImage = !sequential || layout.firstScanComponents < layout.components;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < layout.components; ++c) {
        maxH = std::max(maxH, layout.h[c]);
        maxV = std::max(maxV, layout.v[c]);
    }
    int64_t coefficients = 0, rows = 0;
    for (int c = 0; c < layout.components; ++c) {
        // Blocks of 8x8 coefficients of 2 bytes each, padded to whole MCUs.
        const int64_t across =
            DivRoundUp(DivRoundUp(layout.width * layout.h[c], int64_t{maxH} * 8), layout.h[c]) *
            layout.h[c];
        const int64_t down =
            DivRoundUp(DivRoundUp(layout.height * layout.v[c], int64_t{maxV} * 8), layout.v[c]) *
            layout.v[c];
        coefficients += across * down * 128;
        rows += across * layout.v[c] * 128 * 4;
    }
    estimate.valid = true;
    estimate.decoding = (wholeImage ? coefficients : 0) + rows;
    estimate.raster = HalfOf(layout.width) * HalfOf(layout.height);
    return estimate;
}

int64_t EstimateHalvingBytes(const unsigned char* jpeg, size_t size) {
    return EstimateHalving(jpeg, size).Total();
}

size_t PageRounded(size_t size) {
    const size_t page = PageSize();
    return size > SIZE_MAX - page ? SIZE_MAX : (size + page - 1) / page * page;
}

bool HalvingBuffer::Reserve(size_t size) {
    if (size <= capacity_)
        return true;
    const size_t bytes = PageRounded(size);
    if (bytes == SIZE_MAX)
        return false;
    void* pages = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
    if (pages == MAP_FAILED)
        return false;
    data_ = static_cast<unsigned char*>(pages);
    capacity_ = bytes;
    return true;
}

void HalvingBuffer::Release() {
    if (data_ != nullptr)
        ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

void TjFree::operator()(unsigned char* buffer) const {
    tjFree(buffer);
}

void JpegHalver::TjDestroy::operator()(void* handle) const {
    tjDestroy(handle);
}

bool CompressGrayJpeg(const unsigned char* raster, int32_t width, int32_t height, int32_t quality,
                      unsigned char** jpeg, unsigned long* jpegSize) {
    tjhandle compressor = tjInitCompress();
    const bool compressed =
        CompressWith(compressor, raster, width, height, quality, jpeg, jpegSize);
    if (compressor != nullptr)
        tjDestroy(compressor);
    return compressed;
}

HalveOutcome HalveJpeg(TrackImageJPG_* image, int32_t width, int32_t height,
                       unsigned char** halfJpeg, HalveFailure* failure) {
    const uint32_t sourceSize = image->jpegSize;
    JpegHalver halver;
    HalvingBuffer half;
    const HalveOutcome outcome = halver.Halve(image, width, height, half, failure);
    if (outcome == HalveOutcome::Failed)
        return outcome;
    // Handed out in a buffer of TurboJPEG's, as one call always has.
    unsigned char* out =
        image->jpegSize <= INT_MAX ? tjAlloc(static_cast<int>(image->jpegSize)) : nullptr;
    if (out == nullptr) {
        image->jpegSize = sourceSize;
        if (failure != nullptr) {
            failure->reason = FullSizeReason::NoMemory;
            failure->detail.clear();
        }
        return HalveOutcome::Failed;
    }
    std::memcpy(out, half.Data(), image->jpegSize);
    *halfJpeg = out;
    return outcome;
}

JpegHalver::JpegHalver(size_t keepLimit)
    : keepLimit_(keepLimit), decompressor_(tjInitDecompress()), compressor_(tjInitCompress()) {}

JpegHalver::~JpegHalver() = default;

void JpegHalver::RenewHandles() {
    decompressor_.reset(tjInitDecompress());
    compressor_.reset(tjInitCompress());
}

HalveOutcome JpegHalver::Halve(TrackImageJPG_* image, int32_t width, int32_t height,
                               HalvingBuffer& half, HalveFailure* failure) {
    HalveOutcome outcome = HalveOutcome::Failed;
    const uint32_t sourceSize = image->jpegSize;
    // The reason is written only for a frame that fails.
    HalveFailure unwanted;
    HalveFailure& why = failure != nullptr ? *failure : unwanted;
    try {
        outcome = HalveWith(decompressor_.get(), compressor_.get(), image, width, height, raster_,
                            half, why);
    } catch (...) {
        outcome = HalveOutcome::Failed;  // no memory for the text of a reason
        why.reason = FullSizeReason::NoMemory;
        why.detail.clear();
    }
    if (outcome == HalveOutcome::Failed) {
        image->jpegSize = sourceSize;
        RenewHandles();  // a failed frame costs new handles
    }
    raster_.ReleaseAbove(keepLimit_);
    return outcome;
}

HalveOutcome JpegHalver::Halve(TrackImageJPG_* image, int32_t width, int32_t height,
                               const unsigned char** halfJpeg, HalveFailure* failure) {
    const HalveOutcome outcome = Halve(image, width, height, output_, failure);
    *halfJpeg = outcome == HalveOutcome::Failed ? nullptr : output_.Data();
    return outcome;
}

bool JpegHalver::PassesHeaderChecks(const unsigned char* jpeg, uint32_t size, int32_t width,
                                    int32_t height, HalveFailure& failure) {
    HalveOutcome outcome = HalveOutcome::Failed;
    try {
        int ownWidth = 0, ownHeight = 0;
        outcome = CheckHeaders(decompressor_.get(), jpeg, size, width, height, ownWidth, ownHeight,
                               failure);
    } catch (...) {
        failure.reason = FullSizeReason::NoMemory;
        failure.detail.clear();
    }
    if (outcome == HalveOutcome::Failed)
        RenewHandles();
    return outcome != HalveOutcome::Failed;
}
