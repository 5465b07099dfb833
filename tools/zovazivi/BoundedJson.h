// JSON from files that anyone may have written (a header for `pack`, the
// result lines for `report`), with its nesting bounded before any value is
// built: copying, comparing and printing a parsed value recurse once per
// level, so a value nested a million deep would end the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/RecordFields.h"

// A result line needs two levels (the line and its `outputs`), a header three
// (the header, its `frames`, one frame's values); the rest is room for fields
// to come.
inline constexpr size_t kMaxJsonDepth = 8;

// The message for a value nested deeper than kMaxJsonDepth.
std::string TooDeepText();

// Parses `text`, one JSON value and nothing after it but white space. False,
// with `error` set, when it is not JSON or nests deeper than kMaxJsonDepth.
bool ParseBoundedJson(std::string_view text, Json& json, std::string& error);
