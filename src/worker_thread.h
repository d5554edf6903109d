// Threads that are started without exceptions: a thread that cannot be had
// (no memory for its stack, the process's limit of threads) is a failure the
// caller sees and answers with fewer threads, never an abort.
#pragma once

#include <pthread.h>

#include <atomic>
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

// The threads that may run at once among those started with it: a run
// given a limit (the command line's test hook SCRIVEL_THREAD_LIMIT=N) is
// as a process out of threads would be.
struct ThreadLimit {
  int most = -1;  // no limit where negative
  std::atomic<int> running{0};
};

namespace detail {

template <typename Work>
void* RunWork(void* work) {
  std::unique_ptr<Work> owned(static_cast<Work*>(work));
  (*owned)();
  return nullptr;
}

bool ThreadAllowed(ThreadLimit* limit);
void ThreadEnded(ThreadLimit* limit);

}  // namespace detail

// Starts `work` (a callable, moved onto the heap) on a thread of its own,
// counted against `limit` where one is given (it outlives the thread).
// False when the thread cannot be had; `thread` then stays unstarted.
template <typename Work>
bool StartThread(WorkerThread& thread, Work work,
                 ThreadLimit* limit = nullptr) {
  if (!detail::ThreadAllowed(limit)) return false;
  auto wrapped = [work = std::move(work), limit]() mutable {
    work();
    detail::ThreadEnded(limit);
  };
  using Wrapped = decltype(wrapped);
  auto* owned = new (std::nothrow) Wrapped(std::move(wrapped));
  if (owned == nullptr) {
    detail::ThreadEnded(limit);
    return false;
  }
  if (pthread_create(&thread.id, nullptr, detail::RunWork<Wrapped>, owned) !=
      0) {
    delete owned;
    detail::ThreadEnded(limit);
    return false;
  }
  thread.started = true;
  return true;
}

}  // namespace scrivel
