// Scrivel [options] demofile(s) logfile: turns Quake, QuakeWorld and Quake II
// demo recordings into one log of what the server printed to the players.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "batch.h"
#include "demo_file.h"
#include "demo_inputs.h"
#include "interrupts.h"
#include "log_file.h"
#include "demo_log.h"
#include "options.h"
#include "output.h"
#include "table_files.h"
#include "worker_thread.h"

namespace scrivel {

namespace {

// A log that could not be written whole says why on standard error; the
// status stays -1. A log pipe whose reader went away, also at this last
// flush, is the quiet end of a closed pipe, as at any other moment.
int CloseAndReport(LogStream& log, const char* logName) {
  if (CloseLog(log) == 0) return 0;
  if (log.error == EPIPE) return StatusOfSignal(SIGPIPE);
  std::fflush(stdout);
  std::fprintf(stderr, "scrivel: could not write the log %s: %s\n", logName,
               log.error != 0 ? std::strerror(log.error) : "write failed");
  return -1;
}

// Quake II message 19 is an assertion in the game's own client, which ends
// the program there: the line goes to standard error after everything
// written so far, and the status is 1 whatever the log's close says.
int EndRunAtAssertion(LogStream& log, const char* logName) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", kRunEndingAssertion);
  CloseAndReport(log, logName);
  return 1;
}

// The names of a run with any option: the command line's, a folder's
// demos in its place, then each list's names; a name that cannot be read
// says why on standard error now, before any demo is read, and keeps its
// place in the run. False when a list cannot be read.
// Each list read is one of the run's inputs (`lists`), which the log must
// not be. A signal that ends the wait for a list's writer is no fault of
// the list's: the run ends as interrupted.
bool CheckNames(const Options& options, const std::vector<const char*>& names,
                DemoInputs& inputs, std::vector<FileIdentity>& lists) {
  for (const char* name : names) AddDemoName(name, true, inputs);
  for (const char* listName : options.nameLists) {
    bool standardInput = std::strcmp(listName, "-") == 0;
    FileHandle list(standardInput ? stdin : std::fopen(listName, "rb"));
    std::vector<std::string> listed;
    if (!list || !ReadNameList(list.get(), options.nullSeparated, listed)) {
      if (!InterruptRequested()) {
        std::fprintf(stderr, "scrivel: %s: %s\n",
                     standardInput ? "(standard input)" : listName,
                     std::strerror(errno));
      }
      if (standardInput) (void)list.release();
      return false;
    }
    AddInputByDescriptor(lists, fileno(list.get()));
    if (standardInput) (void)list.release();
    // A list names files: find names a folder and the files in it, so a
    // folder listed is not searched again.
    for (const std::string& name : listed) AddDemoName(name, false, inputs);
  }
  return true;
}

// A log that is refused: the console line of today, and with options the
// same on standard error, which is all that -q keeps (and where the console
// is standard error, -o -, the one line there).
void RefuseTheLog(const Options& options, std::FILE* console,
                  const char* format, const char* name) {
  bool consoleIsErrors = console == stderr;
  if (!options.quiet && !(options.anyOption && consoleIsErrors))
    std::fprintf(console, format, name);
  if (options.anyOption) {
    std::fflush(console);
    std::fputs("scrivel: ", stderr);
    std::fprintf(stderr, format, name);
  }
}

// With options, too few names is a mistake of the command line: the usage
// in the options' form, on standard error.
int ReportUsageMistake() {
  std::fputs(
      "scrivel: no demo named\n"
      "Usage: scrivel [OPTION]... -o LOG DEMO...\n"
      "  or:  scrivel [OPTION]... DEMO... LOG\n"
      "(scrivel --help lists the options)\n",
      stderr);
  return 2;
}

// A run ended by a signal before it began to read: nothing was written.
int EndInterruptedStart() {
  std::fflush(stdout);
  std::fprintf(stderr, "scrivel: interrupted (%s)\n",
               InterruptSignal() == SIGINT ? "SIGINT" : "SIGTERM");
  return StatusOfSignal(InterruptSignal());
}

// The line that refuses the log, or null where it may be written.
const char* RefusalLine(LogRefusal refusal) {
  switch (refusal) {
    case LogRefusal::None: return nullptr;
    case LogRefusal::DemoFile: return "Will not overwrite demo file %s\n";
    case LogRefusal::Input: return "Will not overwrite %s: the run reads it\n";
    case LogRefusal::OtherLinks:
      return "Will not overwrite %s: it has other hard links\n";
  }
  return nullptr;
}

// The files the run reads, which the log must never be: every demo name,
// each list, the obituary patterns.
RunInputs InputsOf(const Options& options,
                   const std::vector<const char*>& demoNames,
                   std::vector<FileIdentity> lists) {
  RunInputs inputs;
  inputs.keptArchives = options.anyOption;
  inputs.demos.reserve(demoNames.size());
  for (const char* name : demoNames) AddInputByName(inputs.demos, name);
  inputs.others = std::move(lists);
  if (options.obituaries != nullptr)
    AddInputByName(inputs.others, options.obituaries);
  return inputs;
}

// The log, opened once and checked on its descriptor before a byte is
// written or a byte of it is emptied: a name re-pointed between a check
// and the open cannot aim it at an input. Standard output (`-o -`) is
// checked the same way. False when the run ends here, with `status`.
bool OpenCheckedLog(const Options& options, const char* logName, bool toStdout,
                    const RunInputs& inputs, std::FILE* console, LogStream& log,
                    int& status) {
  // A signal that came while the names were found ends the run before the
  // open, which might wait for a reader that never comes.
  if (InterruptRequested()) {
    status = EndInterruptedStart();
    return false;
  }
  int descriptor = toStdout ? STDOUT_FILENO : OpenLogUnemptied(logName);
  if (descriptor < 0 && errno == EINTR && InterruptRequested()) {
    status = EndInterruptedStart();
    return false;
  }
  int why = errno;
  const char* shownName = toStdout ? "(standard output)" : logName;
  LogRefusal refusal = LogRefusal::None;
  if (descriptor >= 0) {
    refusal = RefusalOf(descriptor, logName, inputs, !toStdout);
    if (refusal == LogRefusal::None && !toStdout && !EmptyLog(descriptor)) {
      why = errno;
      close(descriptor);
      descriptor = -1;
    }
  }
  if (descriptor < 0 && !toStdout) {
    // A log that cannot be written may still be a demo, which says so as
    // it always did: the file looked at, not opened for writing.
    int looked = open(logName, O_PATH | O_CLOEXEC);
    if (looked >= 0) {
      refusal = RefusalOf(looked, logName, inputs, true);
      close(looked);
    }
  }
  if (refusal != LogRefusal::None) {
    if (!toStdout && descriptor >= 0) close(descriptor);
    RefuseTheLog(options, console, RefusalLine(refusal), shownName);
    status = 1;
    return false;
  }
  if (descriptor < 0) {
    if (!options.quiet)
      ConsoleWrite("Could not open %s for writing\n", logName);
    if (options.anyOption) {
      std::fflush(stdout);
      std::fprintf(stderr, "scrivel: could not open the log %s: %s\n", logName,
                   std::strerror(why));
    }
    status = 1;
    return false;
  }
  FileHandle file(toStdout ? stdout : fdopen(descriptor, "wb"));
  if (!file) {
    close(descriptor);
    if (!options.quiet)
      ConsoleWrite("Could not open %s for writing\n", logName);
    status = 1;
    return false;
  }
  AttachLog(log, std::move(file));
  return true;
}

// The tables' files are opened and checked against the run's inputs and the
// log before the log is emptied; each is then one of the files the log must
// not be. False, said on standard error, where they cannot be had.
bool OpenTablesBeforeLog(const char* folder, const char* logName,
                         bool logToStdout, RunInputs& inputs,
                         TableFiles& files) {
  RunInputs withLog = inputs;
  if (logToStdout) {
    AddInputByDescriptor(withLog.others, STDOUT_FILENO);
  } else {
    AddInputByName(withLog.others, logName);
  }
  std::string error;
  if (!OpenTableFiles(folder, withLog, files, error)) {
    std::fprintf(stderr, "scrivel: %s\n", error.c_str());
    return false;
  }
  for (int descriptor : files.descriptors)
    AddInputByDescriptor(inputs.others, descriptor);
  return true;
}

// The tables' files emptied once the log is too, and each file's rows
// written out as they are added; false, said on standard error, where a
// file cannot be emptied.
bool StartTables(TableFiles& files, OutputSettings& settings) {
  std::string error;
  if (!StartTableFiles(files, error)) {
    std::fprintf(stderr, "scrivel: %s\n", error.c_str());
    return false;
  }
  settings.tablesAdded = WriteTableRows;
  settings.tablesContext = &files;
  return true;
}

// The rest of the tables written and their files closed (none asked:
// nothing to do); false, said on standard error, where a file could not be
// written whole.
bool FinishTables(TableFiles& files, const DemoTables* tables) {
  if (tables == nullptr) return true;
  std::string error;
  if (FinishTableFiles(files, error)) return true;
  std::fflush(stdout);
  std::fprintf(stderr, "scrivel: %s\n", error.c_str());
  return false;
}

int ReportOptionError(const std::string& error) {
  std::fprintf(stderr, "scrivel: %s (scrivel --help lists the options)\n",
               error.c_str());
  return 2;
}

}  // namespace

