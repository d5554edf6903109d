// Interrupts and a closed pipe end a run cleanly: the handlers only note the
// signal, and the run stops at the next whole event, finishes the console
// line of the file being read, writes out what it holds and exits with the
// status shells expect (128 + the signal's number).
#pragma once

#include <atomic>

namespace scrivel {

// The number of the first SIGINT or SIGTERM received, 0 while none came.
// Every thread reads it, so it is atomic (lock-free, and so safe to store
// from a signal handler), not a volatile sig_atomic_t.
extern std::atomic<int> g_interruptSignal;
static_assert(std::atomic<int>::is_always_lock_free);

inline int InterruptSignal() {
  return g_interruptSignal.load(std::memory_order_relaxed);
}
inline bool InterruptRequested() { return InterruptSignal() != 0; }

// The run stops as at an interrupt, for a reason of its own (a closed pipe:
// SIGPIPE), unless a signal came first.
inline void StopRunAsIf(int signal) {
  int none = 0;
  g_interruptSignal.compare_exchange_strong(none, signal,
                                            std::memory_order_relaxed);
}

// Catches SIGINT and SIGTERM (a second one of either ends the process at
// once, as an impatient user expects) and ignores SIGPIPE, so that a write to
// a closed pipe fails with EPIPE and the run can stop where it is. Until
// ResumeCallsAfterInterrupts, a signal also ends a wait in the system (the
// open of a log that is a named pipe with no reader, the read of a list of
// names from a pipe): the call fails with EINTR, and the run ends there.
void CatchInterrupts();

// From here on, a call that a signal interrupted goes on after the handler
// (a write of the log into a pipe is never cut short): the run checks the
// flag between events instead.
void ResumeCallsAfterInterrupts();

// The exit status of a run that a signal ended: 128 + its number.
constexpr int StatusOfSignal(int signal) { return 128 + signal; }

}  // namespace scrivel
