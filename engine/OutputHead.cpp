#include "engine/OutputHead.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/JpegHalving.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads texts the way scanf reads "%d-%d-%d %d:%d:%d", within a bounded
// buffer. A number that does not fit an int saturates instead of being
// undefined.
class ScanfReader {
  public:
    ScanfReader(const char* text, size_t size) : p_(text), end_(text + size) {}

    // %d: white space, an optional sign, at least one decimal digit.
    bool Int(int& value) {
        while (p_ < end_ && IsSpace(*p_))
            ++p_;
        bool negative = false;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
            negative = *p_ == '-';
            ++p_;
        }
        if (p_ >= end_ || *p_ < '0' || *p_ > '9')
            return false;
        int64_t magnitude = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            if (magnitude <= INT64_C(1) << 40)
                magnitude = magnitude * 10 + (*p_ - '0');
            ++p_;
        }
        const int64_t signedValue = negative ? -magnitude : magnitude;
        if (signedValue > INT_MAX) {
            value = INT_MAX;
        } else if (signedValue < INT_MIN) {
            value = INT_MIN;
        } else {
            value = static_cast<int>(signedValue);
        }
        return true;
    }

    // An ordinary character of the format must match exactly.
    bool Literal(char c) {
        if (p_ >= end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    // A blank in the format matches any run of white space, including none.
    void Blanks() {
        while (p_ < end_ && IsSpace(*p_))
            ++p_;
    }

  private:
    const char* p_;
    const char* end_;
};

// snprintf into a fixed field: the text is cut to fit, keeping its zero.
template <size_t N, typename... Args>
void PrintInto(char (&field)[N], const char* format, Args... args) {
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    const size_t length = std::min(std::strlen(text), N - 1);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, N - length);
}

// Copies a zero-terminated text into a field of `N` bytes. A source text
// without a zero within the field's capacity is cut to N-1 characters.
template <size_t N>
void CopyText(char (&dst)[N], const char* src, size_t srcSize) {
    size_t length = 0;
    while (length < srcSize && length < N && src[length] != 0)
        ++length;
    if (length >= N)
        length = N - 1;
    std::memcpy(dst, src, length);
    dst[length] = 0;
}

}  // namespace

void TranslateTimestamp(const char* src, size_t srcSize, char (&date)[11], char (&time)[9]) {
    ScanfReader in(src, strnlen(src, srcSize));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool complete =
        in.Int(year) && in.Literal('-') && in.Int(month) && in.Literal('-') && in.Int(day);
    if (complete) {
        in.Blanks();
        complete =
            in.Int(hour) && in.Literal(':') && in.Int(minute) && in.Literal(':') && in.Int(second);
    }
    if (!complete) {
        std::memset(date, 0, sizeof date);
        std::memset(time, 0, sizeof time);
        return;
    }
    PrintInto(date, "%04d-%02d-%02d", year, month, day);
    PrintInto(time, "%02d:%02d:%02d", hour, minute, second);
}

void BuildOutputHead(const SourceFileHead* src, UniversalTrackInfo_Ex* out) {
    std::memset(out, 0, sizeof *out);

    std::memcpy(out->signature, kOutputSignature, sizeof out->signature);
    out->version = kOutputVersion;

    std::memcpy(out->code1, src->code1, sizeof out->code1);
    std::memcpy(out->code2, src->code2, sizeof out->code2);
    std::memcpy(out->textB, src->textB, sizeof out->textB);
    CopyText(out->textA, src->textA, sizeof src->textA);
    CopyText(out->textD, src->textD, sizeof src->textD);

    out->byteA = src->byte1;
    out->byteB = src->byte1;
    out->byteC = src->byte2;
    out->charC = src->textC[0];
    out->charE = src->textC[0];
    out->byteF = src->byte3;
    out->word1 = src->word1;
    out->word2 = src->word2;
    out->word3 = src->word3;
    out->word4 = src->word4;
    out->word5 = src->word5;
    out->value32 = 0;

    TranslateTimestamp(src->timestamp1, sizeof src->timestamp1, out->date1, out->time1);
    TranslateTimestamp(src->timestamp2, sizeof src->timestamp2, out->date2, out->time2);

    const int16_t width = src->imageWidth;
    const int16_t height = src->imageHeight;
    out->height1 = out->height2 = static_cast<int16_t>(HalvedSize(width, height));
    out->width1 = out->width2 = static_cast<int16_t>(HalvedSize(width, width));
}