// Memory of a mebibyte and more is given back when it is freed. Without
// this, malloc raises that threshold to the largest block freed so far, and
// the blocks of a large file's captured output, freed by the writer, stay in
// the arena of the worker that grew them: with every core, tens of MiB
// each beyond what the batch's budget allows.
//
// Under a limit of the address space, each thread's own arena (malloc
// reserves 64 MiB of addresses for one) would take what the images need:
// the threads then share one arena.
void GiveBackLargeBlocks() {
  constexpr int kGiveBackBytes = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kGiveBackBytes);
  struct rlimit addresses;
  if (getrlimit(RLIMIT_AS, &addresses) == 0 &&
      addresses.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
}

namespace {

// The last line of an interrupted run's log, in place of the run's summary,
// in the formats that people and scripts read; the raw log holds the game's
// bytes alone.
struct InterruptionLine {
  FormatMaker format;
  const char* line;  // the signal's name as its one value
};
constexpr InterruptionLine kInterruptionLines[] = {
    {MakeTextFormat, "** run interrupted (%s)\n"},
    {MakeJsonlFormat, "{\"event\":\"interrupted\",\"signal\":\"%s\"}\n"},
    {MakeSummaryFormat, "== run interrupted (%s)\n"},
};

void LogInterruption(LogStream& log, FormatMaker format,
                     const char* signalName) {
  for (const InterruptionLine& known : kInterruptionLines) {
    if (known.format != format) continue;
    char line[96];
    int size = std::snprintf(line, sizeof line, known.line, signalName);
    if (size > 0 && static_cast<std::size_t>(size) < sizeof line)
      LogBytes(log, std::string_view(line, static_cast<std::size_t>(size)));
  }
}

}  // namespace

