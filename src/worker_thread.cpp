/*
 * Keeps an atomic count of running threads, which ThreadAllowed raises and ThreadEnded lowers.
 */
#include "worker_thread.h"

namespace scrivel::detail {

bool ThreadAllowed(ThreadLimit* limit) {
  if (limit == nullptr) return true;
  // With `most` 2 and two running, fetch_add returns 2, so the claim is undone.
  int running = limit->running.fetch_add(1, std::memory_order_relaxed);
  if (limit->most >= 0 && running >= limit->most) {
    limit->running.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void ThreadEnded(ThreadLimit* limit) {
  if (limit != nullptr) limit->running.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace scrivel::detail
