/*
 * A guard clears the flag, points SIGINT and SIGTERM at a handler that only sets it, and its
 * destructor restores the earlier actions.
 */
#include "tools/zovazivi/Interrupt.h"

#include <atomic>

namespace {

// Set by the signal; read by the command's own thread.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // After one delivery SA_RESETHAND puts back the default action, so a repeat of that signal
    // ends the process.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool Interrupted() {
    return g_interrupted.load();
}
