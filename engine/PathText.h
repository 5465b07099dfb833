// Conversions between the wide paths of the jobs and the UTF-8 paths that the
// components take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Converts the whole wide string, terminator included, into a new narrow
// string and stores it in *narrow: the path's bytes as PathToBytes gives them
// (UTF-8, the narrow encoding of this platform, with every byte that
// PathFromBytes carried given back as that byte). The caller frees it with
// delete[] right after the component call. Code points that UTF-8 cannot
// carry become U+FFFD.
void WideToOem(const std::wstring& wide, char** narrow);

std::string WideToUtf8(std::wstring_view wide);

// Decodes UTF-8; every byte of a malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);

// Paths are bytes on this platform. PathFromBytes decodes them as UTF-8 and
// carries every byte that is not part of valid UTF-8 (always 0x80 to 0xFF)
// as the code point U+DC00 + byte, so U+DC80 to U+DCFF, as Python's
// surrogateescape does; PathToBytes turns such code points back into their bytes
// and encodes everything else as UTF-8, so that PathToBytes(PathFromBytes(b))
// gives b for any bytes b.
std::wstring PathFromBytes(std::string_view bytes);
std::string PathToBytes(std::wstring_view path);

// True when `path` carries no undecodable byte, that is when its bytes are
// valid UTF-8 and WideToUtf8 shows them exactly.
bool PathIsUtf8(std::wstring_view path);

// The bytes of `path` (PathToBytes) as lower-case hex digits, two per byte.
std::string PathHex(std::wstring_view path);

// Bytes as lower-case hex digits, two per byte, and back (either case; null
// for an odd count or a character that is not a hex digit).
std::string BytesToHex(std::string_view bytes);
std::optional<std::string> BytesFromHex(std::string_view hex);
