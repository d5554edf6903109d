// Scrivel demofile(s) logfile: turns Quake, QuakeWorld and Quake II demo
// recordings into one text log of what the server printed to the players.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch.h"
#include "demo_image.h"
#include "output.h"
#include "quake2_reader.h"
#include "quake_reader.h"
#include "quakeworld_reader.h"

namespace scrivel {

namespace {

using DemoReader = ReadOutcome (*)(const DemoImage& image, DemoOutput& out);

struct DemoKind {
  const char* extension;
  DemoReader read;
};

constexpr DemoKind kDemoKinds[] = {
    {".dem", ReadQuakeDemo},
    {".qwd", ReadQuakeWorldDemo},
    {".dm2", ReadQuake2Demo},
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

DemoReader ReaderFor(const char* name) {
  for (const DemoKind& kind : kDemoKinds) {
    if (EndsWithExtension(name, kind.extension)) return kind.read;
  }
  return nullptr;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opening the log empties it, so a log argument that is really a demo (the
// shell's expansion of `*.dem` makes the last demo the log) must not be
// opened: one of the demo arguments itself, or any non-empty demo file.
bool LogWouldDestroyDemo(int argc, char** argv) {
  const char* logName = argv[argc - 1];
  struct stat logStat;
  if (stat(logName, &logStat) != 0) return false;
  if (S_ISREG(logStat.st_mode) && logStat.st_size > 0 &&
      ReaderFor(logName) != nullptr) {
    return true;
  }
  for (int i = 1; i < argc - 1; ++i) {
    struct stat demoStat;
    if (stat(argv[i], &demoStat) == 0 && SameFile(logStat, demoStat)) {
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

ReadOutcome ReadDemoArgument(const char* name, DemoOutput& out) {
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
  DemoReader read = ReaderFor(name);
  if (read == nullptr) {
    ConsoleWrite(out, "Unknown demo type\n");
    return ReadOutcome::Finished;
  }
  const char* failure = nullptr;
  std::optional<DemoImage> image = LoadDemoFile(demo.get(), &failure);
  if (!image) {
    ConsoleWrite(out, "%s", failure);
    return ReadOutcome::Finished;
  }
  return ReadGuarded(*image, out, read);
}

// Quake II message 19 is an assertion in the game's own client, which ends
// the program there: the line goes to standard error after everything
// written so far, and the status is 1 whatever the log's close says.
int EndRunAtAssertion(LogStream& log) {
  std::fflush(stdout);
  std::fprintf(stderr, "ASSERT at %s:%d\n", "scrivel", 1286);
  CloseLog(log);
  return 1;
}

// A leading `-j N` or `--jobs N`: the number of files read at once. Returns
// the count of arguments it took, or -1 for a count that is not a positive
// number.
int ParseJobs(int argc, char** argv, int& jobs) {
  if (argc < 3 || (std::strcmp(argv[1], "-j") != 0 &&
                   std::strcmp(argv[1], "--jobs") != 0)) {
    return 0;
  }
  char* end = nullptr;
  long count = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || count < 1 || count > 4096) return -1;
  jobs = static_cast<int>(count);
  return 2;
}

}  // namespace

int Run(int argc, char** argv) {
  BatchOptions batch;
  batch.jobs = AvailableCores();
  int options = ParseJobs(argc, argv, batch.jobs);
  if (options < 0) {
    ConsoleWrite("Bad job count %s\n", argv[2]);
    return 1;
  }
  argc -= options;
  argv += options;
  if (argc < 3) {
    ConsoleWrite("Usage: Scrivel demofile(s) logfile\n");
    return 0;
  }
  const char* logName = argv[argc - 1];
  if (LogWouldDestroyDemo(argc, argv)) {
    ConsoleWrite("Will not overwrite demo file %s\n", logName);
    return 1;
  }
  LogStream log;
  if (!OpenLog(log, logName)) {
    ConsoleWrite("Could not open %s for writing\n", logName);
    return 1;
  }
  if (ReadBatch(argv + 1, argc - 2, log, batch, ReadDemoArgument) ==
      ReadOutcome::EndRun) {
    return EndRunAtAssertion(log);
  }
  return CloseLog(log);
}

}  // namespace scrivel

int main(int argc, char** argv) { return scrivel::Run(argc, argv); }
