// Translation of a source header into the output header.
#pragma once

#include <cstddef>

#include "components/Records.h"

// Clears `out` and fills it from `src`: signature "zivi", version 2, the
// carried-over fields, the two timestamps as fixed date and time texts and
// the image size, halved when the source is wider than 2048 pixels.
void BuildOutputHead(const SourceFileHead* src, UniversalTrackInfo_Ex* out);

// Rewrites one timestamp ("year-month-day hour:minute:second", read the way
// scanf reads "%d-%d-%d %d:%d:%d") into "%04d-%02d-%02d" and "%02d:%02d:%02d".
// Reads at most `srcSize` bytes of `src`. Texts too long for their field are
// cut, keeping the terminating zero. When the text does not yield all six
// numbers, both fields are left all zero.
void TranslateTimestamp(const char* src, size_t srcSize, char (&date)[11], char (&time)[9]);
