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
void Catch(int signal) {
  struct sigaction before {};
  if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
    return;
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // Writes and waits resume after the handler: the run checks the flag
  // between events, never in the middle of one.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchInterrupts() {
  Catch(SIGINT);
  Catch(SIGTERM);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace scrivel
