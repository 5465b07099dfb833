// libFuzzer target: the checked read of a ZIVI pair (layout in FuzzHarness.h).
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!RunZiviInput(data, size).fault.empty())
        __builtin_trap();
    return 0;
}
