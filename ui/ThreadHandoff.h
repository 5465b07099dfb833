// Hand-offs between threads that ThreadSanitizer cannot see. Qt comes from the
// distribution without ThreadSanitizer instrumentation, so it cannot tell that
// an event posted by a worker carries the worker's writes to the handler on
// the dialog's thread. The sender releases an address before it posts, the
// handler acquires the same address before it reads: that says so explicitly.
// In other builds both are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZOVAZIVI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOVAZIVI_TSAN 1
#endif
#endif

#ifdef ZOVAZIVI_TSAN
// Out of line on purpose: ThreadHandoff.cpp also holds the program's
// ThreadSanitizer options, and a call from here is what links that file in.
void ThreadHandoffRelease(void* address);
void ThreadHandoffAcquire(void* address);
#define ZOVAZIVI_HANDOFF_RELEASE(address) ThreadHandoffRelease(address)
#define ZOVAZIVI_HANDOFF_ACQUIRE(address) ThreadHandoffAcquire(address)
#else
#define ZOVAZIVI_HANDOFF_RELEASE(address) static_cast<void>(address)
#define ZOVAZIVI_HANDOFF_ACQUIRE(address) static_cast<void>(address)
#endif
