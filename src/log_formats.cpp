/*
 * Builds the chain of sinks that one output's events pass through, and keeps the warning and
 * run-summary state around it. Events enter at `out.sink`, pass the analysis and the print filter
 * where the settings call for them, and end in the format. Run parts taken from an analysis are
 * added to the shared totals, which must be complete before WriteRunSummary sends them down a
 * chain of its own.
 */
#include "log_formats.h"

#include <algorithm>
#include <cstdio>

#include "readable_text.h"

namespace scrivel {

DemoLog::DemoLog(LogStream& log, const OutputSettings& settings,
                 std::string* console)
    : destination{log, console, settings.consoleStream},
      format(settings.format(destination, settings)),
      filter{settings.filter, format.sink} {
  // Built from the far end: each stage put in front takes the current `out.sink` as its next, so
  // the filter must be settled before the analysis is linked.
  out.sink = FiltersNothing(settings.filter) ? format.sink : SinkOf(filter);
  // Chosen players need the analysis even where the format shows none of its findings.
  bool analysed = format.readsAnalysis || !settings.players.empty();
  if (analysed) {
    analysis.next = out.sink;
    analysis.settings = &settings;
    out.sink = SinkOf(analysis);
    out.readsDeaths = true;
  }
  if (settings.tables != nullptr) TapTables(*this, settings, analysed);
  out.keepGoing = settings.keepGoing;
  // A pointer, since the flag can be set in the middle of a walk.
  out.dropping = &log.dropping;
}

DemoWarnings WarningsFor(const OutputSettings& settings) {
  DemoWarnings warnings;
  warnings.shown = settings.warnings;
  return warnings;
}

void BeginDemoWarnings(DemoWarnings& warnings, std::string_view demo) {
  if (!warnings.shown) return;
  warnings.demo.assign(demo);
  warnings.said = false;
}

// True only for the first warning since BeginDemoWarnings; later ones are swallowed.
bool SayWarningOnce(const Destination& to, DemoWarnings& warnings,
                    std::string_view text) {
  if (!warnings.shown || warnings.said) return false;
  warnings.said = true;
  WriteErrorLine(to, warnings.demo, text);
  return true;
}

RunSummary TakeRunPart(AnalysisSink& analysis) {
  RunSummary part;
  // The swap leaves an empty part behind, so taking twice counts nothing twice.
  std::swap(part, analysis.runPart);
  return part;
}

void AddToTotals(const OutputSettings& settings, const RunSummary& part) {
  if (settings.totals != nullptr) AddRunToRun(settings.totals->run, part);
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
  if (settings.totals == nullptr) return;
  SayChosenNamesNotSeen(settings, settings.totals->run);
  DemoLog chain(log, settings);
  // Sorting works on a copy; the shared totals keep their order.
  RunSummary run = settings.totals->run;
  SortRunPlayers(run);
  chain.out.sink.calls->runSummary(chain.out.sink.context, run);
}

}  // namespace scrivel
