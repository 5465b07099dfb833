// ZOVAZiviConvert: the dialog that converts ZOVA sources to ZIVI files.

#include <cstdio>
#include <cstring>

#include "ui/ZOVAZiviConvertApp.h"

#if defined(__SANITIZE_THREAD__)
#define ZOVAZIVI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOVAZIVI_TSAN 1
#endif
#endif

#ifdef ZOVAZIVI_TSAN
// Qt comes from the distribution without ThreadSanitizer instrumentation; its
// own memory accesses are not checked, ours are.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ZOVAZiviConvert %s\n", ZOVAZIVI_VERSION);
            return 0;
        }
    }
    CZOVAZiviConvertApp app(argc, argv);
    app.InitInstance();
    return 0;
}
