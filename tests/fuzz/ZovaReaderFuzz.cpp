// libFuzzer target: the ZOVA reader module and the checked read over a data
// file and its index (layout in FuzzHarness.h).
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunZovaInput(data, size);
    return 0;
}
