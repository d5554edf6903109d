// Threads that are started without exceptions: a thread that cannot be had
// (no memory for its stack, the process's limit of threads) is a failure the
// caller sees and answers with fewer threads, never an abort.
#pragma once

#include <pthread.h>

#include <memory>
#include <new>
#include <utility>

namespace scrivel {

// A started thread, joined when it goes.
struct WorkerThread {
  WorkerThread() = default;
  WorkerThread(WorkerThread&& other) noexcept
      : id(other.id), started(std::exchange(other.started, false)) {}
  WorkerThread& operator=(WorkerThread&&) = delete;
  ~WorkerThread() { Join(); }
  void Join() {
    if (started) pthread_join(id, nullptr);
    started = false;
  }
  pthread_t id{};
  bool started = false;
};

namespace detail {

template <typename Work>
void* RunWork(void* work) {
  std::unique_ptr<Work> owned(static_cast<Work*>(work));
  (*owned)();
  return nullptr;
}

// A test hook: SCRIVEL_THREAD_LIMIT=N lets at most N threads be started
// at once in the whole process, as a process out of threads would.
bool ThreadAllowed();
void ThreadEnded();

}  // namespace detail

// Starts `work` (a callable, moved onto the heap) on a thread of its own.
// False when the thread cannot be had; `thread` then stays unstarted.
template <typename Work>
bool StartThread(WorkerThread& thread, Work work) {
  if (!detail::ThreadAllowed()) return false;
  auto wrapped = [work = std::move(work)]() mutable {
    work();
    detail::ThreadEnded();
  };
  using Wrapped = decltype(wrapped);
  auto* owned = new (std::nothrow) Wrapped(std::move(wrapped));
  if (owned == nullptr) {
    detail::ThreadEnded();
    return false;
  }
  if (pthread_create(&thread.id, nullptr, detail::RunWork<Wrapped>, owned) !=
      0) {
    delete owned;
    detail::ThreadEnded();
    return false;
  }
  thread.started = true;
  return true;
}

}  // namespace scrivel
