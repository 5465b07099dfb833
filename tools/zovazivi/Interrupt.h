// Ctrl-C and SIGTERM for the commands that work through many files or
// frames: the first one asks the command to stop at its next step, a second
// one ends the process the usual way.
#pragma once

#include <csignal>

// Catches the first SIGINT and SIGTERM for the life of the object and clears
// what an earlier one left.
class InterruptGuard {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// Whether SIGINT or SIGTERM came while a guard lived.
bool Interrupted();
