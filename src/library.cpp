#include "library.h"

#include <bitset>
#include <csignal>
#include <memory>
#include <string_view>

#include "analysis_sink.h"
#include "batch.h"
#include "demo_file.h"
#include "demo_image.h"
#include "demo_inputs.h"
#include "demo_log.h"
#include "log_formats.h"
#include "log_stream.h"
#include "obituaries.h"
#include "options.h"

namespace scrivel {

namespace {

// What one call asked for, checked once: the kinds wanted, the patterns
// loaded, and the analysis' settings that every file's chain shares.
struct Request {
  std::bitset<kDemoKindCount> kinds = std::bitset<kDemoKindCount>().set();
  ObituaryPatterns patterns;
  OutputSettings output;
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
  if (!settings.kinds.empty()) request.kinds.reset();
  for (const std::string& name : settings.kinds) {
    const DemoKind* kind = KindNamed(name);
    if (kind == nullptr) {
      error = "unknown demo kind: " + name;
      return false;
    }
    request.kinds.set(IndexOf(*kind));
  }
  if (!settings.obituaries.empty()) {
    std::vector<std::string> errors;
    bool unreadable = false;
    LoadObituaryPatterns(settings.obituaries, request.patterns, errors,
                         &unreadable);
    // A file that cannot be read names itself in its one error; a line
    // that is no pattern is left out, as the command line does.
    if (unreadable) {
      error = errors[0];
      return false;
    }
    request.output.userObituaries = &request.patterns;
  }
  request.output.tablePrintRows = settings.printRows;
  request.output.tableDigests = settings.digests;
  return true;
}

// The room every call reads its files through: demos read into memory,
// never mapped (no bus-error handler, no mapping left behind), Quake II's
// message 19 the end of its demo alone, the kinds asked for, and the checks
// (a demo not read whole says why, archives of every kind are read).
void FurnishRoom(const Request& request, DemoFileRoom& room) {
  room.checks = true;
  room.mapsFiles = false;
  room.assertionEndsRun = false;
  room.kinds = request.kinds;
}

// The names that `paths` give, folders searched as the command line
// searches them; each that cannot be read keeps its reason in the room, so
// that it is a row (or an error event) in its place. The room keeps
// pointers into `inputs`, which stay put from here on.
void FindNames(const std::vector<std::string>& paths, DemoInputs& inputs,
               std::vector<const char*>& names, DemoFileRoom& room) {
  for (const std::string& path : paths) AddDemoName(path, true, inputs);
  names.reserve(inputs.size());
  for (const DemoName& input : inputs) {
    names.push_back(input.name.c_str());
    if (!input.reason.empty())
      room.reasons.emplace(names.back(), &input.reason);
  }
}

// What one call reads: its settings checked, its room furnished, its names
// found.
struct Call {
  Request request;
  DemoFileRoom room;
  DemoInputs inputs;
  std::vector<const char*> names;
};

bool StartCall(const std::vector<std::string>& paths,
               const LibrarySettings& settings, Call& call,
               std::string& error) {
  if (!Prepare(settings, call.request, error)) return false;
  FurnishRoom(call.request, call.room);
  FindNames(paths, call.inputs, call.names, call.room);
  return true;
}

// The format of a call that wants the tables alone: it writes nothing.
struct NoLog final : DemoEvents, AnalysisEvents {};

FormatSink MakeNoLog(const Destination&, const OutputSettings&) {
  return MakeFormatSink(std::make_unique<NoLog>(), false);
}

// One file's chain for ReadEvents: the analysis in front of the caller's
// interfaces.
struct EventChain {
  EventChain(const Request& request, DemoEvents& events,
             AnalysisEvents& analysisEvents) {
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

}  // namespace

bool ReadTables(const std::vector<std::string>& paths,
                const LibrarySettings& settings, DemoTables& out,
                std::string& error) {
  Call call;
  if (!StartCall(paths, settings, call, error)) return false;
  call.request.output.format = MakeNoLog;
  call.request.output.tables = &out;
  LogStream log;
  std::string nothing;
  AttachMemoryLog(log, &nothing);
  BatchOptions batch;
  batch.jobs =
      settings.jobs != 0 ? settings.jobs : static_cast<int>(UsableCores());
  batch.quiet = true;
  batch.toStreams = false;
  ReadBatch(call.names.data(), static_cast<int>(call.names.size()), log,
            call.request.output, batch, ReaderInRoom(call.room));
  return true;
}

bool ReadTablesOfBytes(std::span<const std::uint8_t> bytes,
                       const std::string& name, const LibrarySettings& settings,
                       DemoTables& out, std::string& error) {
  Call call;
  if (!StartCall({}, settings, call, error)) return false;
  const DemoKind* kind = DemoKindOf(name.c_str());
  if (kind != nullptr && !call.room.kinds[IndexOf(*kind)]) return true;
  call.request.output.format = MakeNoLog;
  call.request.output.tables = &out;
  LogStream log;
  std::string nothing;
  AttachMemoryLog(log, &nothing);
  std::string console;
  std::string errors;
  DemoLog chain(log, call.request.output, &console);
  chain.destination.errors = &errors;
  BeginTablesFile(chain, name);
  if (kind == nullptr) {
    ReportUnreadable(chain.out, name, "unknown demo kind");
  } else {
    // The reader's own copy: the caller's bytes may go once the call
    // returns.
    std::optional<DemoImage> image = CopyIntoImage(bytes);
    if (!image) {
      ReportUnreadable(chain.out, name, "Memory error");
    } else {
      ReadDemoBytes(*image, *kind, name.c_str(), chain.out, call.room,
                    WalkSettings{});
    }
  }
  EndDemo(chain.out);
  AddToTables(call.request.output, TakeTables(chain));
  return true;
}

bool ReadEvents(const std::string& path, const LibrarySettings& settings,
                DemoEvents& events, AnalysisEvents& analysis,
                std::string& error) {
  Call call;
  if (!StartCall({path}, settings, call, error)) return false;
  EventChain chain(call.request, events, analysis);
  for (const char* name : call.names) {
    ReadDemoFile(name, chain.out, call.room, WalkSettings{});
    // Every demo begun is ended, as the batch ends each file's.
    EndDemo(chain.out);
  }
  return true;
}

}  // namespace scrivel
