/*
 * Wires up the sinks that one demo file's events pass through, and adds what each file leaves
 * behind to the run's tables and totals. Readers write to out, whose events go to the front, or to
 * the analysis first where something needs it; the tables sink joins the chain through a tee. The
 * parts hold pointers to one another, so a DemoLog has to stay where it was built.
 */
#include "demo_log.h"

#include <algorithm>
#include <cstdio>

#include "readable_text.h"

namespace scrivel {

DemoLog::DemoLog(LogStream& log, const OutputSettings& settings,
                 std::string* console)
    : destination{log, console, settings.consoleStream},
      format(settings.format(destination, settings)) {
  front.to = &destination;
  front.filter = settings.filter;
  front.format = format.targets;
  front.warningsShown = settings.warnings;
  out.events = &front;
  bool analysed = format.readsAnalysis || !settings.players.empty();
  if (analysed) {
    analysis.next = {&front, &front};
    analysis.settings = &settings;
    out.events = &analysis;
    out.readsDeaths = true;
  }
  out.keepGoing = settings.keepGoing;
  out.dropping = &log.dropping;
  // Comes last because it copies out.dropping and rewires the out.events and analysis.next set
  // above.
  if (settings.tables != nullptr) TapTables(*this, settings, analysed);
}

void TapTables(DemoLog& demo, const OutputSettings& settings, bool analysed) {
  demo.tables = std::make_unique<TablesTap>();
  TablesTap& tap = *demo.tables;
  tap.sink.dropping = demo.out.dropping;
  tap.sink.printRows = settings.tablePrintRows;
  tap.sink.digests = settings.tableDigests;
  EventTargets tables{&tap.sink, &tap.sink};
  if (analysed) {
    // The analysis's former target becomes one side of the tee, so the front still gets what it
    // got before and the tables get the same beside it.
    tap.tee.first = demo.analysis.next;
    tap.tee.second = tables;
    demo.analysis.next = {&tap.tee, &tap.tee};
    return;
  }
  demo.analysis.next = tables;
  demo.analysis.settings = &settings;
  // Here the tee stands before the analysis, so neither side is given a target for analysis
  // events; the tables get theirs from analysis.next.
  tap.tee.first = {demo.out.events, nullptr};
  tap.tee.second = {&demo.analysis, nullptr};
  demo.out.events = &tap.tee;
  demo.out.readsDeaths = true;
}

void BeginTablesFile(DemoLog& demo, std::string_view file) {
  if (demo.tables != nullptr) BeginTablesFile(demo.tables->sink, file);
}

DemoTables TakeTables(DemoLog& demo) {
  if (demo.tables == nullptr) return {};
  return TakeTables(demo.tables->sink);
}

void AddToTables(const OutputSettings& settings, DemoTables&& part) {
  if (settings.tables == nullptr) return;
  AppendTables(*settings.tables, std::move(part));
  if (settings.tablesAdded != nullptr)
    settings.tablesAdded(settings.tablesContext, *settings.tables);
}

void AddToTotals(const OutputSettings& settings, const RunSummary& part) {
  if (settings.runSummary != nullptr) AddRunToRun(*settings.runSummary, part);
}

namespace {

// A --player name that no player of the run bore would leave an empty log
// without a word; standard error says so, after the console's text.
void SayChosenNamesNotSeen(const OutputSettings& settings,
                           const RunSummary& run) {
  for (const std::string& chosen : settings.players) {
    if (std::find(run.chosenNamesSeen.begin(), run.chosenNamesSeen.end(),
                  chosen) != run.chosenNamesSeen.end()) {
      continue;
    }
    std::string shown;
    AppendTextName(shown, chosen);
    std::fflush(settings.consoleStream);
    std::fprintf(stderr,
                 "scrivel: --player %s: no player of the run has that name\n",
                 shown.c_str());
  }
}

}  // namespace

void WriteRunSummary(LogStream& log, const OutputSettings& settings) {
  if (settings.runSummary == nullptr) return;
  SayChosenNamesNotSeen(settings, *settings.runSummary);
  DemoLog chain(log, settings);
  // A copy is sorted, so the run's own totals keep the order they were added in.
  RunSummary run = *settings.runSummary;
  SortRunPlayers(run);
  chain.front.runSummary(run);
}

}  // namespace scrivel
