// The summary log: for each demo its kind, maps, length, players with their
// scores and the frags counted from obituaries, and the run's at the end.

#include <memory>

#include "log_formats.h"

namespace scrivel {

namespace {

struct SummaryFormat {
  const Destination* to = nullptr;
  DemoWarnings warnings;
};

SummaryFormat& Of(void* context) {
  return *static_cast<SummaryFormat*>(context);
}

void WriteConsoleText(void* context, std::string_view text) {
  WriteConsole(*Of(context).to, text);
}

const EventSinkCalls kSummaryCalls = {
    .beginDemo =
        [](void* context, std::string_view name, const DemoKind&) {
          BeginDemoWarnings(Of(context).warnings, name);
        },
    .time = [](void*, double) {},
    .level = [](void*, const LevelStart&) {},
    .prints = [](void*, const BlockPrints&) {},
    .notice = [](void*, std::string_view) {},
    .centerPrint = [](void*, std::string_view) {},
    // The console says why a walk stopped, standard error why a demo could
    // not be read.
    .stop = [](void*, std::string_view, bool) {},
    .error =
        [](void* context, std::string_view name, std::string_view reason) {
          WriteErrorLine(*Of(context).to, name, reason);
        },
    .console = WriteConsoleText,
    .versionLineUnlessNamed = WriteConsoleText,
    .map = [](void*, std::string_view) {},
    .player = [](void*, const PlayerUpdate&) {},
    .endDemo = [](void*) {},
    .frag = [](void*, const LineFacts&) {},
    .elapsed = [](void*, double) {},
    .summary =
        [](void* context, const DemoSummary& summary) {
          LogBytes(Of(context).to->log, SummaryText(summary));
        },
    .runSummary =
        [](void* context, const RunSummary& run) {
          LogBytes(Of(context).to->log, RunSummaryText(run));
        },
    .warning =
        [](void* context, std::string_view text) {
          SummaryFormat& format = Of(context);
          SayWarningOnce(*format.to, format.warnings, text);
        },
};

}  // namespace

FormatSink MakeSummaryFormat(const Destination& to,
                             const OutputSettings& settings) {
  auto state = std::make_unique<SummaryFormat>();
  state->to = &to;
  state->warnings = WarningsFor(settings);
  return MakeFormatSink(kSummaryCalls, std::move(state));
}

}  // namespace scrivel
