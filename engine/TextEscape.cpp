/*
 * Makes text safe for a single terminal line. It decodes the bytes with PathFromBytes and writes
 * each undecodable byte as \xNN, backslash, newline, tab and CR as C escapes, and other C0
 * controls, DEL and C1 controls as \xNN for each of their UTF-8 bytes. Printable ASCII and other
 * valid code points are kept as UTF-8. EscapedText and QuotedText differ only in the surrounding
 * quotes and in whether '"' is escaped.
 */
#include "engine/TextEscape.h"

#include <cstdint>

#include "engine/PathText.h"

namespace {

// High nibble first, so ESC (0x1B) becomes "\x1b".
void AppendHexByte(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

void AppendEscaped(std::string& out, std::string_view bytes, bool quote) {
    out.reserve(out.size() + bytes.size());
    // PathFromBytes carries each byte that is not part of valid UTF-8 as
    // U+DC80..U+DCFF.
    for (const wchar_t c : PathFromBytes(bytes)) {
        const auto codePoint = static_cast<uint32_t>(c);
        if (codePoint >= 0xDC80 && codePoint <= 0xDCFF) {
            AppendHexByte(out, static_cast<unsigned char>(codePoint - 0xDC00));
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
            default: {
                if (codePoint >= 0x20 && codePoint < 0x7F) {
                    out += static_cast<char>(codePoint);
                    break;
                }
                const std::string encoded = WideToUtf8(std::wstring_view(&c, 1));
                // A C1 control is escaped byte by byte from its UTF-8 form, so U+0085 (C2 85)
                // becomes "\xc2\x85", and DEL becomes "\x7f".
                if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
                    for (const char byte : encoded)
                        AppendHexByte(out, static_cast<unsigned char>(byte));
                } else {
                    out += encoded;
                }
                break;
            }
        }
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
