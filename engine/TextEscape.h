// Names and texts as text output shows them (the lines and messages of
// zovazivi, its progress bar, the fields of `info`): one line each, whatever
// bytes they hold, and nothing that a terminal would act on.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// `bytes` with the backslash and control characters escaped C style, as
// `ls -b` shows a name: "\\", "\n", "\t", "\r", "\x1b" for ESC, "\xNN" for the
// other control bytes, DEL and the C1 controls (U+0080 to U+009F, as their two
// UTF-8 bytes). Each byte that is not part of valid UTF-8 becomes "\xNN";
// valid UTF-8 otherwise stays as it is. The result holds no byte below 0x20.
std::string EscapedText(std::string_view bytes);

// The same between double quotes, with '"' escaped as "\"" as well.
std::string QuotedText(std::string_view bytes);

// Writes EscapedText(`text`) and a newline to `to`: a message made of our
// words and names from outside, as one line.
void PrintEscapedLine(std::FILE* to, std::string_view text);
