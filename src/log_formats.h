// The log formats, as sinks of the readers' events and the analysis', the
// front that stands in front of every format, and what a run's options
// choose for every file's output. A new format is one file with its maker,
// and one line in the options' table of formats.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "events.h"
#include "log_stream.h"

namespace scrivel {

struct DemoTables;
struct ObituaryPatterns;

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
  // Called with them after each file's rows are added, on the thread that
  // writes the log: the command line writes the rows out and empties them.
  void (*tablesAdded)(void* context, DemoTables& tables) = nullptr;
  void* tablesContext = nullptr;
  // The tables sink's choices (TablesSink::printRows, ::digests).
  bool tablePrintRows = true;
  bool tableDigests = true;
};

}  // namespace scrivel
