// Scrivel [options] demofile(s) logfile: turns Quake, QuakeWorld and Quake II
// demo recordings into one log of what the server printed to the players.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive_input.h"
#include "batch.h"
#include "chunk_plan.h"
#include "demo_image.h"
#include "demo_inputs.h"
#include "demo_kinds.h"
#include "interrupts.h"
#include "log_file.h"
#include "log_formats.h"
#include "options.h"
#include "output.h"
#include "table_files.h"
#include "walk_watch.h"

namespace scrivel {

namespace {

// With any option the names are checked before the run (CheckedNames), and
// a name that cannot be read says why on standard error and, in JSON Lines,
// in the log; the exit status then tells that some demo was not read.
struct NameChecks {
  bool active = false;
  // The reason of each name found unreadable before the run, by the very
  // pointer the batch passes on; read-only while the batch runs.
  std::unordered_map<const char*, const std::string*> reasons;
  std::atomic<int> notRead{0};
};
NameChecks g_checks;

// The demos held open by the run's threads. A process out of descriptors
// (its limit is low, or other files take them) waits for one of its own to
// be closed instead of calling the demo unopenable: fewer files at once,
// down to one. Opens and closes of demos take the lock, so that the count
// is exact when an open fails.
struct HeldDescriptors {
  std::mutex mutex;
  int count = 0;
};
HeldDescriptors g_held;

// Closes the demo it was given when it goes, and counts it no more.
struct DemoHeldOpen {
  explicit DemoHeldOpen(FileHandle& demo) : demo(demo) {}
  ~DemoHeldOpen() {
    std::lock_guard lock(g_held.mutex);
    demo.reset();
    --g_held.count;
  }
  DemoHeldOpen(const DemoHeldOpen&) = delete;
  DemoHeldOpen& operator=(const DemoHeldOpen&) = delete;
  FileHandle& demo;
};

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// An open demo descriptor is counted until its DemoHeldOpen goes; on
// failure errno says why.
int OpenWhenADescriptorIsFree(const char* name) {
  constexpr struct timespec kPause = {0, 1000 * 1000};
  // With none of the run's demos open, a descriptor may still be held for
  // a moment elsewhere in the process (the C library opens files of its
  // own, for a new thread's arena say): a few more tries.
  constexpr int kTriesWithNoneOpen = 50;
  for (int triesLeft = kTriesWithNoneOpen;;) {
    {
      std::lock_guard lock(g_held.mutex);
      int descriptor = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (descriptor >= 0) {
        ++g_held.count;
        return descriptor;
      }
      if (!OutOfDescriptors(errno) || InterruptRequested() ||
          (g_held.count == 0 && --triesLeft == 0)) {
        return descriptor;
      }
    }
    nanosleep(&kPause, nullptr);
  }
}

// The images of demos held by the run's threads. A file that finds no
// memory for its image while others hold theirs waits for one of them to be
// freed (fewer at once), and is called unreadable only when none is held.
std::atomic<int> g_imagesHeld{0};

struct ImageHeld {
  explicit ImageHeld(std::optional<DemoImage>& image) : image(image) {
    g_imagesHeld.fetch_add(1, std::memory_order_relaxed);
  }
  ~ImageHeld() {
    image.reset();
    g_imagesHeld.fetch_sub(1, std::memory_order_relaxed);
  }
  ImageHeld(const ImageHeld&) = delete;
  ImageHeld& operator=(const ImageHeld&) = delete;
  std::optional<DemoImage>& image;
};

constexpr std::string_view kMemoryError = "Memory error\n";

std::optional<DemoImage> LoadWhenMemoryIsFree(std::FILE* demo,
                                              const char** failure,
                                              bool sharedWalk) {
  constexpr struct timespec kPause = {0, 1000 * 1000};
  for (;;) {
    std::optional<DemoImage> image = LoadDemoFile(demo, failure, sharedWalk);
    if (image || *failure != kMemoryError ||
        g_imagesHeld.load(std::memory_order_relaxed) == 0 ||
        InterruptRequested()) {
      return image;
    }
    nanosleep(&kPause, nullptr);
  }
}

// Only a regular file is a demo. The open does not block, since opening a
// named pipe (or a device) for reading can wait forever for a writer; the
// flag changes nothing for the regular file that is then read. On failure
// `reason` says why.
FileHandle OpenDemo(const char* name, const char** reason) {
  int descriptor = OpenWhenADescriptorIsFree(name);
  if (descriptor < 0) {
    *reason = std::strerror(errno);
    return nullptr;
  }
  struct stat demoStat;
  FileHandle demo;
  *reason = "not a regular file";
  if (fstat(descriptor, &demoStat) == 0 && S_ISREG(demoStat.st_mode)) {
    demo.reset(fdopen(descriptor, "rb"));
    if (!demo) *reason = std::strerror(errno);
  }
  if (!demo) {
    std::lock_guard lock(g_held.mutex);
    close(descriptor);
    --g_held.count;
  }
  return demo;
}

constexpr std::string_view kUnknownKind = "unknown demo kind";

// A demo that was not read (whole) says why on standard error, in its place
// among the demos, and is counted. A name of no demo kind is said too but
// is no demo left unread: a batch of everything `find -type f` lists is
// still a run that read every demo.
void RecordNotRead(DemoOutput& out, const char* name, std::string_view reason) {
  if (reason != kUnknownKind)
    g_checks.notRead.fetch_add(1, std::memory_order_relaxed);
  ReportUnreadable(out, name, reason);
}

// A name found unreadable before the run keeps its console line of today,
// in its place: "Unknown demo type" for a name of no demo kind, "Could not
// open" for every other reason.
bool ReportCheckedName(const char* name, DemoOutput& out) {
  auto found = g_checks.reasons.find(name);
  if (found == g_checks.reasons.end()) return false;
  const std::string& reason = *found->second;
  const char* console = "Could not open";
  if (reason == kQizmoNotRead) console = "Qizmo demo, not read";
  if (reason == kUnknownKind)
    console = std::strlen(name) <= kShortestDemoExtension ? "Unknown demo type:"
                                                          : "Unknown demo type";
  ConsoleWrite(out, "%s: %s\n", name, console);
  RecordNotRead(out, name, reason);
  return true;
}

// A mapped image shows the file as it is now: where the file was cut during
// the walk, the rest of the cut page reads as zeros and the pages after it
// are lost. A file read into memory is the copy that the read made.
bool ShrankUnderTheWalk(std::FILE* demo, const DemoImage& image) {
  if (image.bytes.get_deleter().mappedBytes == 0) return false;
  struct stat now;
  return fstat(fileno(demo), &now) == 0 &&
         static_cast<std::uint64_t>(now.st_size) < image.length;
}

// Quake II message 19 is an assertion in the game's own client.
constexpr const char* kAssertion = "ASSERT at scrivel:1286";

// What the walk of one demo came to, for the report of a demo not read
// whole.
struct WalkedDemo {
  WalkWatch watch;
  std::uint64_t bytes = 0;
  ReadOutcome outcome = ReadOutcome::Finished;
};

// The walk of one demo in memory, of the kind given, watched.
ReadOutcome WalkDemo(const char* name, const DemoKind& kind,
                     const DemoImage& image, DemoOutput& out, int walkJobs,
                     WalkedDemo& walked) {
  walked = WalkedDemo{};
  walked.bytes = image.length;
  WatchedWalk watching(out, walked.watch);
  BeginDemo(out, name, kind);
  ReportDemoBytes(out, {image.bytes.get(), image.length});
  const DemoReaders& readers = ReadersOf(kind);
  ChunkPlan plan;
  ReadOutcome outcome = PlanChunkedWalk(image.length, walkJobs, plan)
                            ? readers.readInChunks(image, out, plan)
                            : ReadGuarded(image, out, readers.read);
  // The end of the run is a stop of the file's too.
  if (outcome == ReadOutcome::EndRun) ReportFileStop(out, kAssertion);
  walked.outcome = outcome;
  return outcome;
}

// With the options' checks, a demo that was walked but not read whole (its
// data damaged, a stop, nothing of a demo in it) says why once: its console
// line is finished with a line feed (the damage in place of a second copy
// of its name), and behind its summary it gets standard error's line and
// JSON Lines' error event, and counts for the status.
void ReportWalkEnd(const char* name, const WalkedDemo& walked,
                   const char* damage, DemoOutput& out) {
  if (walked.outcome == ReadOutcome::EndRun || InterruptRequested()) {
    if (damage != nullptr) ConsoleWrite(out, "%s: %s\n", name, damage);
    return;
  }
  std::string why =
      damage != nullptr ? damage : WhyNotReadWhole(walked.watch, walked.bytes);
  if (walked.watch.consoleLineOpen) {
    // A stop's own words are on the line already.
    bool said = damage == nullptr && walked.watch.stops != 0;
    ConsoleWrite(out, "%s\n", said ? "" : why.c_str());
  } else if (damage != nullptr) {
    ConsoleWrite(out, "%s: %s\n", name, damage);
  }
  if (why.empty()) return;
  EndDemo(out);
  RecordNotRead(out, name, why);
}

// The archive code walks its demos one by one and then says whether each
// one's data was whole: the walk of the last one waits here for that, on
// the thread that reads the archive.
thread_local WalkedDemo t_archivedDemo;

// A demo taken out of an archive is walked in one piece.
ReadOutcome WalkArchivedDemo(const char* name, const char* kindName,
                             const DemoImage& image, DemoOutput& out) {
  const DemoKind* kind = DemoKindOf(kindName);
  if (kind == nullptr) {
    ConsoleWrite(out, "Unknown demo type\n");
    return ReadOutcome::Finished;
  }
  return WalkDemo(name, *kind, image, out, 1, t_archivedDemo);
}

void EndArchivedDemo(const char* name, const char* damage, DemoOutput& out) {
  if (g_checks.active) {
    ReportWalkEnd(name, t_archivedDemo, damage, out);
  } else if (damage != nullptr) {
    ConsoleWrite(out, "%s: %s\n", name, damage);
  }
}

// With the options' checks, an archive that cannot be read is a demo not
// read.
void ReportArchiveDamage(const char* name, const char* damage,
                         DemoOutput& out) {
  if (!g_checks.active) return;
  std::string_view why(damage);
  while (!why.empty() && why.back() == '\n') why.remove_suffix(1);
  RecordNotRead(out, name, why);
}

constexpr ArchiveCalls kArchiveCalls{WalkArchivedDemo, ReportArchiveDamage,
                                     EndArchivedDemo};

// An archive's demos, each on a console line of its own.
ReadOutcome ReadArchiveArgument(const char* name, DemoOutput& out) {
  const char* reason = nullptr;
  FileHandle archive = OpenDemo(name, &reason);
  if (!archive) {
    ConsoleWrite(out, "%s: Could not open\n", name);
    // Readable when it was checked, and no longer.
    if (g_checks.active) RecordNotRead(out, name, reason);
    return ReadOutcome::Finished;
  }
  return ReadArchive(name, archive.get(), out, kArchiveCalls);
}

ReadOutcome ReadDemoArgument(const char* name, DemoOutput& out, int walkJobs) {
  if (g_checks.active && ReportCheckedName(name, out))
    return ReadOutcome::Finished;
  // The archives that libarchive reads, with the options' names only.
  if (IsCompressedDemoName(name) ||
      (g_checks.active && IsKeptArchiveName(name))) {
    return ReadArchiveArgument(name, out);
  }
  ConsoleWrite(out, "%s: ", name);
  const char* reason = nullptr;
  FileHandle demo = OpenDemo(name, &reason);
  if (!demo) {
    ConsoleWrite(out, "Could not open\n");
    // Readable when it was checked, and no longer.
    if (g_checks.active) RecordNotRead(out, name, reason);
    return ReadOutcome::Finished;
  }
  DemoHeldOpen held(demo);
  if (std::strlen(name) <= kShortestDemoExtension) {
    ConsoleWrite(out, "Unknown demo type:\n");
    return ReadOutcome::Finished;
  }
  const DemoKind* kind = DemoKindOf(name);
  if (kind == nullptr) {
    ConsoleWrite(out, "Unknown demo type\n");
    return ReadOutcome::Finished;
  }
  // A large file, where the run gives it several cores, is walked in chunks,
  // and its pages are brought in by the walk's threads.
  struct stat demoStat;
  ChunkPlan plan;
  bool chunked = fstat(fileno(demo.get()), &demoStat) == 0 &&
                 PlanChunkedWalk(static_cast<std::uint64_t>(demoStat.st_size),
                                 walkJobs, plan);
  const char* failure = nullptr;
  std::optional<DemoImage> image =
      LoadWhenMemoryIsFree(demo.get(), &failure, chunked);
  if (!image) {
    ConsoleWrite(out, "%s", failure);
    if (g_checks.active) {
      std::string_view why(failure);
      while (!why.empty() && why.back() == '\n') why.remove_suffix(1);
      RecordNotRead(out, name, why);
    }
    return ReadOutcome::Finished;
  }
  ImageHeld holding(image);
  WalkedDemo walked;
  ReadOutcome outcome = WalkDemo(name, *kind, *image, out, walkJobs, walked);
  if (ShrankUnderTheWalk(demo.get(), *image)) {
    ReportFileChanged();
  } else if (g_checks.active) {
    ReportWalkEnd(name, walked, nullptr, out);
  }
  return outcome;
}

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
  std::fprintf(stderr, "%s\n", kAssertion);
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
  inputs.keptArchives = g_checks.active;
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
    if (g_checks.active) {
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

// The tables' files are checked against the run's inputs and the log, and
// opened, before the run begins; false, said on standard error, where they
// cannot be.
bool OpenTablesBesideLog(const char* folder, RunInputs inputs,
                         const LogStream& log, TableFiles& files) {
  if (log.file) AddInputByDescriptor(inputs.others, fileno(log.file.get()));
  std::string error;
  if (OpenTableFiles(folder, inputs, files, error)) return true;
  std::fprintf(stderr, "scrivel: %s\n", error.c_str());
  return false;
}

// The run's tables into their files (none asked: nothing to do); false,
// said on standard error, where a file cannot be written whole.
bool WriteTables(TableFiles& files, const DemoTables* tables) {
  if (tables == nullptr) return true;
  std::string error;
  if (WriteTableFiles(files, *tables, error)) return true;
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
  g_checks.active = options.anyOption;
  DemoInputs inputs;
  std::vector<FileIdentity> lists;
  if (g_checks.active) {
    if (!CheckNames(options, demoNames, inputs, lists))
      return InterruptRequested() ? EndInterruptedStart() : 2;
    demoNames.clear();
    demoNames.reserve(inputs.size());
    for (const DemoName& input : inputs) {
      demoNames.push_back(input.name.c_str());
      if (!input.reason.empty())
        g_checks.reasons.emplace(demoNames.back(), &input.reason);
    }
  }
  OutputSettings settings;
  ObituaryPatterns userObituaries;
  RunTotals totals;
  settings.totals = &totals;
  std::string analysisError;
  if (!ApplyAnalysisOptions(options, logToStdout && isatty(STDOUT_FILENO),
                            userObituaries, settings, analysisError)) {
    std::fprintf(stderr, "scrivel: %s\n", analysisError.c_str());
    return 2;
  }
  LogStream log;
  int status = 0;
  RunInputs runInputs = InputsOf(options, demoNames, std::move(lists));
  if (!OpenCheckedLog(options, logName, logToStdout, runInputs,
                      logToStdout ? stderr : stdout, log, status)) {
    return status;
  }
  TableFiles tableFiles;
  DemoTables tables;
  if (options.tables != nullptr) {
    if (!OpenTablesBesideLog(options.tables, runInputs, log, tableFiles))
      return 1;
    settings.tables = &tables;
  }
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
  BatchReport report;
  ReadOutcome outcome =
      ReadBatch(demoNames.data(), static_cast<int>(demoNames.size()), log,
                settings, batch, ReadDemoArgument, &report);
  bool tablesWritten = WriteTables(tableFiles, settings.tables);
  if (report.brokenPipe || report.interruptSignal != 0)
    return EndStoppedRun(report, log, logName, settings.format);
  WriteRunSummary(log, settings);
  if (outcome == ReadOutcome::EndRun) return EndRunAtAssertion(log, logName);
  status = CloseAndReport(log, logName);
  if (status == StatusOfSignal(SIGPIPE)) return status;
  if (report.consoleError != 0) {
    std::fprintf(stderr, "scrivel: could not write the console: %s\n",
                 std::strerror(report.consoleError));
    status = -1;
  }
  if (status == 0 && (g_checks.notRead.load() != 0 || !tablesWritten ||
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
