#include "library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "archive_input.h"
#include "block_walk.h"
#include "demo_file.h"
#include "demo_image.h"
#include "demo_inputs.h"
#include "demo_kinds.h"
#include "demo_log.h"
#include "obituaries.h"
#include "options.h"
#include "walk_watch.h"
#include "worker_thread.h"

namespace scrivel {

namespace {

// What one call asked for, checked once: the kinds wanted, the patterns
// loaded, and the analysis' settings that every file's chain shares.
struct Request {
  bool allKinds = true;
  bool wanted[kDemoKindCount] = {};
  ObituaryPatterns patterns;
  OutputSettings output;
  bool printRows = true;
  bool digests = true;
};

const DemoKind* KindNamed(std::string_view name) {
  for (const DemoKind& kind : kDemoKinds)
    if (kind.Name() == name) return &kind;
  return nullptr;
}

bool Prepare(const LibrarySettings& settings, Request& request,
             std::string& error) {
  if (settings.jobs < 0) {
    error = "jobs must be 0 (every core) or more";
    return false;
  }
  for (const std::string& name : settings.kinds) {
    const DemoKind* kind = KindNamed(name);
    if (kind == nullptr) {
      error = "unknown demo kind: " + name;
      return false;
    }
    request.allKinds = false;
    request.wanted[IndexOf(*kind)] = true;
  }
  if (!settings.obituaries.empty()) {
    std::vector<std::string> errors;
    bool clean =
        LoadObituaryPatterns(settings.obituaries, request.patterns, errors);
    // A file that cannot be read at all names itself in its one error; a
    // line that is no pattern is left out, as the command line does.
    if (!clean && request.patterns.patterns.empty() && errors.size() == 1 &&
        errors[0].rfind("line ", 0) != 0) {
      error = errors[0];
      return false;
    }
    request.output.userObituaries = &request.patterns;
  }
  request.printRows = settings.printRows;
  request.digests = settings.digests;
  return true;
}

bool Wanted(const Request& request, const DemoKind& kind) {
  return request.allKinds || request.wanted[IndexOf(kind)];
}

// A name the search found that cannot be read keeps its row, unless its
// kind is one the call left out.
bool WantedName(const Request& request, const DemoName& input) {
  if (request.allKinds) return true;
  const DemoKind* kind = DemoKindOf(input.name);
  return kind == nullptr || Wanted(request, *kind);
}

// --- The reading of one input. ---
// TEMPORARY: the command line's reader of one file lives in scrivel.cpp;
// once it is one entry point of its own, this section goes and the calls
// below use that. It differs from it on purpose in one way: a demo is read
// into memory, never mapped, so that no bus-error handler is installed in
// a process that is not ours.

// The walk of the demo being read, for the archive's calls.
struct InputWalk {
  const Request* request = nullptr;
  WalkWatch watch;
  std::uint64_t bytes = 0;
  bool walked = false;
};

InputWalk& WalkOf(void* context) { return *static_cast<InputWalk*>(context); }

void WalkImage(const char* name, const DemoKind& kind, const DemoImage& image,
               DemoOutput& out, InputWalk& walk) {
  walk.watch = WalkWatch{};
  walk.bytes = image.length;
  walk.walked = true;
  WatchedWalk watching(out, walk.watch);
  BeginDemo(out, name, kind);
  if (walk.request->digests)
    ReportDemoBytes(out, {image.bytes.get(), image.length});
  // Quake II's message 19 ends the command line's run; here it ends its
  // demo alone, which is then one not read whole, for the stop's words.
  if (ReadGuarded(image, out, ReadersOf(kind).read) ==
      ReadOutcome::AssertionFailed) {
    ReportFileStop(out, kRunEndingAssertion);
  }
}

void EndWalk(const char* name, const char* damage, DemoOutput& out,
             InputWalk& walk) {
  if (!walk.walked) return;
  walk.walked = false;
  std::string why =
      damage != nullptr ? damage : WhyNotReadWhole(walk.watch, walk.bytes);
  while (!why.empty() && why.back() == '\n') why.pop_back();
  // As on the command line, a demo of an archive that was read whole ends
  // where the next one begins: its last time is not sent.
  if (why.empty()) return;
  EndDemo(out);
  ReportUnreadable(out, name, why);
}

ReadOutcome WalkArchived(void* context, const char* name, const char* kindName,
                         const DemoImage& image, DemoOutput& out) {
  const DemoKind* kind = DemoKindOf(kindName);
  InputWalk& walk = WalkOf(context);
  if (kind == nullptr || !Wanted(*walk.request, *kind))
    return ReadOutcome::Finished;
  WalkImage(name, *kind, image, out, walk);
  return ReadOutcome::Finished;
}

void ArchiveDamaged(void*, const char* name, const char* damage,
                    DemoOutput& out) {
  std::string_view why(damage);
  while (!why.empty() && why.back() == '\n') why.remove_suffix(1);
  ReportUnreadable(out, name, why);
}

void ArchivedDemoEnded(void* context, const char* name, const char* damage,
                       DemoOutput& out) {
  EndWalk(name, damage, out, WalkOf(context));
}

// Only a regular file is read; the open does not wait for a pipe's writer.
FileHandle OpenRegular(const char* name, std::string& reason) {
  int descriptor = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  struct stat info;
  FileHandle file;
  reason = "not a regular file";
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
    file.reset(fdopen(descriptor, "rb"));
    if (!file) reason = std::strerror(errno);
  }
  if (!file) close(descriptor);
  return file;
}

// The whole file in heap memory of its own.
std::optional<DemoImage> ReadWholeFile(std::FILE* file, std::string& reason) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > LargestDemoBytes()) {
    reason = "Memory error";
    return std::nullopt;
  }
  DemoImage image;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(size != 0 ? size : 1));
  if (bytes == nullptr) {
    reason = "Memory error";
    return std::nullopt;
  }
  image.bytes = std::unique_ptr<std::uint8_t[], ImageRelease>(bytes, {});
  image.length = std::fread(bytes, 1, size, file);
  if (image.length != size && std::ferror(file)) {
    reason = "File error";
    return std::nullopt;
  }
  return image;
}

