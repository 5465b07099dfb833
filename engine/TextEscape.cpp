#include "engine/TextEscape.h"

#include <cstddef>
#include <cstdint>

namespace {

void AppendHexByte(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

// The length of the valid UTF-8 sequence at the start of `bytes` (0 when it
// is not one: a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate, a code point above U+10FFFF) and its code point.
size_t Utf8Sequence(std::string_view bytes, uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t length;
    uint32_t min;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

void AppendEscaped(std::string& out, std::string_view bytes, bool quote) {
    out.reserve(out.size() + bytes.size());
    while (!bytes.empty()) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(bytes, codePoint);
        if (length == 0) {
            AppendHexByte(out, static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        switch (codePoint) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += quote ? "\\\"" : "\"";
                break;
            default:
                if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
                    for (size_t i = 0; i < length; ++i)
                        AppendHexByte(out, static_cast<unsigned char>(bytes[i]));
                } else {
                    out.append(bytes.substr(0, length));
                }
                break;
        }
        bytes.remove_prefix(length);
    }
}

}  // namespace

std::string EscapedText(std::string_view bytes) {
    std::string out;
    AppendEscaped(out, bytes, false);
    return out;
}

std::string QuotedText(std::string_view bytes) {
    std::string out = "\"";
    AppendEscaped(out, bytes, true);
    out += '"';
    return out;
}

void PrintEscapedLine(std::FILE* to, std::string_view text) {
    std::string line = EscapedText(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), to);
}
