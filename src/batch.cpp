#include "batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parallel_walk.h"

namespace scrivel {

namespace {

// One admitted file: its captured output, and what it holds of the budget.
struct FileResult {
  std::string console;
  std::string errors;  // for standard error, behind the console text
  std::string log;
  std::uint64_t charge = 0;
  ReadOutcome outcome = ReadOutcome::Finished;
  RunSummary runPart;  // what the file adds to the run's summary
  bool done = false;
};

// The state the workers and the writer share, all under `mutex`. Files are
// measured a run at a time, by one worker without the lock, and admitted in
// argument order while they fit in the budget: `nextAdmit` to `nextMeasure`
// are measured, `nextTake` to `nextAdmit` admitted and waiting for a worker,
// `written` to `nextMeasure` hold a slot. Once the files before it are
// written, nothing is in flight and the next file is admitted whatever its
// size, so the largest file fits and nothing waits forever.
struct Batch {
  const char* const* names = nullptr;
  const OutputSettings* settings = nullptr;
  int count = 0;
  FileReader read = nullptr;
  std::uint64_t budget = 0;
  std::mutex mutex;
  std::condition_variable work;      // workers: files admitted, or room freed
  std::condition_variable progress;  // the writer: the oldest file was read
  int jobs = 0;
  int walkJobs = 0;  // for a file alone in flight
  int nextMeasure = 0;
  int nextAdmit = 0;
  int nextTake = 0;
  int written = 0;
  int idleWorkers = 0;
  bool measuring = false;
  std::uint64_t inFlight = 0;
  bool stop = false;
  std::vector<FileResult> slots;
};

// Files measured per run: few enough to start the first walks soon, many
// enough that the lock is not taken for every file.
constexpr int kMeasureRun = 64;
// Files a worker takes at most at once.
constexpr int kTakeRun = 8;

FileResult& SlotOf(Batch& batch, int index) {
  return batch.slots[static_cast<std::size_t>(index) % batch.slots.size()];
}

std::uint64_t SizeOf(const char* name) {
  struct stat info;
  if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// Admits the measured files in order while they fit in the budget.
void AdmitMeasured(Batch& batch) {
  int before = batch.nextAdmit;
  while (batch.nextAdmit < batch.nextMeasure) {
    std::uint64_t size = SlotOf(batch, batch.nextAdmit).charge;
    if (batch.inFlight != 0 && batch.inFlight + size > batch.budget) break;
    batch.inFlight += size;
    ++batch.nextAdmit;
  }
  if (batch.nextAdmit - before > 1 && batch.idleWorkers != 0) {
    batch.work.notify_all();
  }
}

// Measures the next run of files, whose slots are free, without the lock.
void MeasureRun(Batch& batch, std::unique_lock<std::mutex>& lock) {
  batch.measuring = true;
  int from = batch.nextMeasure;
  int to = std::min({batch.count, from + kMeasureRun,
                     batch.written + static_cast<int>(batch.slots.size())});
  lock.unlock();
  for (int i = from; i < to; ++i)
    SlotOf(batch, i).charge = SizeOf(batch.names[i]);
  lock.lock();
  batch.nextMeasure = to;
  batch.measuring = false;
}

void Work(Batch& batch) {
  LogStream log;
  AttachMemoryLog(log, nullptr);
  // One output chain serves the worker's files, each into its own slot.
  DemoLog demo(log, *batch.settings);
  std::unique_lock lock(batch.mutex);
  while (!batch.stop) {
    // Measuring runs ahead of the walks: a worker that finds fewer files
    // admitted than there are workers measures the next run, so that the
    // others rarely find nothing to take and sleep (a wake-up costs more
    // than a small file's walk on a virtual machine).
    if (!batch.measuring &&
        batch.nextAdmit - batch.nextTake < 2 * batch.jobs * kTakeRun &&
        batch.nextMeasure < batch.count &&
        batch.nextMeasure - batch.written <
            static_cast<int>(batch.slots.size())) {
      MeasureRun(batch, lock);
    }
    AdmitMeasured(batch);
    if (batch.nextTake == batch.nextAdmit) {
      if (batch.nextAdmit == batch.count) return;
      ++batch.idleWorkers;
      batch.work.wait(lock);
      --batch.idleWorkers;
      continue;
    }
    // A run of files per take, so that the lock is not taken for every
    // small file, yet the files are shared out among the workers.
    int first = batch.nextTake;
    int run = std::clamp((batch.nextAdmit - first) / batch.jobs, 1, kTakeRun);
    batch.nextTake += run;
    // A file alone in flight (one larger than the budget leaves no room for
    // others) may take every core for its own walk.
    bool alone = (run == 1 && batch.inFlight == SlotOf(batch, first).charge) ||
                 ChunkedWalkForced();
    lock.unlock();
    // The slots are this worker's alone until they are marked done.
    for (int index = first; index < first + run; ++index) {
      FileResult& result = SlotOf(batch, index);
      log.memory = &result.log;
      demo.destination.console = &result.console;
      demo.destination.errors = &result.errors;
      result.outcome =
          batch.read(batch.names[index], demo.out, alone ? batch.walkJobs : 1);
      EndDemo(demo.out);
      result.runPart = TakeRunPart(demo.analysis);
      FlushLog(log);
    }
    lock.lock();
    for (int index = first; index < first + run; ++index) {
      FileResult& result = SlotOf(batch, index);
      // The image is gone; the captured output stays until it is written.
      batch.inFlight -= result.charge;
      result.charge =
          result.console.size() + result.errors.size() + result.log.size();
      batch.inFlight += result.charge;
      result.done = true;
    }
    // The writer waits for the oldest file only.
    if (first == batch.written) batch.progress.notify_one();
  }
}

// Writes the files in order, every run of read files at once: the lock is
// taken once per run, not per file.
ReadOutcome WriteInOrder(Batch& batch, LogStream& log, std::FILE* console) {
  std::unique_lock lock(batch.mutex);
  while (batch.written < batch.count) {
    int first = batch.written;
    int end = first;
    while (end < batch.nextTake && SlotOf(batch, end).done) ++end;
    if (end == first) {
      batch.progress.wait(lock);
      continue;
    }
    lock.unlock();
    ReadOutcome outcome = ReadOutcome::Finished;
    int last = first;
    std::uint64_t freed = 0;
    for (; last < end && outcome != ReadOutcome::EndRun; ++last) {
      FileResult& result = SlotOf(batch, last);
      std::fwrite(result.console.data(), 1, result.console.size(), console);
      if (!result.errors.empty()) {
        std::fflush(console);
        std::fwrite(result.errors.data(), 1, result.errors.size(), stderr);
      }
      LogBytes(log, result.log);
      AddToTotals(*batch.settings, result.runPart);
      result.runPart = RunSummary{};
      outcome = result.outcome;
      std::string().swap(result.console);
      std::string().swap(result.errors);
      std::string().swap(result.log);
      freed += result.charge;
      result.charge = 0;
      result.done = false;
    }
    lock.lock();
    batch.inFlight -= freed;
    batch.written = last;
    if (outcome == ReadOutcome::EndRun) return outcome;
    if (batch.idleWorkers != 0) batch.work.notify_all();
  }
  return ReadOutcome::Finished;
}

ReadOutcome ReadInTurn(const char* const* names, int count, LogStream& log,
                       const OutputSettings& settings, FileReader read,
                       int jobs) {
  DemoLog demo(log, settings);
  for (int i = 0; i < count; ++i) {
    ReadOutcome outcome = read(names[i], demo.out, jobs);
    EndDemo(demo.out);
    AddToTotals(settings, TakeRunPart(demo.analysis));
    if (outcome == ReadOutcome::EndRun) return ReadOutcome::EndRun;
  }
  return ReadOutcome::Finished;
}

}  // namespace

ReadOutcome ReadBatch(const char* const* names, int count, LogStream& log,
                      const OutputSettings& settings,
                      const BatchOptions& options, FileReader read) {
  int jobs = options.jobs < count ? options.jobs : count;
  // One file, or -j 1: the files in turn, each with every core it may use.
  if (jobs <= 1)
    return ReadInTurn(names, count, log, settings, read, options.jobs);
  Batch batch;
  batch.names = names;
  batch.settings = &settings;
  batch.count = count;
  batch.read = read;
  batch.budget = options.budgetBytes;
  batch.jobs = jobs;
  batch.walkJobs = options.jobs;
  // Enough slots that a slow file, or a writer that is slow to wake, does
  // not hold up the workers behind it; the budget bounds their memory.
  batch.slots.resize(static_cast<std::size_t>(jobs) * 64 + 256);
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) workers.emplace_back(Work, std::ref(batch));
  ReadOutcome outcome = WriteInOrder(batch, log, settings.consoleStream);
  {
    std::lock_guard lock(batch.mutex);
    batch.stop = true;
  }
  batch.work.notify_all();
  for (std::thread& worker : workers) worker.join();
  return outcome;
}

}  // namespace scrivel
