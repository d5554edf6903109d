// The summary log: for each demo its kind, maps, length, players with their
// scores and the frags counted from obituaries, and the run's at the end.

#include <memory>

#include "game_summary.h"
#include "log_formats.h"

namespace scrivel {

namespace {

// The summaries alone: the console says why a walk stopped, standard error
// why a demo could not be read.
struct SummaryFormat final : DemoEvents, AnalysisEvents {
  LogStream* log = nullptr;

  void summary(const DemoSummary& summary) override {
    LogBytes(*log, SummaryText(summary));
  }
  void runSummary(const RunSummary& run) override {
    LogBytes(*log, RunSummaryText(run));
  }
};

}  // namespace

FormatSink MakeSummaryFormat(const Destination& to, const OutputSettings&) {
  auto format = std::make_unique<SummaryFormat>();
  format->log = &to.log;
  return MakeFormatSink(std::move(format));
}

}  // namespace scrivel
