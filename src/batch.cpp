#include "batch.h"

#include <sched.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scrivel {

namespace {

// One admitted file: its captured output, and what it holds of the budget.
struct FileResult {
  std::string console;
  std::string log;
  std::uint64_t charge = 0;
  ReadOutcome outcome = ReadOutcome::Finished;
  bool done = false;
};

// The state the workers and the writer share, all under `mutex`. Files are
// admitted in argument order while they fit in the budget; `nextTake` to
// `nextAdmit` are admitted and waiting for a worker, `written` to `nextAdmit`
// hold a slot. The file the writer waits for is always admitted once the
// ones before it are written, so the largest file fits and nothing waits
// forever.
struct Batch {
  char** names = nullptr;
  int count = 0;
  FileReader read = nullptr;
  std::uint64_t budget = 0;
  std::mutex mutex;
  std::condition_variable work;      // workers: a file was admitted, or stop
  std::condition_variable progress;  // the writer: a file was read
  int nextAdmit = 0;
  int nextTake = 0;
  int written = 0;
  std::uint64_t inFlight = 0;
  bool stop = false;
  std::vector<FileResult> slots;
};

FileResult& SlotOf(Batch& batch, int index) {
  return batch.slots[static_cast<std::size_t>(index) % batch.slots.size()];
}

std::uint64_t SizeOf(const char* name) {
  struct stat info;
  if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void Work(Batch& batch) {
  LogStream log;
  AttachMemoryLog(log, nullptr);
  std::unique_lock lock(batch.mutex);
  for (;;) {
    batch.work.wait(lock, [&] {
      return batch.stop || batch.nextTake < batch.nextAdmit ||
             batch.nextTake == batch.count;
    });
    if (batch.stop || batch.nextTake == batch.count) return;
    int index = batch.nextTake++;
    FileResult& result = SlotOf(batch, index);
    lock.unlock();
    // The slot is this worker's alone until it is marked done.
    log.memory = &result.log;
    DemoOutput out{log};
    out.console = &result.console;
    result.outcome = batch.read(batch.names[index], out);
    FlushLog(log);
    lock.lock();
    // The image is gone; the captured output stays until it is written.
    batch.inFlight -= result.charge;
    result.charge = result.console.size() + result.log.size();
    batch.inFlight += result.charge;
    result.done = true;
    batch.progress.notify_one();
  }
}

// Admits files in order while they fit. The size is taken without the lock.
void Admit(Batch& batch, std::unique_lock<std::mutex>& lock,
           std::uint64_t& nextSize, bool& measured) {
  while (!batch.stop && batch.nextAdmit < batch.count &&
         static_cast<std::size_t>(batch.nextAdmit - batch.written) <
             batch.slots.size()) {
    if (!measured) {
      const char* name = batch.names[batch.nextAdmit];
      lock.unlock();
      nextSize = SizeOf(name);
      lock.lock();
      measured = true;
    }
    if (batch.inFlight != 0 && batch.inFlight + nextSize > batch.budget) return;
    SlotOf(batch, batch.nextAdmit).charge = nextSize;
    batch.inFlight += nextSize;
    ++batch.nextAdmit;
    measured = false;
    batch.work.notify_one();
  }
  if (batch.nextAdmit == batch.count) batch.work.notify_all();
}

ReadOutcome WriteInOrder(Batch& batch, LogStream& log) {
  std::uint64_t nextSize = 0;
  bool measured = false;
  std::unique_lock lock(batch.mutex);
  while (batch.written < batch.count) {
    Admit(batch, lock, nextSize, measured);
    FileResult& result = SlotOf(batch, batch.written);
    if (!result.done) {
      batch.progress.wait(lock);
      continue;
    }
    lock.unlock();
    std::fwrite(result.console.data(), 1, result.console.size(), stdout);
    LogTranslated(log, result.log);
    ReadOutcome outcome = result.outcome;
    std::string().swap(result.console);
    std::string().swap(result.log);
    lock.lock();
    batch.inFlight -= result.charge;
    result.charge = 0;
    result.done = false;
    ++batch.written;
    if (outcome == ReadOutcome::EndRun) return outcome;
  }
  return ReadOutcome::Finished;
}

ReadOutcome ReadInTurn(char** names, int count, LogStream& log,
                       FileReader read) {
  DemoOutput out{log};
  for (int i = 0; i < count; ++i) {
    out.time = 0;
    if (read(names[i], out) == ReadOutcome::EndRun) return ReadOutcome::EndRun;
  }
  return ReadOutcome::Finished;
}

}  // namespace

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

ReadOutcome ReadBatch(char** names, int count, LogStream& log,
                      const BatchOptions& options, FileReader read) {
  int jobs = options.jobs < count ? options.jobs : count;
  if (jobs <= 1) return ReadInTurn(names, count, log, read);
  Batch batch;
  batch.names = names;
  batch.count = count;
  batch.read = read;
  batch.budget = options.budgetBytes;
  // Enough slots that a slow file does not hold up the workers behind it.
  batch.slots.resize(static_cast<std::size_t>(jobs) * 4 + 16);
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) workers.emplace_back(Work, std::ref(batch));
  ReadOutcome outcome = WriteInOrder(batch, log);
  {
    std::lock_guard lock(batch.mutex);
    batch.stop = true;
  }
  batch.work.notify_all();
  for (std::thread& worker : workers) worker.join();
  return outcome;
}

}  // namespace scrivel
