#include "ui/ThreadHandoff.h"

#ifdef ZOVAZIVI_TSAN
#include <sanitizer/tsan_interface.h>

// Qt's own memory accesses are not checked, ours are. The dialog starts
// programs (xdg-open) while its threads run: the child of that fork only
// execs, which ThreadSanitizer would otherwise not allow. Every program with
// the dialog links this file (the dialog hands its events off through it), so
// the options are set once, here.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1:die_after_fork=0";
}

void ThreadHandoffRelease(void* address) {
    __tsan_release(address);
}

void ThreadHandoffAcquire(void* address) {
    __tsan_acquire(address);
}
#endif
