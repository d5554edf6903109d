#include "batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "chunk_plan.h"
#include "interrupts.h"
#include "worker_thread.h"

namespace scrivel {

namespace {

// One admitted file: its captured output, and what it holds of the budget.
struct FileResult {
  std::string console;
  std::string errors;  // for standard error, behind the console text
  std::string log;
  std::uint64_t charge = 0;
  std::uint64_t size = 0;  // the file's size, for the progress line
  ReadOutcome outcome = ReadOutcome::Finished;
  RunSummary runPart;  // what the file adds to the run's summary
  DemoTables tables;   // and to the run's tables
  bool done = false;
  bool skipped = false;      // never read: the run was interrupted before
  bool interrupted = false;  // the run was interrupted by the read's end
  bool changed = false;      // the file changed under its walk
  bool outOfMemory = false;  // its walk found no memory; its output is gone
};

// The run's last file leaves its mapping, if it has one walked on several
// threads, for the process's exit to tear down.
void NoteLastFile(int index, int count) {
  if (index == count - 1) ExpectRunEnd(true);
}

constexpr std::string_view kChangedWhileRead = "changed while read";
constexpr std::string_view kMemoryError = "Memory error";

// What a file that is not to be logged (it changed under its walk, or
// found no memory) wrote on into the log as it was read goes too: the log
// is cut back to where the file began. A pipe cannot be: there the file's
// last event, behind what it wrote, says why the lines before it are not
// to be trusted (a stop, in the formats that record one).
void TakeBackSpilled(LogStream& log, DemoLog& demo, std::string_view why) {
  if (!log.spilled || CutLogBack(*log.spillTo, log.spillBegan)) return;
  std::string().swap(*log.memory);
  log.used = 0;
  ReportFileStop(demo.out, why);
  FlushLog(log);
}

// Out of memory in the middle of a file's walk (its captured output, its
// records, the analysis' tables): nothing of the file is kept, its console
// line says so as a file that found no memory for its image does, and the
// run goes on with the next file.
void DropOutOfMemory(const char* name, FileResult& result, LogStream& log,
                     DemoLog& demo) {
  std::string().swap(result.log);
  std::string().swap(result.console);
  std::string().swap(result.errors);
  log.used = 0;
  demo.out.timePending = false;
  demo.out.stopPending = false;
  demo.out.skipRestOfBlock = false;
  result.runPart = RunSummary{};
  result.outcome = ReadOutcome::Finished;
  result.outOfMemory = true;
  // The line is short; the memory just freed holds it.
  result.console.assign(name).append(": ").append(kMemoryError).append("\n");
  result.errors.assign("scrivel: ")
      .append(name)
      .append(": ")
      .append(kMemoryError)
      .append("\n");
}

bool ReadWithinMemory(const char* name, FileResult& result, LogStream& log,
                      DemoLog& demo, FileReader read, const WalkSettings& walk,
                      bool& changed) {
  try {
    FileRead fileRead = read.read(read.context, name, demo.out, walk);
    result.outcome = fileRead.outcome;
    changed = fileRead.changed;
    EndDemo(demo.out);
    result.runPart = TakeRunPart(demo.analysis);
    result.tables = TakeTables(demo);
    FlushLog(log);
    return true;
  } catch (const std::bad_alloc&) {
    DropOutOfMemory(name, result, log, demo);
    return false;
  }
}

// Reads one file into its result through `demo`, whose log and console
// capture into the result's strings.
void ReadOne(const char* name, FileResult& result, LogStream& log,
             DemoLog& demo, FileReader read, const WalkSettings& walk) {
  log.memory = &result.log;
  log.spilled = false;
  demo.destination.console = &result.console;
  demo.destination.errors = &result.errors;
  if (InterruptRequested()) {
    result.skipped = true;
    return;
  }
  bool changed = false;
  BeginTablesFile(demo, name);
  if (!ReadWithinMemory(name, result, log, demo, read, walk, changed)) {
    TakeBackSpilled(log, demo, kMemoryError);
    return;
  }
  if (changed) {
    // Nothing of what the walk read is known to have been in the file.
    result.changed = true;
    result.log.clear();
    TakeBackSpilled(log, demo, kChangedWhileRead);
    result.errors.clear();
    result.runPart = RunSummary{};
    result.console.assign(name)
        .append(": ")
        .append(kChangedWhileRead)
        .append("\n");
    result.outcome = ReadOutcome::Finished;
    // Standard error says so, and JSON Lines has an error event for it.
    log.dropping = 0;
    ReportUnreadable(demo.out, name, kChangedWhileRead);
    result.tables = TakeTables(demo);  // the error's row alone
    FlushLog(log);
  }
  if (InterruptRequested()) {
    result.interrupted = true;
    if (!result.console.empty() && result.console.back() != '\n')
      result.console.append("interrupted\n");
  }
}

// A written file's part of the run's summary and of its tables, in the
// order of the names; a file never read adds nothing.
void AddToRun(const OutputSettings& settings, FileResult& result) {
  if (result.skipped) return;
  AddToTotals(settings, result.runPart);
  AddToTables(settings, std::move(result.tables));
}

// Where the writing of results stands: the console and the log, what went
// wrong with them, and the progress line.
struct Writer {
  LogStream& log;
  std::FILE* console;
  BatchReport report;
  Progress progress;
  // A console that is a pipe is flushed after every file, so that a reader
  // that went away stops the run at once, not a buffer later.
  bool consoleIsPipe = false;
  char lastConsoleByte = '\n';
  bool quiet = false;  // -q: the console text is dropped
  // Not to the streams: the text into these strings, where given.
  bool toStreams = true;
  std::string* consoleText = nullptr;
  std::string* errorText = nullptr;
};

bool IsPipe(std::FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 &&
         (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool IsBrokenPipe(int error) { return error == EPIPE; }

// A file's console text and lines for standard error where no stream takes
// them.
void KeepText(Writer& writer, const FileResult& result) {
  if (writer.consoleText != nullptr && !writer.quiet)
    writer.consoleText->append(result.console);
  if (writer.errorText != nullptr) writer.errorText->append(result.errors);
}

// Writes one file's captured output. False when the run must stop here: a
// closed pipe, or the last file of an interrupted run.
bool WriteResult(Writer& writer, const FileResult& result) {
  if (result.skipped) {
    writer.report.interruptSignal = InterruptSignal();
    return false;
  }
  if (!writer.toStreams) {
    KeepText(writer, result);
    LogBytes(writer.log, result.log);
    if (result.changed) ++writer.report.changedFiles;
    if (result.outOfMemory) ++writer.report.outOfMemory;
    return true;
  }
  ClearProgress(writer.progress);
  if (!result.console.empty() && !writer.quiet) {
    std::fwrite(result.console.data(), 1, result.console.size(),
                writer.console);
    if (writer.consoleIsPipe) std::fflush(writer.console);
    writer.lastConsoleByte = result.console.back();
    NoteConsoleText(writer.progress, writer.lastConsoleByte != '\n');
  }
  if (!result.errors.empty()) {
    std::fflush(writer.console);
    std::fwrite(result.errors.data(), 1, result.errors.size(), stderr);
  }
  // The stream's error flag, not the count: a buffered write that fails
  // when the buffer goes out may still report the whole count.
  if (writer.report.consoleError == 0 && std::ferror(writer.console)) {
    writer.report.consoleError = errno != 0 ? errno : EIO;
    if (IsBrokenPipe(writer.report.consoleError)) {
      writer.report.brokenPipe = true;
      // The walks under way stop at their next event.
      StopRunAsIf(SIGPIPE);
      return false;
    }
  }
  LogBytes(writer.log, result.log);
  if (writer.log.failed && IsBrokenPipe(writer.log.error)) {
    writer.report.brokenPipe = true;
    StopRunAsIf(SIGPIPE);
    return false;
  }
  if (result.changed) ++writer.report.changedFiles;
  if (result.outOfMemory) ++writer.report.outOfMemory;
  if (writer.progress.stream != nullptr) {
    // The console text is on the screen before the line is drawn below it.
    std::fflush(writer.console);
    AdvanceProgress(writer.progress, result.size);
  }
  if (result.interrupted) {
    writer.report.interruptSignal = InterruptSignal();
    return false;
  }
  return true;
}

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
  FileReader read;
  std::uint64_t budget = 0;
  std::mutex mutex;
  std::condition_variable work;      // workers: files admitted, or room freed
  std::condition_variable progress;  // the writer: the oldest file was read
  int jobs = 0;
  WalkSettings walkAlone;   // for a file alone in flight
  WalkSettings walkBeside;  // for a file among others
  int nextMeasure = 0;
  int nextAdmit = 0;
  int nextTake = 0;
  int written = 0;
  int idleWorkers = 0;
  bool measuring = false;
  std::uint64_t inFlight = 0;
  bool stop = false;
  std::vector<FileResult> slots;
  bool sizes = false;  // the progress line wants each file's size
  // The run's log, which a worker's file writes on into once its output
  // outgrows `spillAfter` and every file before it is written (see
  // WaitForTurn); `turns` wakes the workers that wait for that.
  LogStream* log = nullptr;
  std::size_t spillAfter = 0;
  std::condition_variable turns;
  int waitingTurns = 0;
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

// A worker's run of files, as far as they are marked read.
struct WorkerRun {
  Batch* batch = nullptr;
  int index = 0;             // the file being read
  int unmarked = 0;          // the first file of the run not yet marked done
  LogStream* own = nullptr;  // the worker's memory log
};

// Under the lock: the files of the run before `end` are read; their images
// are gone and their captured output stays until it is written.
void MarkRead(Batch& batch, WorkerRun& run, int end) {
  for (; run.unmarked < end; ++run.unmarked) {
    FileResult& result = SlotOf(batch, run.unmarked);
    batch.inFlight -= result.charge;
    result.charge =
        result.console.size() + result.errors.size() + result.log.size();
    batch.inFlight += result.charge;
    result.done = true;
  }
}

// A file on a worker whose output outgrows what a worker may hold waits
// until every file before it is written: the writer then waits for this
// one, and the file writes on into the log itself, in order, so that the
// output held stays bounded whatever a file prints. The files of the
// worker's own run before it are read, and marked so now. A run that
// stops meanwhile drops the file's output instead.
void WaitForTurn(void* context) {
  WorkerRun& run = *static_cast<WorkerRun*>(context);
  Batch& batch = *run.batch;
  std::unique_lock lock(batch.mutex);
  if (run.unmarked < run.index) {
    MarkRead(batch, run, run.index);
    batch.progress.notify_one();
  }
  ++batch.waitingTurns;
  while (batch.written != run.index && !batch.stop) batch.turns.wait(lock);
  --batch.waitingTurns;
  if (batch.stop) run.own->dropping = 1;
}

// The file this thread reads on a worker, for ChargeGrowth.
thread_local WorkerRun* t_workerRun = nullptr;

void Work(Batch& batch) {
  LogStream log;
  AttachMemoryLog(log, nullptr);
  WorkerRun turn;
  turn.batch = &batch;
  turn.own = &log;
  log.spillTo = batch.log;
  log.spillAfter = batch.spillAfter;
  log.beforeSpill = WaitForTurn;
  log.spillContext = &turn;
  t_workerRun = &turn;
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
                 batch.walkAlone.chunkBytes != 0;
    lock.unlock();
    // The slots are this worker's alone until they are marked done.
    turn.unmarked = first;
    for (int index = first; index < first + run; ++index) {
      FileResult& result = SlotOf(batch, index);
      result.size = batch.sizes ? SizeOf(batch.names[index]) : 0;
      turn.index = index;
      NoteLastFile(index, batch.count);
      ReadOne(batch.names[index], result, log, demo, batch.read,
              alone ? batch.walkAlone : batch.walkBeside);
    }
    lock.lock();
    MarkRead(batch, turn, first + run);
    // The writer waits for the oldest file only.
    if (batch.written >= first && batch.written < first + run)
      batch.progress.notify_one();
  }
}

// Writes the files in order, every run of read files at once: the lock is
// taken once per run, not per file.
ReadOutcome WriteInOrder(Batch& batch, Writer& writer) {
  std::unique_lock lock(batch.mutex);
  while (batch.written < batch.count) {
    int first = batch.written;
    int end = first;
    while (end < batch.nextTake && SlotOf(batch, end).done) ++end;
    if (end == first) {
      if (writer.progress.stream == nullptr) {
        batch.progress.wait(lock);
      } else {
        // The time left moves while a large file is read.
        batch.progress.wait_for(lock, std::chrono::milliseconds(250));
        RefreshProgress(writer.progress);
      }
      continue;
    }
    lock.unlock();
    ReadOutcome outcome = ReadOutcome::Finished;
    bool goOn = true;
    int last = first;
    std::uint64_t freed = 0;
    for (; last < end && goOn && outcome != ReadOutcome::AssertionFailed;
         ++last) {
      FileResult& result = SlotOf(batch, last);
      goOn = WriteResult(writer, result);
      AddToRun(*batch.settings, result);
      outcome = result.outcome;
      std::string().swap(result.console);
      std::string().swap(result.errors);
      std::string().swap(result.log);
      freed += result.charge;
      result = FileResult{};
    }
    lock.lock();
    batch.inFlight -= freed;
    batch.written = last;
    if (batch.waitingTurns != 0) batch.turns.notify_all();
    if (!goOn) return ReadOutcome::Finished;
    if (outcome == ReadOutcome::AssertionFailed) return outcome;
    if (batch.idleWorkers != 0) batch.work.notify_all();
  }
  return ReadOutcome::Finished;
}

// A file read alone whose log passes this is written on as it is read:
// its memory stays bounded; a file that changes under its walk is then cut
// back out of a log that is a regular file (into a pipe, the part written
// before stays).
constexpr std::size_t kSpillAfterBytes = std::size_t{64} << 20;

// The files one after another on this thread, each with every core it may
// use; each file's output is captured and written once the file is done,
// as the workers' is.
ReadOutcome ReadInTurn(const char* const* names, int count, Writer& writer,
                       const OutputSettings& settings, FileReader read,
                       const WalkSettings& walk) {
  LogStream capture;
  AttachMemoryLog(capture, nullptr);
  capture.spillTo = &writer.log;
  capture.spillAfter = kSpillAfterBytes;
  DemoLog demo(capture, settings);
  for (int i = 0; i < count; ++i) {
    FileResult result;
    result.size = writer.progress.stream != nullptr ? SizeOf(names[i]) : 0;
    NoteLastFile(i, count);
    ReadOne(names[i], result, capture, demo, read, walk);
    bool goOn = WriteResult(writer, result);
    AddToRun(settings, result);
    if (!goOn) return ReadOutcome::Finished;
    if (result.outcome == ReadOutcome::AssertionFailed)
      return ReadOutcome::AssertionFailed;
    RefreshProgress(writer.progress);
  }
  return ReadOutcome::Finished;
}

// What one worker's file may hold of output before it writes on: the
// workers together hold at most a quarter of the budget this way (strings
// grow by doubling, so twice that at the most), and never less than a
// mebibyte each, so that a file of many prints is not held up at every
// line.
std::size_t SpillAfterOnWorkers(std::uint64_t budget, int jobs) {
  constexpr std::uint64_t kLeastBytes = std::uint64_t{1} << 20;
  std::uint64_t share = budget / 4 / static_cast<std::uint64_t>(jobs);
  return static_cast<std::size_t>(share < kLeastBytes ? kLeastBytes : share);
}

// How a file of the batch is walked, on `jobs` cores.
WalkSettings WalkOf(const BatchOptions& options, int jobs) {
  return WalkSettings{jobs, options.chunkBytes, options.threads};
}

// Reads the files on up to `jobs` workers; false when not even one could be
// started (nothing was read then).
bool ReadOnWorkers(const char* const* names, int count, Writer& writer,
                   const OutputSettings& settings, const BatchOptions& options,
                   FileReader read, int jobs, ReadOutcome& outcome) {
  Batch batch;
  batch.names = names;
  batch.settings = &settings;
  batch.count = count;
  batch.read = read;
  batch.budget = options.budgetBytes;
  batch.jobs = jobs;
  batch.walkAlone = WalkOf(options, options.jobs);
  batch.walkBeside = WalkOf(options, 1);
  batch.sizes = writer.progress.stream != nullptr;
  batch.log = &writer.log;
  batch.spillAfter = SpillAfterOnWorkers(options.budgetBytes, jobs);
  // Enough slots that a slow file, or a writer that is slow to wake, does
  // not hold up the workers behind it; the budget bounds their memory.
  batch.slots.resize(static_cast<std::size_t>(jobs) * 64 + 256);
  std::vector<WorkerThread> workers(static_cast<std::size_t>(jobs));
  int started = 0;
  {
    // The workers wait for the count of those that could be started.
    std::lock_guard lock(batch.mutex);
    for (WorkerThread& worker : workers) {
      if (!StartThread(
              worker, [&batch] { Work(batch); }, options.threads))
        break;
      ++started;
    }
    batch.jobs = std::max(started, 1);
  }
  writer.report.workers = started;
  if (started == 0) return false;
  outcome = WriteInOrder(batch, writer);
  {
    std::lock_guard lock(batch.mutex);
    batch.stop = true;
  }
  batch.work.notify_all();
  batch.turns.notify_all();
  for (WorkerThread& worker : workers) worker.Join();
  return true;
}

std::uint64_t SizeOfAll(const char* const* names, int count) {
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += SizeOf(names[i]);
  return total;
}

}  // namespace

void ChargeGrowth(std::uint64_t moreBytes) {
  WorkerRun* run = t_workerRun;
  if (run == nullptr || moreBytes == 0) return;
  Batch& batch = *run->batch;
  std::unique_lock lock(batch.mutex);
  if (run->unmarked < run->index) {
    MarkRead(batch, *run, run->index);
    batch.progress.notify_one();
  }
  ++batch.waitingTurns;
  while (batch.inFlight + moreBytes > batch.budget &&
         batch.written != run->index && !batch.stop) {
    batch.turns.wait(lock);
  }
  --batch.waitingTurns;
  batch.inFlight += moreBytes;
  SlotOf(batch, run->index).charge += moreBytes;
}

ReadOutcome ReadBatch(const char* const* names, int count, LogStream& log,
                      const OutputSettings& settings,
                      const BatchOptions& options, FileReader read,
                      BatchReport* report) {
  Writer writer{log, settings.consoleStream};
  writer.quiet = options.quiet;
  writer.toStreams = options.toStreams;
  writer.consoleText = options.consoleText;
  writer.errorText = options.errorText;
  if (writer.toStreams) {
    writer.consoleIsPipe = IsPipe(settings.consoleStream);
    StartProgress(writer.progress, options.progress, stderr, count, 0);
    ShareProgressWith(writer.progress, settings.consoleStream);
    if (writer.progress.stream != nullptr)
      writer.progress.bytes = SizeOfAll(names, count);
  }
  int jobs = options.jobs < count ? options.jobs : count;
  ExpectRunEnd(false);
  ReadOutcome outcome = ReadOutcome::Finished;
  // One file, or -j 1: the files in turn, each with every core it may use;
  // also when no worker could be started.
  if (jobs <= 1 || !ReadOnWorkers(names, count, writer, settings, options, read,
                                  jobs, outcome)) {
    outcome = ReadInTurn(names, count, writer, settings, read,
                         WalkOf(options, options.jobs));
  }
  ExpectRunEnd(false);
  if (!writer.toStreams) {
    if (report != nullptr) *report = writer.report;
    return outcome;
  }
  ClearProgress(writer.progress);
  if (writer.report.brokenPipe) {
    writer.report.interruptSignal = 0;
  } else if (writer.report.interruptSignal == 0 && InterruptRequested()) {
    writer.report.interruptSignal = InterruptSignal();
  }
  // An interrupted run leaves no console line unfinished.
  if (writer.report.interruptSignal != 0 && writer.lastConsoleByte != '\n')
    std::fputc('\n', writer.console);
  // The console's last buffered text: a failure shows only now.
  if (!writer.report.brokenPipe && std::fflush(writer.console) != 0 &&
      writer.report.consoleError == 0) {
    writer.report.consoleError = errno != 0 ? errno : EIO;
    if (IsBrokenPipe(writer.report.consoleError))
      writer.report.brokenPipe = true;
  }
  if (report != nullptr) *report = writer.report;
  return outcome;
}

}  // namespace scrivel
