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
#include <string>
#include <unordered_map>
#include <vector>

#include "archive_input.h"
#include "batch.h"
#include "chunk_plan.h"
#include "demo_image.h"
#include "demo_inputs.h"
#include "interrupts.h"
#include "log_formats.h"
#include "mvd_reader.h"
#include "options.h"
#include "output.h"
#include "quake2_reader.h"
#include "quake3_reader.h"
#include "quake_reader.h"
#include "quakeworld_reader.h"

namespace scrivel {

namespace {

using DemoReader = ReadOutcome (*)(const DemoImage& image, DemoOutput& out);
using ChunkedReader = ReadOutcome (*)(const DemoImage& image, DemoOutput& out,
                                      const ChunkPlan& plan);

struct DemoKind {
  const char* extension;
  DemoReader read;
  ChunkedReader readInChunks;
};

constexpr DemoKind kDemoKinds[] = {
    {".dem", ReadQuakeDemo, ReadQuakeDemoInChunks},
    {".qwd", ReadQuakeWorldDemo, ReadQuakeWorldDemoInChunks},
    {".dm2", ReadQuake2Demo, ReadQuake2DemoInChunks},
    {".mvd", ReadMultiViewDemo, ReadMultiViewDemoInChunks},
    {".dm_68", ReadQuake3Demo68, ReadQuake3DemoInChunks<ReadQuake3Demo68>},
    {".dm_70", ReadQuake3Demo70, ReadQuake3DemoInChunks<ReadQuake3Demo70>},
    {".dm_71", ReadQuake3Demo71, ReadQuake3DemoInChunks<ReadQuake3Demo71>},
};

constexpr std::size_t kExtensionLength = 4;

const DemoKind* KindOf(const char* name) {
  for (const DemoKind& kind : kDemoKinds) {
    if (EndsWithFolded(name, kind.extension)) return &kind;
  }
  return nullptr;
}

DemoReader ReaderFor(const char* name) {
  const DemoKind* kind = KindOf(name);
  return kind != nullptr ? kind->read : nullptr;
}

// A demo, or an archive of demos.
bool IsDemoName(const char* name) {
  return ReaderFor(name) != nullptr || IsCompressedDemoName(name);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opening the log empties it, so a log argument that is really a demo (the
// shell's expansion of `*.dem` makes the last demo the log) must not be
// opened: one of the demo arguments itself, or any non-empty demo file,
// also through a symbolic link, whose target's name tells the kind.
bool LogWouldDestroyDemo(const char* logName,
                         const std::vector<const char*>& demoNames) {
  struct stat logStat;
  if (stat(logName, &logStat) != 0) return false;
  bool demoName = IsDemoName(logName);
  if (!demoName) {
    char* resolved = realpath(logName, nullptr);
    demoName = resolved != nullptr && IsDemoName(resolved);
    std::free(resolved);
  }
  if (S_ISREG(logStat.st_mode) && logStat.st_size > 0 && demoName) return true;
  for (const char* name : demoNames) {
    struct stat demoStat;
    if (stat(name, &demoStat) == 0 && SameFile(logStat, demoStat)) {
      return true;
    }
  }
  return false;
}

// A log with another hard link shares its bytes with that other name, which
// opening the log (it empties the file) would destroy: a demo, or anything
// else. Such a log is refused, whatever the other name is.
bool LogHasOtherLinks(const char* logName) {
  struct stat logStat;
  return stat(logName, &logStat) == 0 && S_ISREG(logStat.st_mode) &&
         logStat.st_nlink > 1;
}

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
                                              bool prefault) {
  constexpr struct timespec kPause = {0, 1000 * 1000};
  for (;;) {
    std::optional<DemoImage> image = LoadDemoFile(demo, failure, prefault);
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
  if (reason == kUnknownKind)
    console = std::strlen(name) <= kExtensionLength ? "Unknown demo type:"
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

// The walk of one demo in memory, of the kind given.
ReadOutcome WalkDemo(const char* name, const DemoKind& kind,
                     const DemoImage& image, DemoOutput& out, int walkJobs) {
  BeginDemo(out, name);
  ChunkPlan plan;
  ReadOutcome outcome = PlanChunkedWalk(image.length, walkJobs, plan)
                            ? kind.readInChunks(image, out, plan)
                            : ReadGuarded(image, out, kind.read);
  // The end of the run is a stop of the file's too.
  if (outcome == ReadOutcome::EndRun) ReportFileStop(out, kAssertion);
  return outcome;
}

// A demo taken out of an archive is walked in one piece.
ReadOutcome WalkArchivedDemo(const char* name, const char* kindName,
                             const DemoImage& image, DemoOutput& out) {
  const DemoKind* kind = KindOf(kindName);
  if (kind == nullptr) {
    ConsoleWrite(out, "Unknown demo type\n");
    return ReadOutcome::Finished;
  }
  return WalkDemo(name, *kind, image, out, 1);
}

// With the options' checks, damage in an archive is a demo not read whole.
void ReportArchiveDamage(const char* name, const char* damage,
                         DemoOutput& out) {
  if (g_checks.active) RecordNotRead(out, name, damage);
}

constexpr ArchiveCalls kArchiveCalls{WalkArchivedDemo, ReportArchiveDamage};

// An archive's demos, each on a console line of its own.
ReadOutcome ReadArchiveArgument(const char* name, DemoOutput& out) {
  const char* reason = nullptr;
  FileHandle archive = OpenDemo(name, &reason);
  if (!archive) {
    ConsoleWrite(out, "%s: Could not open\n", name);
    return ReadOutcome::Finished;
  }
  return ReadArchive(name, archive.get(), out, kArchiveCalls);
}

ReadOutcome ReadDemoArgument(const char* name, DemoOutput& out, int walkJobs) {
  if (g_checks.active && ReportCheckedName(name, out))
    return ReadOutcome::Finished;
  if (IsCompressedDemoName(name)) return ReadArchiveArgument(name, out);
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
  if (std::strlen(name) <= kExtensionLength) {
    ConsoleWrite(out, "Unknown demo type:\n");
    return ReadOutcome::Finished;
  }
  const DemoKind* kind = KindOf(name);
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
      LoadWhenMemoryIsFree(demo.get(), &failure, !chunked);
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
  ReadOutcome outcome = WalkDemo(name, *kind, *image, out, walkJobs);
  if (ShrankUnderTheWalk(demo.get(), *image)) ReportFileChanged();
  return outcome;
}

// A log that could not be written whole says why on standard error; the
// status stays -1.
int CloseAndReport(LogStream& log, const char* logName) {
  if (CloseLog(log) == 0) return 0;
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
bool CheckNames(const Options& options, const std::vector<const char*>& names,
                DemoInputs& inputs) {
  for (const char* name : names) AddDemoName(name, true, inputs);
  for (const char* listName : options.nameLists) {
    bool standardInput = std::strcmp(listName, "-") == 0;
    FileHandle list(standardInput ? stdin : std::fopen(listName, "rb"));
    std::vector<std::string> listed;
    if (!list || !ReadNameList(list.get(), options.nullSeparated, listed)) {
      std::fprintf(stderr, "scrivel: %s: %s\n",
                   standardInput ? "(standard input)" : listName,
                   std::strerror(errno));
      if (standardInput) (void)list.release();
      return false;
    }
    if (standardInput) (void)list.release();
    // A list names files: find names a folder and the files in it, so a
    // folder listed is not searched again.
    for (const std::string& name : listed) AddDemoName(name, false, inputs);
  }
  return true;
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

// The end of a run that a signal or a closed pipe stopped: the log holds
// whole events and is closed; standard error says why the run ended early.
int EndStoppedRun(const BatchReport& report, LogStream& log,
                  const char* logName) {
  if (report.brokenPipe) {
    // Whoever read the pipe has gone: nothing more to say to it.
    CloseLog(log);
    return StatusOfSignal(SIGPIPE);
  }
  std::fflush(stdout);
  std::fprintf(stderr, "scrivel: interrupted (%s)\n",
               report.interruptSignal == SIGINT ? "SIGINT" : "SIGTERM");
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

int Run(int argc, char** argv) {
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
    ConsoleWrite("Usage: Scrivel demofile(s) logfile\n");
    return 0;
  }
  // Only -o names standard output: a last name "-" is a file, as it was.
  bool logToStdout =
      options.output != nullptr && std::strcmp(options.output, "-") == 0;
  // With any option, folders and lists give the names, each checked.
  g_checks.active = options.anyOption;
  DemoInputs inputs;
  if (g_checks.active) {
    if (!CheckNames(options, demoNames, inputs)) return 2;
    demoNames.clear();
    demoNames.reserve(inputs.size());
    for (const DemoName& input : inputs) {
      demoNames.push_back(input.name.c_str());
      if (!input.reason.empty())
        g_checks.reasons.emplace(demoNames.back(), &input.reason);
    }
  }
  if (!logToStdout && LogWouldDestroyDemo(logName, demoNames)) {
    ConsoleWrite("Will not overwrite demo file %s\n", logName);
    return 1;
  }
  if (!logToStdout && LogHasOtherLinks(logName)) {
    ConsoleWrite("Will not overwrite %s: it has other hard links\n", logName);
    return 1;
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
  if (logToStdout) {
    AttachLog(log, FileHandle(stdout));
    logName = "(standard output)";
  } else if (!OpenLog(log, logName)) {
    int why = errno;
    ConsoleWrite("Could not open %s for writing\n", logName);
    if (g_checks.active) {
      std::fflush(stdout);
      std::fprintf(stderr, "scrivel: could not open the log %s: %s\n", logName,
                   std::strerror(why));
    }
    return 1;
  }
  settings.format = options.format;
  settings.filter = options.filter;
  settings.keepGoing = options.keepGoing;
  settings.consoleStream = logToStdout ? stderr : stdout;
  BatchOptions batch;
  batch.jobs = static_cast<int>(JobsWithinAddressLimit(options.jobs));
  batch.progress = options.progress;
  BatchReport report;
  ReadOutcome outcome =
      ReadBatch(demoNames.data(), static_cast<int>(demoNames.size()), log,
                settings, batch, ReadDemoArgument, &report);
  if (report.brokenPipe || report.interruptSignal != 0)
    return EndStoppedRun(report, log, logName);
  WriteRunSummary(log, settings);
  if (outcome == ReadOutcome::EndRun) return EndRunAtAssertion(log, logName);
  int status = CloseAndReport(log, logName);
  if (report.consoleError != 0) {
    std::fprintf(stderr, "scrivel: could not write the console: %s\n",
                 std::strerror(report.consoleError));
    status = -1;
  }
  if (status == 0 &&
      (g_checks.notRead.load() != 0 || report.changedFiles != 0)) {
    return 1;
  }
  return status;
}

}  // namespace scrivel

int main(int argc, char** argv) { return scrivel::Run(argc, argv); }
