#include "interrupts.h"

#include <signal.h>

namespace scrivel {

std::atomic<int> g_interruptSignal{0};

namespace {

// Only async-signal-safe work: note the signal, and give the next one of its
// kind back its default action.
extern "C" void NoteInterrupt(int signal) {
  StopRunAsIf(signal);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

// A signal ignored when the program started (a job started in the
// background by a shell without job control) stays ignored.
void Catch(int signal, int flags) {
  struct sigaction before {};
  if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
    return;
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

// Where the handler still stands (no signal came yet, and it was not
// ignored), it is set again with `flags`.
void Recatch(int signal, int flags) {
  struct sigaction now {};
  if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == NoteInterrupt)
    Catch(signal, flags);
}

}  // namespace

void CatchInterrupts() {
  // No SA_RESTART yet: a wait before the run begins ends at a signal.
  Catch(SIGINT, 0);
  Catch(SIGTERM, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void ResumeCallsAfterInterrupts() {
  // Held back while the handlers change, so that a signal in between is
  // neither lost nor met by a handler set again after its own reset.
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  Recatch(SIGINT, SA_RESTART);
  Recatch(SIGTERM, SA_RESTART);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace scrivel
