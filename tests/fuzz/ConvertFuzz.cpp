// libFuzzer target: a small ZOVA source made from the input, converted by the
// real engine and checked (layout in ConvertHarness.h).
#include "ConvertHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunConvertInput(data, size);
    return 0;
}
