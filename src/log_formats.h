// The log formats, the front and the analysis, as sinks of the readers'
// events, and the chain that one demo file's output is made of: destination,
// format, the front in front of it, the analysis, and the readers'
// DemoOutput. A new format is one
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

// A format: the state it owns, which takes the readers' events and the
// analysis' (a format implements both interfaces).
struct FormatSink {
  std::unique_ptr<DemoEvents> owned;
  EventTargets targets;
  // The format shows what the analysis finds (players, deaths, summaries):
  // the analysis sink stands in front of it.
  bool readsAnalysis = true;
};

template <typename Format>
FormatSink MakeFormatSink(std::unique_ptr<Format> format,
                          bool readsAnalysis = true) {
  FormatSink made;
  made.readsAnalysis = readsAnalysis;
  made.targets = {format.get(), format.get()};
  made.owned = std::move(format);
  return made;
}

struct OutputSettings;

// The sink keeps `to` by reference: the destination outlives it. The
// console's text and standard error's lines are not the format's: the
// front in front of it writes them.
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

// What stands right in front of every format: the one place that writes the
// console's text and standard error's lines (a demo that could not be read,
// a demo's warning once), whatever the format. The print filter is applied
// here too: the passing lines of a block's print text go on one by one, and
// the death read from a line only with it. Every other event goes on to the
// format as it is; so does an error, and the warning that was said.
struct FormatFront final : DemoEvents, AnalysisEvents {
  const Destination* to = nullptr;
  PrintFilter filter;
  EventTargets format;
  // Whether the last print line passed: the death read from it goes with it.
  bool lastPassed = true;
  // Standard error says a demo's warning once per demo, and only where the
  // run has options (see DemoEvents::warning).
  bool warningsShown = false;
  std::string warningDemo;
  bool warningSaid = false;

  void beginDemo(std::string_view name, const DemoKind& kind) override;
  void time(double seconds) override { format.events->time(seconds); }
  void level(const LevelStart& level) override { format.events->level(level); }
  void prints(const BlockPrints& prints) override;
  void notice(NoticeKind kind, std::string_view text) override {
    format.events->notice(kind, text);
  }
  void centerPrint(std::string_view text) override {
    format.events->centerPrint(text);
  }
  void stop(std::string_view message, bool wentOn) override {
    format.events->stop(message, wentOn);
  }
  void error(std::string_view name, std::string_view reason) override;
  void console(std::string_view text) override;
  void versionLineUnlessNamed(std::string_view text) override;
  void map(std::string_view model) override { format.events->map(model); }
  void player(const PlayerUpdate& update) override {
    format.events->player(update);
  }
  void warning(std::string_view text) override;
  void endDemo() override { format.events->endDemo(); }
  void frag(const LineFacts& facts) override {
    if (lastPassed) format.analysis->frag(facts);
  }
  void elapsed(double seconds) override { format.analysis->elapsed(seconds); }
  void summary(const DemoSummary& summary) override {
    format.analysis->summary(summary);
  }
  void runSummary(const RunSummary& run) override {
    format.analysis->runSummary(run);
  }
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
  // The run's summary, where the files' summaries are added up (none: no
  // run summary): each file's part is added when the file's output is
  // written, in the order of the names, so that a run that ends early
  // counts only the files it wrote.
  RunSummary* runSummary = nullptr;
  // Standard error says where the walk read on by a guess (any option).
  bool warnings = false;
  // --tables: where the files' rows are added up; none: no tables.
  DemoTables* tables = nullptr;
  // The tables sink's choices (TablesSink::printRows, ::digests).
  bool tablePrintRows = true;
  bool tableDigests = true;
};

// Reads the players, the deaths and the times out of the events in front
// of a format: the player table, speakers, obituaries, the demo's summary,
// the time since the recording began, the map beside each level start.
struct AnalysisSink final : DemoEvents {
  EventTargets next;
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

  void beginDemo(std::string_view name, const DemoKind& kind) override;
  void time(double seconds) override;
  void level(const LevelStart& level) override;
  void prints(const BlockPrints& prints) override;
  void notice(NoticeKind kind, std::string_view text) override;
  void centerPrint(std::string_view text) override;
  void stop(std::string_view message, bool wentOn) override;
  void error(std::string_view name, std::string_view reason) override;
  void console(std::string_view text) override;
  void versionLineUnlessNamed(std::string_view text) override;
  void map(std::string_view model) override;
  void player(const PlayerUpdate& update) override;
  void warning(std::string_view text) override;
  void endDemo() override;
  // Only the tables behind it take them.
  void demoBytes(std::span<const std::uint8_t> bytes) override {
    next.events->demoBytes(bytes);
  }
};

// What the chain's demos add to the run since it was last taken; the
// driver adds it to the run's totals when the file's output is written.
RunSummary TakeRunPart(AnalysisSink& analysis);
void AddToTotals(const OutputSettings& settings, const RunSummary& part);

// The run's summary, at the end of the run, into the log in the run's format.
void WriteRunSummary(LogStream& log, const OutputSettings& settings);

// One demo file's output chain, into `log` and the console (or `console`,
// where given, which keeps the console text): the readers' DemoOutput, the
// analysis where the format or --player needs it, the front, the format.
struct DemoLog {
  DemoLog(LogStream& log, const OutputSettings& settings,
          std::string* console = nullptr);
  DemoLog(const DemoLog&) = delete;
  DemoLog& operator=(const DemoLog&) = delete;
  Destination destination;
  FormatSink format;
  FormatFront front;
  AnalysisSink analysis;
  DemoOutput out;
  std::unique_ptr<TablesTap> tables;  // settings.tables: the rows' sink
};

}  // namespace scrivel
