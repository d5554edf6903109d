// The log formats and the filter, as sinks of the readers' events, and the
// chain that one demo file's output is made of: destination, format, the
// filter in front of it, and the readers' DemoOutput. A new format is one
// file with its maker, and one line in the options' table of formats.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "demo_tables.h"
#include "events.h"
#include "game_summary.h"
#include "log_stream.h"
#include "obituaries.h"
#include "output.h"
#include "speakers.h"

namespace scrivel {

// A format's sink and the state it owns.
struct FormatSink {
  EventSink sink;
  std::unique_ptr<void, void (*)(void*)> state{nullptr, nullptr};
  // The format shows what the analysis finds (players, deaths, summaries):
  // the analysis sink stands in front of it.
  bool readsAnalysis = true;
};

template <typename State>
FormatSink MakeFormatSink(const EventSinkCalls& calls,
                          std::unique_ptr<State> state,
                          bool readsAnalysis = true) {
  FormatSink made;
  made.readsAnalysis = readsAnalysis;
  made.sink = {&calls, state.get()};
  made.state = std::unique_ptr<void, void (*)(void*)>(
      state.release(), [](void* p) { delete static_cast<State*>(p); });
  return made;
}

struct OutputSettings;

// What a format keeps to say a demo's warning (see EventSinkCalls::warning)
// on standard error once per demo, and only where the run has options.
struct DemoWarnings {
  bool shown = false;  // standard error carries warnings at all
  std::string demo;
  bool said = false;
};
DemoWarnings WarningsFor(const OutputSettings& settings);
void BeginDemoWarnings(DemoWarnings& warnings, std::string_view demo);
// True the first time in the demo, when the line was written.
bool SayWarningOnce(const Destination& to, DemoWarnings& warnings,
                    std::string_view text);

// The sink keeps `to` by reference: the destination outlives it.
using FormatMaker = FormatSink (*)(const Destination& to,
                                   const OutputSettings& settings);

// raw: the game's bytes as they are, lines ending in CR LF.
FormatSink MakeRawFormat(const Destination& to, const OutputSettings& settings);
// text: plain UTF-8 lines with the demo time.
FormatSink MakeTextFormat(const Destination& to,
                          const OutputSettings& settings);
// jsonl: one JSON object per event.
FormatSink MakeJsonlFormat(const Destination& to,
                           const OutputSettings& settings);
// summary: the summary of each demo and of the run, as text.
FormatSink MakeSummaryFormat(const Destination& to,
                             const OutputSettings& settings);

// Which print lines reach the log. Level starts, notices and stops always do.
struct PrintFilter {
  bool chatOnly = false;
  int minLevel = kNoPrintLevel;  // prints that carry a lower level are left out
};

inline bool FiltersNothing(const PrintFilter& filter) {
  return !filter.chatOnly && filter.minLevel == kNoPrintLevel;
}

// The filter in front of a sink: the passing lines of a block's print text
// go on one by one; every other event goes on as it is.
struct FilterSink {
  PrintFilter filter;
  EventSink next;
  // Whether the last print line passed: the death read from it goes with it.
  bool lastPassed = true;
};
EventSink SinkOf(FilterSink& filter);

// The run's summary: each file's part is added when the file's output is
// written, in the order of the names, so that a run that ends early counts
// only the files it wrote.
struct RunTotals {
  RunSummary run;
};

// What a run's options choose for every file's output.
struct OutputSettings {
  FormatMaker format = MakeRawFormat;
  PrintFilter filter{};
  bool keepGoing = false;
  std::FILE* consoleStream = stdout;
  // --player: the lines of the players who bear these names (the game's
  // bytes, or as the readable formats show them), followed by slot.
  std::vector<std::string> players;
  // --obituaries: the user's patterns, tried ahead of the game's.
  const ObituaryPatterns* userObituaries = nullptr;
  // The text format shows chat and deaths in colour.
  bool color = false;
  // Where the files' summaries are added up; none: no run summary.
  RunTotals* totals = nullptr;
  // Standard error says where the walk read on by a guess (any option).
  bool warnings = false;
  // --tables: where the files' rows are added up; none: no tables.
  DemoTables* tables = nullptr;
};

// Reads the players, the deaths and the times out of the events in front
// of a format: the player table, speakers, obituaries, the demo's summary,
// the time since the recording began, the map beside each level start.
struct AnalysisSink {
  EventSink next;
  const OutputSettings* settings = nullptr;
  // The demo being read.
  bool inDemo = false;
  bool unreadable = false;  // an error before anything of the demo was read
  bool anythingRead = false;
  GameKind game = GameKind::Quake;
  bool timesFromFirstBlock = false;  // .qwd: the client's clock
  bool joinsAcrossBlocks = false;    // .mvd: a print split over two blocks
  PlayerTable players;
  FragTable frags;
  std::vector<LevelScore> leftLevel;  // who left the level, with their frags
  int recordingSlot = -1;  // Quake II: the recording player's, for STAT_FRAGS
  DemoSummary summary;
  std::vector<bool> followed;  // --player, by slot
  // Times: the first the recording gave, the last, the seconds since the
  // recording began.
  bool timeKnown = false;
  double firstTime = 0;
  double lastTime = 0;
  double elapsed = 0;
  double shownTime = 0;  // the time the formats were given last
  // The time that waits for an event, and the formats with it.
  bool timePending = false;
  double pendingTime = 0;
  // A level start waits for the map that the model list names next.
  bool levelHeld = false;
  LevelStart heldLevel;
  std::string heldTitle;
  double heldShownTime = 0;
  double heldElapsed = 0;
  // .mvd: the end of a block's print text that has no line feed yet.
  std::string partial;
  int partialLevel = kNoPrintLevel;
  std::string joined;
  std::vector<PrintLevelMark> joinedMarks;
  // How each line read, by its bytes: pickups, deaths and the like come
  // again and again. The names are kept as offsets into the line. A change
  // of name can change the reading, so it empties the cache.
  struct LineReading {
    ObituaryReading reading;
    std::size_t killerAt = 0;
    std::size_t victimAt = 0;
  };
  std::unordered_map<std::string, LineReading> readings;
  std::string lineKey;
  std::string nameBefore;
  // The demos ended since the last TakeRunPart.
  RunSummary runPart;
};
EventSink SinkOf(AnalysisSink& analysis);

// What the chain's demos add to the run since it was last taken; the
// driver adds it to the run's totals when the file's output is written.
RunSummary TakeRunPart(AnalysisSink& analysis);
void AddToTotals(const OutputSettings& settings, const RunSummary& part);

// The run's summary, at the end of the run, into the log in the run's format.
void WriteRunSummary(LogStream& log, const OutputSettings& settings);

// One demo file's output chain, into `log` and the console (or `console`,
// where given, which keeps the console text).
struct DemoLog {
  DemoLog(LogStream& log, const OutputSettings& settings,
          std::string* console = nullptr);
  DemoLog(const DemoLog&) = delete;
  DemoLog& operator=(const DemoLog&) = delete;
  Destination destination;
  FormatSink format;
  FilterSink filter;
  AnalysisSink analysis;
  DemoOutput out;
  std::unique_ptr<TablesTap> tables;  // settings.tables: the rows' sink
};

}  // namespace scrivel
