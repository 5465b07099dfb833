// The named fields of the records, for reading them from and writing them to
// JSON (`pack --header`, `info --json`) and text (`info`). Raw byte fields
// are hex strings; texts and character fields are strings; numbers are numbers.
#pragma once

#include <cstddef>
#include <span>
#include <string>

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

// JSON text that never throws on bytes that are not UTF-8.
std::string DumpJson(const Json& json, int indent);
