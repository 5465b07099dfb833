// Conversions between the wide paths of the jobs and the UTF-8 paths that the
// components take.
#pragma once

#include <string>
#include <string_view>

// Converts the whole wide string, terminator included, into a new narrow
// string (UTF-8: the narrow encoding of this platform) and stores it in
// *narrow. The caller frees it with delete[] right after the component call.
// Code points that UTF-8 cannot carry become U+FFFD.
void WideToOem(const std::wstring& wide, char** narrow);

std::string WideToUtf8(std::wstring_view wide);

// Decodes UTF-8; malformed sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);

// Paths are bytes on this platform. PathFromBytes decodes them as UTF-8 and
// carries every byte that is not part of valid UTF-8 as the code point
// U+DC00 + byte (U+DC80 to U+DCFF); PathToBytes turns such code points back into their bytes
// and encodes everything else as UTF-8, so that PathToBytes(PathFromBytes(b))
// gives b for any bytes b.
std::wstring PathFromBytes(std::string_view bytes);
std::string PathToBytes(std::wstring_view path);