// The end of a run that a signal or a closed pipe stopped: the log holds
// whole events, says that the run was interrupted, and is closed; standard
// error says why the run ended early.
int EndStoppedRun(const BatchReport& report, LogStream& log,
                  const char* logName, FormatMaker format) {
  if (report.brokenPipe) {
    // Whoever read the pipe has gone: nothing more to say to it.
    CloseLog(log);
    return StatusOfSignal(SIGPIPE);
  }
  const char* signalName =
      report.interruptSignal == SIGINT ? "SIGINT" : "SIGTERM";
  LogInterruption(log, format, signalName);
  std::fflush(stdout);
  std::fprintf(stderr, "scrivel: interrupted (%s)\n", signalName);
  CloseAndReport(log, logName);
  return StatusOfSignal(report.interruptSignal);
}

namespace {

// The test hooks of the environment: SCRIVEL_CHUNK_BYTES=N walks every
// file, whatever its size, in chunks of about N bytes where it has several
// cores, so that the tests see every case cross chunk boundaries;
// SCRIVEL_THREAD_LIMIT=N lets at most N of the run's threads run at once,
// as a process out of threads would.
void TakeTestHooks(BatchOptions& batch, ThreadLimit& threads) {
  const char* chunkBytes = std::getenv("SCRIVEL_CHUNK_BYTES");
  if (chunkBytes != nullptr && *chunkBytes != '\0')
    batch.chunkBytes = std::strtoull(chunkBytes, nullptr, 10);
  const char* threadLimit = std::getenv("SCRIVEL_THREAD_LIMIT");
  if (threadLimit != nullptr) threads.most = std::atoi(threadLimit);
  batch.threads = &threads;
}

}  // namespace

// Under a limit of the address space, each worker (its stack, the images
// and output it holds) needs room of its own: fewer at once, down to one,
// rather than files that find no memory.
unsigned JobsWithinAddressLimit(unsigned jobs) {
  constexpr rlim_t kBytesPerWorker = rlim_t{32} << 20;
  struct rlimit addresses;
  if (getrlimit(RLIMIT_AS, &addresses) != 0 ||
      addresses.rlim_cur == RLIM_INFINITY) {
    return jobs;
  }
  rlim_t room = addresses.rlim_cur / kBytesPerWorker;
  if (room < 1) room = 1;
  return room < jobs ? static_cast<unsigned>(room) : jobs;
}

// A standard descriptor closed when the program starts would be taken by
// the next file opened (the log, a demo), and console or error lines would
// go into that file: each is opened on /dev/null before anything else.
void OpenClosedStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO;
       ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    int opened =
        open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
}

