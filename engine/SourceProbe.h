// What the file list learns about a source when it is added: its index path,
// its image size, and the size text it shows.
#pragma once

#include <string>

#include "engine/Components.h"
#include "engine/ConvertJob.h"

// The file-name component of `path` without its last extension
// ("/d/run.part.zova" gives "run.part"; a name without a dot is kept whole).
std::wstring BaseNameOf(const std::wstring& path);

// Drive, directory and base name of `dataPath`, followed by ".zoi".
std::wstring IndexPathFor(const std::wstring& dataPath);

// Opens the source through the reader and takes the header's image size into
// job.width and job.height (sign-extended). Calls create, OpenFile, and only
// when that returned 1, GetHead and CloseFile; Release always. Returns true
// when the header was read; otherwise width and height are left as they are.
bool ProbeSourceFile(ConvertJob& job, const ComponentFactories& components = {});

// "1920 X 1080", or for images that are halved "4096 X 3000 ->(2048 X 1500 )".
std::string SizeText(int width, int height);
