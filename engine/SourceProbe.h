// What the file list learns about a source when it is added: its image size
// and the size text it shows. The rules for the names beside a source (its
// index path, its base name) come with it, from PathRules.h.
#pragma once

#include <string>

#include "engine/Components.h"
#include "engine/ConvertJob.h"
#include "engine/PathRules.h"

// Opens the source through the reader and takes the header's image size into
// job.width and job.height (sign-extended). Calls create, OpenFile, and only
// when that returned 1, GetHead and CloseFile; Release always, also when a
// call throws. Returns true when the header was read; otherwise (a call that
// threw included: the dialog probes on a thread of its own, which an
// exception must not leave) width and height are left as they are.
bool ProbeSourceFile(ConvertJob& job, const ComponentFactories& components = {});

// "1920 X 1080", or for images that are halved "4096 X 3000 ->(2048 X 1500 )".
std::string SizeText(int width, int height);
