// Interrupts and a closed pipe end a run cleanly: the handlers only note the
// signal, and the run stops at the next whole event, finishes the console
// line of the file being read, writes out what it holds and exits with the
// status shells expect (128 + the signal's number).
#pragma once

#include <csignal>

namespace scrivel {

// The number of the first SIGINT or SIGTERM received, 0 while none came.
extern volatile std::sig_atomic_t g_interruptSignal;

inline bool InterruptRequested() { return g_interruptSignal != 0; }

// The run stops as at an interrupt, for a reason of its own (a closed pipe:
// SIGPIPE), unless a signal came first.
inline void StopRunAsIf(int signal) {
  if (g_interruptSignal == 0) g_interruptSignal = signal;
}

// Catches SIGINT and SIGTERM (a second one of either ends the process at
// once, as an impatient user expects) and ignores SIGPIPE, so that a write to
// a closed pipe fails with EPIPE and the run can stop where it is.
void CatchInterrupts();

// The exit status of a run that a signal ended: 128 + its number.
constexpr int StatusOfSignal(int signal) { return 128 + signal; }

}  // namespace scrivel
