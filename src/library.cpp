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
#include "demo_image.h"
#include "demo_inputs.h"
#include "demo_kinds.h"
#include "log_formats.h"
#include "markup.h"
#include "obituaries.h"
#include "options.h"
#include "readable_text.h"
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

// The walk of the demo being read on this thread, for the archive's calls.
struct InputWalk {
  const Request* request = nullptr;
  WalkWatch watch;
  std::uint64_t bytes = 0;
  bool walked = false;
};
thread_local InputWalk* t_walk = nullptr;

void WalkImage(const char* name, const DemoKind& kind, const DemoImage& image,
               DemoOutput& out, InputWalk& walk) {
  walk.watch = WalkWatch{};
  walk.bytes = image.length;
  walk.walked = true;
  WatchedWalk watching(out, walk.watch);
  BeginDemo(out, name, kind);
  ReadGuarded(image, out, ReadersOf(kind).read);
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

ReadOutcome WalkArchived(const char* name, const char* kindName,
                         const DemoImage& image, DemoOutput& out) {
  const DemoKind* kind = DemoKindOf(kindName);
  if (kind == nullptr || !Wanted(*t_walk->request, *kind))
    return ReadOutcome::Finished;
  WalkImage(name, *kind, image, out, *t_walk);
  return ReadOutcome::Finished;
}

void ArchiveDamaged(const char* name, const char* damage, DemoOutput& out) {
  std::string_view why(damage);
  while (!why.empty() && why.back() == '\n') why.remove_suffix(1);
  ReportUnreadable(out, name, why);
}

void ArchivedDemoEnded(const char* name, const char* damage, DemoOutput& out) {
  EndWalk(name, damage, out, *t_walk);
}

constexpr ArchiveCalls kArchiveCalls{WalkArchived, ArchiveDamaged,
                                     ArchivedDemoEnded};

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

void ReadInput(const DemoName& input, const Request& request, DemoOutput& out) {
  const char* name = input.name.c_str();
  if (!input.reason.empty()) {
    ReportUnreadable(out, name, input.reason);
    return;
  }
  InputWalk walk;
  walk.request = &request;
  t_walk = &walk;
  std::string reason;
  FileHandle file = OpenRegular(name, reason);
  if (!file) {
    ReportUnreadable(out, name, reason);
  } else if (IsCompressedDemoName(name) || IsKeptArchiveName(name)) {
    ReadArchive(name, file.get(), out, kArchiveCalls);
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
  t_walk = nullptr;
}

// One file's chain: the analysis in front of the interfaces.
struct EventChain {
  EventChain(const Request& request, DemoEvents& events,
             AnalysisEvents& analysisEvents)
      : interfaces{&events, &analysisEvents} {
    analysis.next = SinkOf(interfaces);
    analysis.settings = &request.output;
    out.sink = SinkOf(analysis);
    out.readsDeaths = true;
    out.dropping = &dropping;
  }
  EventChain(const EventChain&) = delete;
  EventChain& operator=(const EventChain&) = delete;
  EventInterfaces interfaces;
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
// TEMPORARY: the tables' own sink, behind the analysis, takes this place.

std::string Readable(std::string_view raw) {
  std::string stripped;
  std::string readable;
  AppendReadable(readable, WithoutColorCodes(raw, stripped));
  return readable;
}

struct TablesBuilder final : DemoEvents, AnalysisEvents {
  TablesBuilder(DemoTables& into, std::string_view path, bool printRows)
      : into(into), path(path), printRows(printRows) {}

  DemoRow& Current() { return into.demos.back(); }

  void StartRow(std::string_view name, std::string_view kind) {
    DemoRow row;
    row.path.assign(path);
    if (name.size() > path.size() + 1 && name.substr(0, path.size()) == path &&
        name[path.size()] == '/') {
      row.member.assign(name.substr(path.size() + 1));
    } else if (name != path) {
      row.path.assign(name);
    }
    row.kind.assign(kind);
    into.demos.push_back(std::move(row));
    names.emplace_back(name);
    levelIndex = -1;
    demoTime = elapsedSeconds = 0;
  }
  int Demo() const { return static_cast<int>(into.demos.size()) - 1; }

  void beginDemo(std::string_view name, const DemoKind& kind) override {
    StartRow(name, kind.Name());
  }
  void time(double seconds) override { demoTime = seconds; }
  void elapsed(double seconds) override { elapsedSeconds = seconds; }
  void level(const LevelStart& start) override {
    if (Current().protocol == 0) Current().protocol = start.version;
    std::string_view title = start.title;
    while (!title.empty() && title.back() == '\n') title.remove_suffix(1);
    into.levels.push_back({Demo(), ++levelIndex, demoTime, elapsedSeconds,
                           start.version, std::string(start.map),
                           Readable(title), std::string(start.title)});
  }
  void prints(const BlockPrints& prints) override {
    if (!printRows) return;
    const Speaker* speaker =
        prints.facts != nullptr ? prints.facts->speaker : nullptr;
    ForEachPrintLine(prints, [&](std::string_view raw, int printLevel) {
      std::string_view body = raw;
      if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
      PrintRow row;
      row.demo = Demo();
      row.level = levelIndex;
      row.time = demoTime;
      row.elapsed = elapsedSeconds;
      row.printLevel = printLevel;
      row.chat = IsChat(raw, printLevel);
      row.text = Readable(body);
      row.raw.assign(raw);
      if (speaker != nullptr) {
        row.speaker = Readable(speaker->name);
        row.speakerSlot = speaker->slot;
        row.team = speaker->team;
      }
      into.prints.push_back(std::move(row));
    });
  }
  void frag(const LineFacts& facts) override {
    if (!printRows || facts.obituary == nullptr) return;
    const Obituary& death = *facts.obituary;
    into.frags.push_back(
        {Demo(), levelIndex, demoTime, elapsedSeconds, Readable(death.killer),
         facts.killerSlot, Readable(death.victim), facts.victimSlot,
         Readable(death.means), death.suicide, death.teamkill});
  }
  void summary(const DemoSummary& summary) override {
    Current().length = summary.lengthSeconds;
    for (std::size_t map = 0; map < summary.maps.size(); ++map) {
      for (const LevelScore& score : summary.maps[map].scores) {
        if (!score.known) continue;
        into.scores.push_back({Demo(), static_cast<int>(map),
                               summary.maps[map].map, Readable(score.name),
                               score.frags});
      }
    }
    for (const SummaryPlayer& player : summary.players) {
      into.players.push_back({Demo(), Readable(player.name), player.name,
                              player.hasFinalFrags, player.finalFrags,
                              player.kills, player.deaths, player.suicides,
                              player.teamkills});
    }
  }
  void error(std::string_view name, std::string_view reason) override {
    if (names.empty() || names.back() != name) {
      const DemoKind* kind = DemoKindOf(name);
      StartRow(name, kind != nullptr ? kind->Name() : std::string_view());
    }
    if (Current().reason.empty()) Current().reason.assign(reason);
  }

  DemoTables& into;
  std::string_view path;
  bool printRows;
  std::vector<std::string> names;  // each row's demo, as the events name it
  int levelIndex = -1;
  double demoTime = 0;
  double elapsedSeconds = 0;
};

void FinishRows(DemoTables& tables) {
  for (DemoRow& row : tables.demos) row.readWhole = row.reason.empty();
}

// One input's rows, with `demo` counted from 0 within them. Out of memory,
// the input is one row that says so.
void ReadInputTables(const DemoName& input, const Request& request,
                     DemoTables& rows) {
  try {
    TablesBuilder builder(rows, input.name, request.printRows);
    EventChain chain(request, builder, builder);
    ReadInput(input, request, chain.out);
    EndDemo(chain.out);
  } catch (const std::bad_alloc&) {
    rows = DemoTables{};
    DemoRow row;
    row.path = input.name;
    row.reason = "Memory error";
    rows.demos.push_back(std::move(row));
  }
  FinishRows(rows);
}

template <typename Row>
void AppendRows(std::vector<Row>& to, std::vector<Row>& from, int demoBase) {
  for (Row& row : from) {
    row.demo += demoBase;
    to.push_back(std::move(row));
  }
  std::vector<Row>().swap(from);
}

void AppendTables(DemoTables& to, DemoTables& from) {
  int base = static_cast<int>(to.demos.size());
  to.demos.insert(to.demos.end(), std::make_move_iterator(from.demos.begin()),
                  std::make_move_iterator(from.demos.end()));
  std::vector<DemoRow>().swap(from.demos);
  AppendRows(to.levels, from.levels, base);
  AppendRows(to.prints, from.prints, base);
  AppendRows(to.frags, from.frags, base);
  AppendRows(to.scores, from.scores, base);
  AppendRows(to.players, from.players, base);
}

// Each input is read on some thread into rows of its own; the calling
// thread appends them in the order of the inputs once all are read.
void ReadAll(const DemoInputs& inputs, const Request& request, int jobs,
             DemoTables& out) {
  std::vector<DemoTables> rows(inputs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t index; (index = next.fetch_add(1)) < inputs.size();)
      ReadInputTables(inputs[index], request, rows[index]);
  };
  std::vector<WorkerThread> workers(
      static_cast<std::size_t>(std::max(jobs - 1, 0)));
  for (WorkerThread& worker : workers)
    if (!StartThread(worker, work)) break;
  // This thread reads too, so that no thread that could not be had leaves
  // a file unread.
  work();
  for (WorkerThread& worker : workers) worker.Join();
  for (DemoTables& input : rows) AppendTables(out, input);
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
    EndDemo(chain.out);
  }
  return true;
}

}  // namespace scrivel
