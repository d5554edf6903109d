/*
 * Counts running threads against an optional cap; each true from ThreadAllowed must be matched by
 * one ThreadEnded.
 */
#include "worker_thread.h"

#include <atomic>
#include <cstdlib>

namespace scrivel::detail {

namespace {

int ThreadLimit() {
  static const int limit = [] {
    const char* value = std::getenv("SCRIVEL_THREAD_LIMIT");
    // A negative limit means no cap.
    return value != nullptr ? std::atoi(value) : -1;
  }();
  return limit;
}

std::atomic<int> g_threadsRunning{0};

}  // namespace

bool ThreadAllowed() {
  int limit = ThreadLimit();
  // Adding before checking keeps racing callers from sharing a slot: with limit 2, a third sees 2
  // and backs out.
  int running = g_threadsRunning.fetch_add(1, std::memory_order_relaxed);
  if (limit >= 0 && running >= limit) {
    g_threadsRunning.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void ThreadEnded() { g_threadsRunning.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace scrivel::detail
