// Reading many demo files at once: each file is read on a worker thread into
// memory of its own, and one thread writes every file's console text and log
// in the order of the arguments, so the output is byte for byte that of a
// run that reads them one after another.
#pragma once

#include <cstdint>
#include <string>

#include "block_walk.h"
#include "chunk_plan.h"
#include "demo_image.h"
#include "demo_log.h"
#include "output.h"
#include "progress.h"

namespace scrivel {

// How the read of one file ended.
struct FileRead {
  ReadOutcome outcome = ReadOutcome::Finished;
  // The file changed while it was walked, so that what the walk read may
  // not be what the file held: everything the walk wrote of it is dropped,
  // and its console line says "NAME: changed while read".
  bool changed = false;
};

// Reads one demo argument: its console text and log text go to `out`; a
// large file may be walked as `walk` says. `context` is the reader's own
// (the room of demo_file.h, for one).
struct FileReader {
  FileRead (*read)(void* context, const char* name, DemoOutput& out,
                   const WalkSettings& walk) = nullptr;
  void* context = nullptr;
};

// What a run over many files may hold in memory at once: the sizes of the
// files being walked and the captured output not yet written. A file larger
// than the budget is still read, alone.
constexpr std::uint64_t kDefaultBatchBudgetBytes = std::uint64_t{256} << 20;

struct BatchOptions {
  int jobs = 1;  // worker threads; 1 reads the files one after another
  std::uint64_t budgetBytes = kDefaultBatchBudgetBytes;
  ProgressMode progress = ProgressMode::Off;
  // No console text is written (standard error keeps what it gets).
  bool quiet = false;
  // Every file walked in chunks of about this many bytes, on `jobs` cores
  // where it is alone in flight, and on every core a file of a batch may
  // have otherwise (0: a file is walked in chunks by its size).
  std::uint64_t chunkBytes = 0;
  // The batch's threads, and its files' walks', count against it.
  ThreadLimit* threads = nullptr;
  // True: the files' console text goes to the settings' console stream and
  // their lines for standard error to standard error, and a stream that
  // fails (a closed pipe) stops the run. False (a library): no stream is
  // written, flushed or looked at; the text is appended to these strings,
  // and dropped where one is null, and no progress line is drawn.
  bool toStreams = true;
  std::string* consoleText = nullptr;
  std::string* errorText = nullptr;
};

// What stopped a run early, or failed in it, beside the files' outcomes.
struct BatchReport {
  // SIGINT or SIGTERM stopped the run: every file before the one being read
  // is written whole, that one up to its last whole event, with its console
  // line finished; nothing of a later file is.
  int interruptSignal = 0;
  // A write to a closed pipe (the console, or the log on standard output)
  // stopped the run there.
  bool brokenPipe = false;
  // errno of the first console write that failed otherwise (a full disk).
  int consoleError = 0;
  // Files that changed under their walk (FileRead::changed).
  int changedFiles = 0;
  // Files whose walk found no memory (std::bad_alloc): their output is
  // dropped and their console line says "NAME: Memory error".
  int outOfMemory = 0;
  // The worker threads that could be had (0 when the files were read in
  // turn on the calling thread).
  int workers = 0;
};

// Reads `count` files into `log` and the settings' console stream, each
// file through an output chain of the settings (format, filter). Returns
// AssertionFailed when a file ends the whole run: its output so far is
// written, nothing of a later file is. A worker thread that cannot be
// started means fewer at once, down to reading the files in turn on this
// thread.
ReadOutcome ReadBatch(const char* const* names, int count, LogStream& log,
                      const OutputSettings& settings,
                      const BatchOptions& options, FileReader read,
                      BatchReport* report = nullptr);

// A file's memory that grows during its read beyond its size on disk (a
// demo inflated out of an archive) counts against the budget as it grows:
// called before each growth, on the reading thread. A file on a worker
// waits here while the growth would pass the budget and files before it
// are still to be written (they free theirs when they are); the oldest
// file goes on, so the run never waits on itself. Nothing happens for a
// file read alone.
void ChargeGrowth(std::uint64_t moreBytes);

}  // namespace scrivel