// Every demo it begins is ended, as the command line's batch ends it.
void ReadInput(const DemoName& input, const Request& request, DemoOutput& out) {
  const char* name = input.name.c_str();
  if (!input.reason.empty()) {
    ReportUnreadable(out, name, input.reason);
    return;
  }
  InputWalk walk;
  walk.request = &request;
  std::string reason;
  FileHandle file = OpenRegular(name, reason);
  if (!file) {
    ReportUnreadable(out, name, reason);
  } else if (IsCompressedDemoName(name) || IsKeptArchiveName(name)) {
    ArchiveCalls calls{WalkArchived, ArchiveDamaged, ArchivedDemoEnded, &walk};
    ReadArchive(name, file.get(), out, calls);
    EndDemo(out);
  } else if (const DemoKind* kind = DemoKindOf(name); kind == nullptr) {
    ReportUnreadable(out, name, "unknown demo kind");
  } else if (Wanted(request, *kind)) {
    std::optional<DemoImage> image = ReadWholeFile(file.get(), reason);
    if (!image) {
      ReportUnreadable(out, name, reason);
    } else {
      WalkImage(name, *kind, *image, out, walk);
      EndWalk(name, nullptr, out, walk);
      EndDemo(out);
    }
  }
}

// One file's chain: the analysis in front of the interfaces.
struct EventChain {
  EventChain(const Request& request, DemoEvents& events,
             AnalysisEvents& analysisEvents)
  {
    analysis.next = {&events, &analysisEvents};
    analysis.settings = &request.output;
    out.events = &analysis;
    out.readsDeaths = true;
    out.dropping = &dropping;
  }
  EventChain(const EventChain&) = delete;
  EventChain& operator=(const EventChain&) = delete;
  AnalysisSink analysis;
  DemoOutput out;
  volatile std::sig_atomic_t dropping = 0;
};

