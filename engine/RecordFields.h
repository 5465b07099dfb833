// The named fields of the records, for reading them from and writing them to
// JSON (`pack --header`, `info --json`), text (`info`), the value tables of
// `extract` and the frame viewer's table. Raw byte fields are hex strings;
// texts and character fields are strings; numbers are numbers.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Keys keep the order of the record.
using Json = nlohmann::ordered_json;

enum class FieldKind {
    Signed,    // little-endian signed integer of 1, 2, 4 or 8 bytes
    Unsigned,  // little-endian unsigned integer
    Real,      // 8-byte double
    Text,      // text ending with a zero byte, or filling its whole field
    Chars,     // fixed 8-bit characters; trailing zero bytes are not shown
    Char,      // one 8-bit character
    Hex,       // raw bytes, shown as hex digits
};

struct FieldDesc {
    const char* name;
    size_t offset;
    size_t size;
    FieldKind kind;
};

std::span<const FieldDesc> SourceHeadFields();   // SourceFileHead (magic, version excluded)
std::span<const FieldDesc> SourceFrameFields();  // SourceFrame bytes 0x00-0xA7
std::span<const FieldDesc> OutputHeadFields();   // UniversalTrackInfo_Ex
std::span<const FieldDesc> ImageRecordFields();  // TrackImageJPG_ (jpegData excluded)

Json FieldsToJson(const void* record, std::span<const FieldDesc> fields);

// Sets the fields that `json` (an object) names; other bytes stay. Fails on an
// unknown name, a wrong type, a number out of range or a text that does not fit.
bool FieldsFromJson(const Json& json, void* record, std::span<const FieldDesc> fields,
                    const std::string& where, std::string& error);

// One field's value as text: numbers in decimal, hex bare, texts quoted with
// their control characters, backslashes, quotes and bytes that are not UTF-8
// escaped C style (QuotedText).
std::string FieldText(const void* record, const FieldDesc& field);

// The bytes of a text as plain UTF-8 that says exactly which bytes they are:
// valid UTF-8 as it is, every other byte, the zero byte and the backslash as
// \xNN (so
// "caf\xe9" for Latin-1 "café", "a\x5cb" for "a\b"); undone by replacing
// each \xNN with its byte.
std::string PlainText(std::string_view bytes);

// One field's value as a table cell: numbers as JSON writes them (a real
// that is not finite as nan, inf or -inf), texts as PlainText, raw bytes as
// hex digits.
std::string FieldCell(const void* record, const FieldDesc& field);

// The fields as a JSON object whose texts are PlainText, so that it is valid
// UTF-8 and keeps every byte; numbers and raw bytes as FieldsToJson gives them.
Json FieldsToPlainJson(const void* record, std::span<const FieldDesc> fields);

// JSON text that never throws on bytes that are not UTF-8.
std::string DumpJson(const Json& json, int indent);
