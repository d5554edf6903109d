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
  if (settings.tables != nullptr) TapTables(*this, settings, analysed);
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
  RunSummary run = *settings.runSummary;
  SortRunPlayers(run);
  chain.front.runSummary(run);
}

}  // namespace scrivel