int Run(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  CatchInterrupts();
  GiveBackLargeBlocks();
  Options options;
  std::string error;
  switch (ParseOptions(argc, argv, options, error)) {
    case ParseResult::Help: std::fputs(kHelpText, stdout); return 0;
    case ParseResult::Version:
      ConsoleWrite("scrivel %s\n", SCRIVEL_VERSION);
      return 0;
    case ParseResult::Error: return ReportOptionError(error);
    case ParseResult::Run: break;
  }
  std::vector<const char*>& demoNames = options.names;
  const char* logName = options.output;
  // Without -o the last name is the log; names from a list may be all the
  // demos there are.
  bool listed = !options.nameLists.empty();
  if (logName == nullptr && demoNames.size() >= (listed ? 1u : 2u)) {
    logName = demoNames.back();
    demoNames.pop_back();
  }
  if (logName == nullptr || (demoNames.empty() && !listed)) {
    if (options.anyOption) return ReportUsageMistake();
    ConsoleWrite("Usage: Scrivel demofile(s) logfile\n");
    return 0;
  }
  // Only -o names standard output: a last name "-" is a file, as it was.
  bool logToStdout =
      options.output != nullptr && std::strcmp(options.output, "-") == 0;
  // With any option, folders and lists give the names, each checked.
  DemoFileRoom room;
  room.checks = options.anyOption;
  DemoInputs inputs;
  std::vector<FileIdentity> lists;
  if (room.checks) {
    if (!CheckNames(options, demoNames, inputs, lists))
      return InterruptRequested() ? EndInterruptedStart() : 2;
    demoNames.clear();
    demoNames.reserve(inputs.size());
    for (const DemoName& input : inputs) {
      demoNames.push_back(input.name.c_str());
      if (!input.reason.empty())
        room.reasons.emplace(demoNames.back(), &input.reason);
    }
  }
  OutputSettings settings;
  ObituaryPatterns userObituaries;
  RunSummary runSummary;
  settings.runSummary = &runSummary;
  std::string analysisError;
  if (!ApplyAnalysisOptions(options, logToStdout && isatty(STDOUT_FILENO),
                            userObituaries, settings, analysisError)) {
    std::fprintf(stderr, "scrivel: %s\n", analysisError.c_str());
    return 2;
  }
  LogStream log;
  int status = 0;
  RunInputs runInputs = InputsOf(options, demoNames, std::move(lists));
  TableFiles tableFiles;
  DemoTables tables;
  if (options.tables != nullptr) {
    if (!OpenTablesBeforeLog(options.tables, logName, logToStdout, runInputs,
                             tableFiles)) {
      return 1;
    }
    settings.tables = &tables;
  }
  if (!OpenCheckedLog(options, logName, logToStdout, runInputs,
                      logToStdout ? stderr : stdout, log, status)) {
    return status;
  }
  if (settings.tables != nullptr && !StartTables(tableFiles, settings))
    return 1;
  if (logToStdout) logName = "(standard output)";
  // The run has begun: from here a signal is noted and the calls it
  // interrupted go on, and the walks stop at their next event.
  ResumeCallsAfterInterrupts();
  settings.format = options.format;
  settings.filter = options.filter;
  settings.keepGoing = options.keepGoing;
  settings.warnings = options.anyOption;
  settings.consoleStream = logToStdout ? stderr : stdout;
  BatchOptions batch;
  batch.jobs = static_cast<int>(JobsWithinAddressLimit(options.jobs));
  batch.progress = options.progress;
  batch.quiet = options.quiet;
  ThreadLimit threads;
  TakeTestHooks(batch, threads);
  BatchReport report;
  ReadOutcome outcome =
      ReadBatch(demoNames.data(), static_cast<int>(demoNames.size()), log,
                settings, batch, ReaderInRoom(room), &report);
  bool tablesWritten = FinishTables(tableFiles, settings.tables);
  if (report.brokenPipe || report.interruptSignal != 0)
    return EndStoppedRun(report, log, logName, settings.format);
  WriteRunSummary(log, settings);
  if (outcome == ReadOutcome::AssertionFailed)
    return EndRunAtAssertion(log, logName);
  status = CloseAndReport(log, logName);
  if (status == StatusOfSignal(SIGPIPE)) return status;
  if (report.consoleError != 0) {
    std::fprintf(stderr, "scrivel: could not write the console: %s\n",
                 std::strerror(report.consoleError));
    status = -1;
  }
  if (status == 0 && (room.notRead.load() != 0 || !tablesWritten ||
                      report.changedFiles != 0 || report.outOfMemory != 0)) {
    return 1;
  }
  return status;
}

}  // namespace scrivel

// Out of memory is met where each file is read; what is left (the names
// of a run larger than the memory, say) ends the run with a word of why.
int main(int argc, char** argv) {
  try {
    return scrivel::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("scrivel: not enough memory\n", stderr);
    return 1;
  }
}
