/*
 * Converts between UTF-8 bytes and UTF-32 wide text in two ways. Utf8ToWide replaces each byte
 * outside a valid sequence with U+FFFD and loses it. PathFromBytes turns each such byte b into
 * U+DC00+b, which always lands in U+DC80 to U+DCFF because a byte below 0x80 is always valid on
 * its own; PathToBytes turns those back, so any byte path survives the round trip. The hex helpers
 * write bytes as text and read them back.
 */
#include "engine/PathText.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF become U+FFFD, so the output is always valid UTF-8. For
    // U+00E9, below 0x800: 0xC0|3 and 0x80|0x29 give C3 A9.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string WideToUtf8(std::wstring_view wide) {
    static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 code points here");
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide)
        AppendUtf8(out, static_cast<char32_t>(c));
    return out;
}

void WideToOem(const std::wstring& wide, char** narrow) {
    const std::string bytes = PathToBytes(wide);
    // The caller owns the buffer and must free it with delete[]; carried bytes come out raw.
    char* buffer = new char[bytes.size() + 1];
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
    *narrow = buffer;
}

namespace {

// Decodes UTF-8; each byte that does not belong to a valid sequence becomes
// invalidByte(byte).
template <typename InvalidByte>
std::wstring DecodeUtf8(std::string_view utf8, InvalidByte invalidByte) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up as lead leaves length 0, which
        // marks it invalid.
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1Fu, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0Fu, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07u, minimum = 0x10000;
        }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (next & 0x3Fu);
        }
        // Rejects overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below
        // the minimum 0x80, so it fails.
        if (valid && length > 1 && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        // Only the lead byte is replaced before moving on by one, so the following bytes are read
        // afresh: E2 41 gives the invalid E2 and then 'A'.
        if (!valid) {
            out += invalidByte(lead);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += length;
    }
    return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    return DecodeUtf8(utf8, [](unsigned char) { return static_cast<wchar_t>(kReplacement); });
}

std::wstring PathFromBytes(std::string_view bytes) {
    // An undecodable byte is carried as U+DC80..U+DCFF.
    return DecodeUtf8(bytes,
                      [](unsigned char byte) { return static_cast<wchar_t>(0xDC00 + byte); });
}

std::string PathToBytes(std::wstring_view path) {
    std::string out;
    out.reserve(path.size());
    for (wchar_t w : path) {
        const auto c = static_cast<char32_t>(w);
        // Carried bytes are written back raw; AppendUtf8 would turn these lone surrogates into
        // U+FFFD.
        if (c >= 0xDC80 && c <= 0xDCFF)
            out += static_cast<char>(c - 0xDC00);
        else
            AppendUtf8(out, c);
    }
    return out;
}

// True when no character carries an undecodable byte, that is when the path's bytes were valid
// UTF-8.
bool PathIsUtf8(std::wstring_view path) {
    for (wchar_t w : path) {
        const auto c = static_cast<char32_t>(w);
        if (c >= 0xDC80 && c <= 0xDCFF)
            return false;
    }
    return true;
}

std::string PathHex(std::wstring_view path) {
    return BytesToHex(PathToBytes(path));
}

std::string BytesToHex(std::string_view bytes) {
    // Two lower-case digits per byte: byte 0xA5 gives "a5".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

// Accepts digits in either case. An odd length or any non-hex character gives nullopt; an empty
// text gives an empty string.
std::optional<std::string> BytesFromHex(std::string_view hex) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}
