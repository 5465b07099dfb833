// How the JSON output of zovazivi names a path: its text, with U+FFFD for
// each byte that is not UTF-8, and where there are such bytes, its exact
// bytes in hex under KEY_hex. Every form of nlohmann's JSON object takes it.
#pragma once

#include <string>
#include <string_view>

#include "engine/PathText.h"

template <typename JsonObject>
void PutPath(JsonObject& object, const std::string& key, std::wstring_view path) {
    object[key] = WideToUtf8(path);
    if (!PathIsUtf8(path))
        object[key + "_hex"] = PathHex(path);
}

// The same for a path given as its bytes.
template <typename JsonObject>
void PutPath(JsonObject& object, const std::string& key, std::string_view pathBytes) {
    PutPath(object, key, std::wstring_view(PathFromBytes(pathBytes)));
}
