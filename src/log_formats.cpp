#include "log_formats.h"

#include <algorithm>

namespace scrivel {

DemoLog::DemoLog(LogStream& log, const OutputSettings& settings,
                 std::string* console)
    : destination{log, console, settings.consoleStream},
      format(settings.format(destination, settings)),
      filter{settings.filter, format.sink} {
  out.sink = FiltersNothing(settings.filter) ? format.sink : SinkOf(filter);
  if (format.readsAnalysis || !settings.players.empty()) {
    analysis.next = out.sink;
    analysis.settings = &settings;
    out.sink = SinkOf(analysis);
    out.readsDeaths = true;
  }
  out.keepGoing = settings.keepGoing;
  out.dropping = &log.dropping;
}

RunSummary TakeRunPart(AnalysisSink& analysis) {
  RunSummary part;
  std::swap(part, analysis.runPart);
  return part;
}

void AddToTotals(const OutputSettings& settings, const RunSummary& part) {
  if (settings.totals != nullptr) AddRunToRun(settings.totals->run, part);
}

void WriteRunSummary(LogStream& log, const OutputSettings& settings) {
  if (settings.totals == nullptr) return;
  DemoLog chain(log, settings);
  RunSummary run = settings.totals->run;
  // The files were added in the order their walks ended: by name, so that
  // every run over the same files says the same.
  std::sort(run.players.begin(), run.players.end(),
            [](const SummaryPlayer& a, const SummaryPlayer& b) {
              return a.name < b.name;
            });
  chain.out.sink.calls->runSummary(chain.out.sink.context, run);
}

}  // namespace scrivel