DemoInputs InputsOf(const std::vector<std::string>& paths,
                    const Request& request) {
  DemoInputs found;
  for (const std::string& path : paths) AddDemoName(path, true, found);
  DemoInputs inputs;
  inputs.reserve(found.size());
  for (DemoName& input : found)
    if (WantedName(request, input)) inputs.push_back(std::move(input));
  return inputs;
}

// --- The tables of one input. ---

// The tables sink without the print and death rows: an archive's metadata.
struct MetadataOnly final : DemoEvents, AnalysisEvents {
  explicit MetadataOnly(TablesSink& tables) : tables(tables) {}
  void beginDemo(std::string_view name, const DemoKind& kind) override {
    tables.beginDemo(name, kind);
  }
  void time(double seconds) override { tables.time(seconds); }
  void level(const LevelStart& level) override { tables.level(level); }
  void error(std::string_view name, std::string_view reason) override {
    tables.error(name, reason);
  }
  void demoBytes(std::span<const std::uint8_t> bytes) override {
    tables.demoBytes(bytes);
  }
  void elapsed(double seconds) override { tables.elapsed(seconds); }
  void summary(const DemoSummary& summary) override { tables.summary(summary); }
  TablesSink& tables;
};

// One input's rows, with `demo` counted from 0 within them. Out of memory,
// the input is one row that says so.
DemoTables ReadInputTables(const DemoName& input, const Request& request) {
  try {
    TablesSink tables;
    BeginTablesFile(tables, input.name);
    MetadataOnly metadata(tables);
    DemoEvents& events =
        request.printRows ? static_cast<DemoEvents&>(tables) : metadata;
    AnalysisEvents& analysis =
        request.printRows ? static_cast<AnalysisEvents&>(tables) : metadata;
    EventChain chain(request, events, analysis);
    ReadInput(input, request, chain.out);
    return TakeTables(tables);
  } catch (const std::bad_alloc&) {
    DemoTables rows;
    DemoRow row;
    row.path = input.name;
    row.reason = "Memory error";
    rows.demos.push_back(std::move(row));
    return rows;
  }
}

// Each input is read on some thread into rows of its own; the calling
// thread appends them in the order of the inputs once all are read.
void ReadAll(const DemoInputs& inputs, const Request& request, int jobs,
             DemoTables& out) {
  std::vector<DemoTables> rows(inputs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t index; (index = next.fetch_add(1)) < inputs.size();)
      rows[index] = ReadInputTables(inputs[index], request);
  };
  std::vector<WorkerThread> workers(
      static_cast<std::size_t>(std::max(jobs - 1, 0)));
  for (WorkerThread& worker : workers)
    if (!StartThread(worker, work)) break;
  // This thread reads too, so that no thread that could not be had leaves
  // a file unread.
  work();
  for (WorkerThread& worker : workers) worker.Join();
  for (DemoTables& input : rows) AppendTables(out, std::move(input));
}

}  // namespace

bool ReadTables(const std::vector<std::string>& paths,
                const LibrarySettings& settings, DemoTables& out,
                std::string& error) {
  Request request;
  if (!Prepare(settings, request, error)) return false;
  DemoInputs inputs = InputsOf(paths, request);
  int jobs =
      settings.jobs != 0 ? settings.jobs : static_cast<int>(UsableCores());
  jobs = std::min<int>(jobs, static_cast<int>(inputs.size()));
  ReadAll(inputs, request, std::max(jobs, 1), out);
  return true;
}

bool ReadEvents(const std::string& path, const LibrarySettings& settings,
                DemoEvents& events, AnalysisEvents& analysis,
                std::string& error) {
  Request request;
  if (!Prepare(settings, request, error)) return false;
  EventChain chain(request, events, analysis);
  for (const DemoName& input : InputsOf({path}, request)) {
    ReadInput(input, request, chain.out);
  }
  return true;
}

}  // namespace scrivel
