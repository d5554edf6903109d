// Scrivel [options] demofile(s) logfile: turns Quake, QuakeWorld and Quake II
// demo recordings into one log of what the server printed to the players.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive_input.h"
#include "batch.h"
#include "demo_image.h"
#include "log_format.h"
#include "mvd_reader.h"
#include "options.h"
#include "output.h"
#include "parallel_walk.h"
#include "quake2_reader.h"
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
};

constexpr std::size_t kExtensionLength = 4;

char FoldAsciiCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithExtension(const char* name, const char* extension) {
  std::size_t length = std::strlen(name);
  if (length < kExtensionLength) return false;
  const char* tail = name + length - kExtensionLength;
  for (std::size_t i = 0; i < kExtensionLength; ++i) {
    if (FoldAsciiCase(tail[i]) != extension[i]) return false;
  }
  return true;
}

const DemoKind* KindOf(const char* name) {
  for (const DemoKind& kind : kDemoKinds) {
    if (EndsWithExtension(name, kind.extension)) return &kind;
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

// Only a regular file is a demo. The open does not block, since opening a
// named pipe (or a device) for reading can wait forever for a writer; the
// flag changes nothing for the regular file that is then read.
FileHandle OpenDemo(const char* name) {
  int descriptor = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat demoStat;
  FileHandle demo;
  if (fstat(descriptor, &demoStat) == 0 && S_ISREG(demoStat.st_mode)) {
    demo.reset(fdopen(descriptor, "rb"));
  }
  if (!demo) close(descriptor);
  return demo;
}

// Quake II message 19 is an assertion in the game's own client.
constexpr const char* kAssertion = "ASSERT at scrivel:1286";

// The walk of one demo in memory, of the kind given.
ReadOutcome WalkDemo(const char* name, const DemoKind& kind,
                     const DemoImage& image, DemoOutput& out) {
  BeginDemo(out, name);
  ChunkPlan plan;
  ReadOutcome outcome = PlanChunkedWalk(image.length, out.walkJobs, plan)
                            ? kind.readInChunks(image, out, plan)
                            : ReadGuarded(image, out, kind.read);
  // The readable formats record the end of the run with the file's events.
  if (outcome == ReadOutcome::EndRun && out.format != LogFormat::Raw) {
    WriteStopEvent(out, kAssertion, false);
  }
  return outcome;
}

ReadOutcome WalkArchivedDemo(const char* name, const char* kindName,
                             const DemoImage& image, DemoOutput& out) {
  const DemoKind* kind = KindOf(kindName);
  if (kind == nullptr) {
    ConsoleWrite(out, "Unknown demo type\n");
    return ReadOutcome::Finished;
  }
  return WalkDemo(name, *kind, image, out);
}

// An archive's demos, each on a console line of its own.
ReadOutcome ReadArchiveArgument(const char* name, DemoOutput& out) {
  FileHandle archive = OpenDemo(name);
  if (!archive) {
    ConsoleWrite(out, "%s: Could not open\n", name);
    return ReadOutcome::Finished;
  }
  return ReadArchive(name, archive.get(), out, WalkArchivedDemo);
}

ReadOutcome ReadDemoArgument(const char* name, DemoOutput& out) {
  if (IsCompressedDemoName(name)) return ReadArchiveArgument(name, out);
  ConsoleWrite(out, "%s: ", name);
  FileHandle demo = OpenDemo(name);
  if (!demo) {
    ConsoleWrite(out, "Could not open\n");
    return ReadOutcome::Finished;
  }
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
                                 out.walkJobs, plan);
  const char* failure = nullptr;
  std::optional<DemoImage> image = LoadDemoFile(demo.get(), &failure, !chunked);
  if (!image) {
    ConsoleWrite(out, "%s", failure);
    return ReadOutcome::Finished;
  }
  return WalkDemo(name, *kind, *image, out);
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

int ReportOptionError(const std::string& error) {
  std::fprintf(stderr, "scrivel: %s (scrivel --help lists the options)\n",
               error.c_str());
  return 2;
}

}  // namespace

int Run(int argc, char** argv) {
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
  if (logName == nullptr && demoNames.size() >= 2) {
    logName = demoNames.back();
    demoNames.pop_back();
  }
  if (logName == nullptr || demoNames.empty()) {
    ConsoleWrite("Usage: Scrivel demofile(s) logfile\n");
    return 0;
  }
  // Only -o names standard output: a last name "-" is a file, as it was.
  bool logToStdout =
      options.output != nullptr && std::strcmp(options.output, "-") == 0;
  if (!logToStdout && LogWouldDestroyDemo(logName, demoNames)) {
    ConsoleWrite("Will not overwrite demo file %s\n", logName);
    return 1;
  }
  LogStream log;
  if (logToStdout) {
    AttachLog(log, FileHandle(stdout));
    logName = "(standard output)";
  } else if (!OpenLog(log, logName)) {
    ConsoleWrite("Could not open %s for writing\n", logName);
    return 1;
  }
  DemoOutput out{log};
  out.consoleStream = logToStdout ? stderr : stdout;
  out.format = options.format;
  out.filter = options.filter;
  out.keepGoing = options.keepGoing;
  BatchOptions batch;
  batch.jobs = static_cast<int>(options.jobs);
  if (ReadBatch(demoNames.data(), static_cast<int>(demoNames.size()), out,
                batch, ReadDemoArgument) == ReadOutcome::EndRun) {
    return EndRunAtAssertion(log, logName);
  }
  return CloseAndReport(log, logName);
}

}  // namespace scrivel

int main(int argc, char** argv) { return scrivel::Run(argc, argv); }
