// Whether a source's output pair is finished, so that `convert --skip-done`
// may keep it rather than convert the source again.
#pragma once

#include <string>

#include "engine/ConvertJob.h"

// Why the output pair of `job` in `outputDir` can be kept as it is, or an
// empty text when the source must be converted: the pair must read back
// complete, hold the header that this source translates to and one image per
// frame of the source's index, and be newer than both files of the source.
std::string FinishedOutputReason(const ConvertJob& job, const std::string& outputDir);
