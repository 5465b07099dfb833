/*
 * Describes the members of four record structs as tables of name, byte offset, size and kind, and
 * converts any record through such a table. Reading goes through At, which finds a field's bytes,
 * then LoadBits, LoadSigned or TextBytes, which turn them into a number or a string; the results
 * become JSON, quoted text, table cells or JSON whose texts are plain UTF-8. FieldsFromJson goes
 * the other way: it checks each named value's type and range before copying it into that field's
 * bytes. The tables are constant, and no other state is shared between calls.
 */
#include "engine/RecordFields.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "components/Records.h"
#include "engine/PathText.h"
#include "engine/TextEscape.h"

namespace {

// The member name is stringized, so each JSON key is the struct member's own identifier, and
// offsetof and sizeof come from the struct itself, so the table follows its layout.
#define FIELD(Type, member, kind)                                              \
    FieldDesc {                                                                \
#member, offsetof(Type, member), sizeof(Type::member), FieldKind::kind \
    }

// Entries are listed in record order; since Json keeps insertion order, FieldsToJson writes the
// keys in this order.
const FieldDesc kSourceHead[] = {
    FIELD(SourceFileHead, code1, Hex),          FIELD(SourceFileHead, textA, Text),
    FIELD(SourceFileHead, byte1, Unsigned),     FIELD(SourceFileHead, byte2, Unsigned),
    FIELD(SourceFileHead, textC, Chars),        FIELD(SourceFileHead, textB, Chars),
    FIELD(SourceFileHead, timestamp1, Text),    FIELD(SourceFileHead, timestamp2, Text),
    FIELD(SourceFileHead, word1, Unsigned),     FIELD(SourceFileHead, word2, Unsigned),
    FIELD(SourceFileHead, word3, Unsigned),     FIELD(SourceFileHead, word4, Unsigned),
    FIELD(SourceFileHead, imageHeight, Signed), FIELD(SourceFileHead, imageWidth, Signed),
    FIELD(SourceFileHead, word5, Unsigned),     FIELD(SourceFileHead, textD, Text),
    FIELD(SourceFileHead, code2, Hex),          FIELD(SourceFileHead, byte3, Unsigned),
};

// offsetof(SourceFrame, block.member) gives the offset from the start of the whole frame, and
// decltype of the block gives the member's size; the key is the bare member name, without the
// block.
#define FRAME(block, member, kind)                                        \
    FieldDesc {                                                           \
#member, offsetof(SourceFrame, block.member),                     \
            sizeof(decltype(SourceFrame::block)::member), FieldKind::kind \
    }

const FieldDesc kSourceFrame[] = {
    FRAME(ints, intA, Signed),     FRAME(ints, intB, Signed),     FRAME(ints, intC, Signed),
    FRAME(ints, longD, Signed),    FRAME(reals, intP, Signed),    FRAME(reals, realP, Real),
    FRAME(reals, realQ, Real),     FRAME(reals, realR, Real),     FRAME(reals, intQ, Signed),
    FRAME(reals, realS, Real),     FRAME(reals, realT, Real),     FRAME(reals, charP, Char),
    FRAME(reals, charQ, Char),     FRAME(texts, textA, Text),     FRAME(texts, textB, Chars),
    FRAME(texts, byteA, Unsigned), FRAME(texts, byteB, Unsigned), FRAME(texts, byteC, Unsigned),
    FRAME(texts, textC, Chars),
};

const FieldDesc kOutputHead[] = {
    FIELD(UniversalTrackInfo_Ex, signature, Chars), FIELD(UniversalTrackInfo_Ex, version, Unsigned),
    FIELD(UniversalTrackInfo_Ex, code1, Hex),       FIELD(UniversalTrackInfo_Ex, textA, Text),
    FIELD(UniversalTrackInfo_Ex, byteA, Unsigned),  FIELD(UniversalTrackInfo_Ex, byteB, Unsigned),
    FIELD(UniversalTrackInfo_Ex, byteC, Unsigned),  FIELD(UniversalTrackInfo_Ex, charC, Char),
    FIELD(UniversalTrackInfo_Ex, textB, Chars),     FIELD(UniversalTrackInfo_Ex, value32, Unsigned),
    FIELD(UniversalTrackInfo_Ex, date1, Text),      FIELD(UniversalTrackInfo_Ex, time1, Text),
    FIELD(UniversalTrackInfo_Ex, date2, Text),      FIELD(UniversalTrackInfo_Ex, time2, Text),
    FIELD(UniversalTrackInfo_Ex, word1, Unsigned),  FIELD(UniversalTrackInfo_Ex, word2, Unsigned),
    FIELD(UniversalTrackInfo_Ex, word3, Unsigned),  FIELD(UniversalTrackInfo_Ex, word4, Unsigned),
    FIELD(UniversalTrackInfo_Ex, height1, Signed),  FIELD(UniversalTrackInfo_Ex, width1, Signed),
    FIELD(UniversalTrackInfo_Ex, height2, Signed),  FIELD(UniversalTrackInfo_Ex, width2, Signed),
    FIELD(UniversalTrackInfo_Ex, word5, Unsigned),  FIELD(UniversalTrackInfo_Ex, gap7E, Hex),
    FIELD(UniversalTrackInfo_Ex, textD, Text),      FIELD(UniversalTrackInfo_Ex, code2, Hex),
    FIELD(UniversalTrackInfo_Ex, charE, Char),      FIELD(UniversalTrackInfo_Ex, byteF, Unsigned),
    FIELD(UniversalTrackInfo_Ex, gapA5, Hex),
};

const FieldDesc kImageRecord[] = {
    FIELD(TrackImageJPG_, intA, Signed),     FIELD(TrackImageJPG_, shortB, Unsigned),
    FIELD(TrackImageJPG_, shortC, Unsigned), FIELD(TrackImageJPG_, textA, Text),
    FIELD(TrackImageJPG_, byteA, Unsigned),  FIELD(TrackImageJPG_, byteB, Unsigned),
    FIELD(TrackImageJPG_, byteC, Unsigned),  FIELD(TrackImageJPG_, charC, Char),
    FIELD(TrackImageJPG_, textB, Chars),     FIELD(TrackImageJPG_, unused46, Hex),
    FIELD(TrackImageJPG_, intD, Unsigned),   FIELD(TrackImageJPG_, jpegSize, Unsigned),
};

#undef FIELD
#undef FRAME

// Both overloads only add the field's offset to the record pointer; the mutable one is used when
// FieldsFromJson writes.
const unsigned char* At(const void* record, const FieldDesc& f) {
    return static_cast<const unsigned char*>(record) + f.offset;
}
unsigned char* At(void* record, const FieldDesc& f) {
    return static_cast<unsigned char*>(record) + f.offset;
}

// Copies `size` bytes (at most 8) into the low end of a zeroed 64-bit value; for example bytes 34
// 12 give 0x1234.
uint64_t LoadBits(const unsigned char* p, size_t size) {
    uint64_t v = 0;
    std::memcpy(&v, p, size);  // little-endian host
    return v;
}

// Sign-extends by shifting the field's top bit up to bit 63 and shifting back arithmetically. For
// example, 2 bytes FE FF give bits 0xFFFE, the shift is 48, and the result is -2; for 8 bytes the
// shift is 0.
int64_t LoadSigned(const unsigned char* p, size_t size) {
    const uint64_t bits = LoadBits(p, size);
    const unsigned shift = static_cast<unsigned>(64 - 8 * size);
    return static_cast<int64_t>(bits << shift) >> shift;
}

// Text and Char end at the first zero byte, or take the whole field when there is none. Chars only
// loses trailing zero bytes, so a zero inside it stays: the bytes "AB\0C\0\0" give "AB\0C" as
// Chars but "AB" as Text.
std::string TextBytes(const unsigned char* p, const FieldDesc& f) {
    size_t n = f.size;
    if (f.kind == FieldKind::Text || f.kind == FieldKind::Char) {
        const void* zero = std::memchr(p, 0, f.size);
        if (zero != nullptr)
            n = static_cast<size_t>(static_cast<const unsigned char*>(zero) - p);
    } else {
        while (n > 0 && p[n - 1] == 0)
            --n;
    }
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// Each span covers the whole array, its length deduced from the array type.
std::span<const FieldDesc> SourceHeadFields() {
    return kSourceHead;
}
std::span<const FieldDesc> SourceFrameFields() {
    return kSourceFrame;
}
std::span<const FieldDesc> OutputHeadFields() {
    return kOutputHead;
}
std::span<const FieldDesc> ImageRecordFields() {
    return kImageRecord;
}

// Texts go in as their raw bytes, which may not be valid UTF-8; DumpJson is what writes such
// values without throwing.
Json FieldsToJson(const void* record, std::span<const FieldDesc> fields) {
    Json json = Json::object();
    for (const FieldDesc& f : fields) {
        const unsigned char* p = At(record, f);
        switch (f.kind) {
            case FieldKind::Signed:
                json[f.name] = LoadSigned(p, f.size);
                break;
            case FieldKind::Unsigned:
                json[f.name] = LoadBits(p, f.size);
                break;
            // Always reads sizeof(double) bytes, whatever the table gives as the size.
            case FieldKind::Real: {
                double d;
                std::memcpy(&d, p, sizeof d);
                json[f.name] = d;
                break;
            }
            case FieldKind::Text:
            case FieldKind::Chars:
            case FieldKind::Char:
                json[f.name] = TextBytes(p, f);
                break;
            case FieldKind::Hex:
                json[f.name] =
                    BytesToHex(std::string_view(reinterpret_cast<const char*>(p), f.size));
                break;
        }
    }
    return json;
}

// Walks the JSON keys rather than the table, so only the named fields change. It stops at the
// first bad key with a message that starts with `where`, and any fields written before that key
// stay written.
bool FieldsFromJson(const Json& json, void* record, std::span<const FieldDesc> fields,
                    const std::string& where, std::string& error) {
    if (!json.is_object()) {
        error = where + ": expected a JSON object";
        return false;
    }
    for (const auto& [key, value] : json.items()) {
        const FieldDesc* f = nullptr;
        // Within each table the names are distinct, so this scan finds at most one match.
        for (const FieldDesc& candidate : fields) {
            if (key == candidate.name)
                f = &candidate;
        }
        const std::string field = where + ": field \"" + key + "\"";
        if (f == nullptr) {
            error = field + ": no such field";
            return false;
        }
        unsigned char* p = At(record, *f);
        switch (f->kind) {
            case FieldKind::Signed:
            case FieldKind::Unsigned: {
                if (!value.is_number_integer()) {
                    error = field + ": expected an integer";
                    return false;
                }
                // An Unsigned field takes 0 to 2^bits-1, and a Signed one takes -2^(bits-1) to
                // 2^(bits-1)-1. For example, a 1-byte Signed field accepts -128 to 127 and rejects
                // 200. The bits == 64 tests avoid shifting 1 by 64.
                const unsigned bits = static_cast<unsigned>(8 * f->size);
                bool fits;
                uint64_t raw;
                // Non-negative integers are held as unsigned, and values of 2^63 and above exist
                // only in that form; this branch can only fail on the upper bound.
                if (value.is_number_unsigned()) {
                    const uint64_t v = value.get<uint64_t>();
                    fits = f->kind == FieldKind::Unsigned
                               ? (bits == 64 || v < (uint64_t{1} << bits))
                               : v <= (uint64_t{1} << (bits - 1)) - 1;
                    raw = v;
                } else {
                    const int64_t v = value.get<int64_t>();
                    if (f->kind == FieldKind::Unsigned) {
                        fits = v >= 0 &&
                               (bits == 64 || static_cast<uint64_t>(v) < (uint64_t{1} << bits));
                    } else {
                        const int64_t limit =
                            bits == 64 ? std::numeric_limits<int64_t>::max()
                                       : static_cast<int64_t>((uint64_t{1} << (bits - 1)) - 1);
                        fits = v <= limit && v >= -limit - 1;
                    }
                    // A negative value is kept in two's complement, and only its low f->size bytes
                    // are copied; for example, -1 in 2 bytes becomes FF FF.
                    raw = static_cast<uint64_t>(v);
                }
                if (!fits) {
                    error = field + ": " + value.dump() + " does not fit in " +
                            std::to_string(f->size) + " byte(s)";
                    return false;
                }
                std::memcpy(p, &raw, f->size);
                break;
            }
            case FieldKind::Real: {
                if (!value.is_number()) {
                    error = field + ": expected a number";
                    return false;
                }
                // Any JSON number is accepted, and an integer is stored as its double.
                const double d = value.get<double>();
                std::memcpy(p, &d, sizeof d);
                break;
            }
            case FieldKind::Text:
            case FieldKind::Chars:
            case FieldKind::Char: {
                if (!value.is_string()) {
                    error = field + ": expected a string";
                    return false;
                }
                const std::string& s = value.get_ref<const std::string&>();
                // A text may fill its field; it ends with a zero byte only
                // when it is shorter.
                if (s.size() > f->size) {
                    error = field + ": " + std::to_string(s.size()) +
                            " bytes do not fit; at most " + std::to_string(f->size);
                    return false;
                }
                // Zeroing first pads a shorter string with zero bytes; a string that is exactly
                // the field's size leaves no terminator, as Text allows.
                std::memset(p, 0, f->size);
                std::memcpy(p, s.data(), s.size());
                break;
            }
            case FieldKind::Hex: {
                if (!value.is_string()) {
                    error = field + ": expected a string of hex digits";
                    return false;
                }
                const std::string& s = value.get_ref<const std::string&>();
                // The length is checked first, so a successful BytesFromHex gives exactly f->size
                // bytes for the copy below.
                if (s.size() != 2 * f->size) {
                    error = field + ": expected " + std::to_string(2 * f->size) +
                            " hex digits, found " + std::to_string(s.size()) + " characters";
                    return false;
                }
                const std::optional<std::string> bytes = BytesFromHex(s);
                if (!bytes) {
                    error = field + ": \"" + s + "\" is not hex";
                    return false;
                }
                std::memcpy(p, bytes->data(), f->size);
                break;
            }
        }
    }
    return true;
}

// Texts are quoted straight from their bytes. Other kinds reuse FieldsToJson on a one-field span:
// hex comes back without JSON quotes, and numbers come back as compact JSON (indent -1).
std::string FieldText(const void* record, const FieldDesc& field) {
    if (field.kind == FieldKind::Text || field.kind == FieldKind::Chars ||
        field.kind == FieldKind::Char)
        return QuotedText(TextBytes(At(record, field), field));
    const Json one = FieldsToJson(record, std::span<const FieldDesc>(&field, 1));
    const Json& value = one[field.name];
    if (field.kind == FieldKind::Hex)
        return value.get<std::string>();
    return DumpJson(value, -1);
}

// ensure_ascii is false, so valid UTF-8 is written as it is; the replace handler writes U+FFFD for
// invalid bytes instead of throwing.
std::string DumpJson(const Json& json, int indent) {
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Escaping the backslash too keeps the \xNN form reversible, so a literal "\x41" in the text comes
// out as "\x5cx41". Control characters other than the zero byte pass through unchanged, unlike in
// EscapedText.
std::string PlainText(std::string_view bytes) {
    // PathFromBytes carries each byte that is not part of valid UTF-8 as
    // U+DC80..U+DCFF.
    std::string text;
    for (const wchar_t c : PathFromBytes(bytes)) {
        const auto code = static_cast<uint32_t>(c);
        const bool undecodable = code >= 0xDC80 && code <= 0xDCFF;
        if (undecodable || c == L'\\' || c == L'\0') {
            char escape[12];
            // An undecodable code point gives back its byte, so U+DCFF becomes "\xff". Every value
            // written here is at most 0xFF, so the output is 4 characters and fits the buffer.
            std::snprintf(escape, sizeof escape, "\\x%02x", undecodable ? code - 0xDC00u : code);
            text += escape;
        } else {
            text += WideToUtf8(std::wstring_view(&c, 1));
        }
    }
    return text;
}

// Reals that are not finite are spelled out here, since JSON has no number for them; finite reals
// take JSON's number formatting.
std::string FieldCell(const void* record, const FieldDesc& field) {
    const unsigned char* p = At(record, field);
    switch (field.kind) {
        case FieldKind::Signed:
            return std::to_string(LoadSigned(p, field.size));
        case FieldKind::Unsigned:
            return std::to_string(LoadBits(p, field.size));
        case FieldKind::Real: {
            double d;
            std::memcpy(&d, p, sizeof d);
            if (std::isnan(d))
                return "nan";
            if (std::isinf(d))
                return d < 0 ? "-inf" : "inf";
            return Json(d).dump();
        }
        case FieldKind::Text:
        case FieldKind::Chars:
        case FieldKind::Char:
            return PlainText(TextBytes(p, field));
        case FieldKind::Hex:
            return BytesToHex(std::string_view(reinterpret_cast<const char*>(p), field.size));
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

// Assigning to a key that is already present keeps its position, so the key order stays the
// table's.
Json FieldsToPlainJson(const void* record, std::span<const FieldDesc> fields) {
    Json json = FieldsToJson(record, fields);
    for (const FieldDesc& f : fields) {
        if (f.kind == FieldKind::Text || f.kind == FieldKind::Chars || f.kind == FieldKind::Char)
            json[f.name] = PlainText(TextBytes(At(record, f), f));
    }
    return json;
}
