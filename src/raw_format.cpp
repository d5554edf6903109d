// The raw log: the game's bytes as the server sent them, a separator bar
// and the title at each level start, lines ending in CR LF.

#include <memory>

#include "log_formats.h"

namespace scrivel {

namespace {

struct RawFormat {
  const Destination* to;
  DemoWarnings warnings;
};

RawFormat& Of(void* context) { return *static_cast<RawFormat*>(context); }

LogStream& LogOf(void* context) {
  return static_cast<RawFormat*>(context)->to->log;
}

// The bar that stands ahead of a level title: `leadingFeeds` line feeds,
// 0x1D, thirty-five 0x1E, 0x1F, and two line feeds.
void WriteSeparatorLine(LogStream& log, int leadingFeeds) {
  static constexpr char kBar[] =
      "\x1d\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e"
      "\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e"
      "\x1e\x1e\x1e\x1e\x1f\n\n";
  for (int i = 0; i < leadingFeeds; ++i) LogText(log, "\n");
  LogText(log, std::string_view(kBar, sizeof kBar - 1));
}

void WriteLevel(void* context, const LevelStart& level) {
  LogStream& log = LogOf(context);
  WriteSeparatorLine(log, level.style->leadingFeeds);
  LogText(log, "\x02");
  LogText(log, level.title);
  if (!(level.style->titleKeepsItsFeed && !level.title.empty() &&
        level.title.back() == '\n')) {
    LogText(log, "\n");
  }
}

// Adds a line feed unless the text already ends with one.
void WritePrints(void* context, const BlockPrints& prints) {
  LogStream& log = LogOf(context);
  LogText(log, prints.text);
  if (!prints.text.empty() && prints.text.back() != '\n') LogText(log, "\n");
}

void WriteNotice(void* context, std::string_view text) {
  LogStream& log = LogOf(context);
  LogText(log, text);
  LogText(log, "\n");
}

void WriteConsoleText(void* context, std::string_view text) {
  WriteConsole(*Of(context).to, text);
}

const EventSinkCalls kRawCalls = {
    .beginDemo =
        [](void* context, std::string_view name, const DemoKind&) {
          BeginDemoWarnings(Of(context).warnings, name);
        },
    .time = [](void*, double) {},
    .level = WriteLevel,
    .prints = WritePrints,
    .notice = WriteNotice,
    // A centre print is no console text.
    .centerPrint = [](void*, std::string_view) {},
    // The raw log has no record of a stop: the console says it.
    .stop = [](void*, std::string_view, bool) {},
    // Nor of a demo it could not read: standard error says why.
    .error =
        [](void* context, std::string_view name, std::string_view reason) {
          WriteErrorLine(*Of(context).to, name, reason);
        },
    .console = WriteConsoleText,
    .versionLineUnlessNamed = WriteConsoleText,
    // The raw log is the server's print text and level titles only.
    .map = [](void*, std::string_view) {},
    .player = [](void*, const PlayerUpdate&) {},
    .endDemo = [](void*) {},
    .frag = [](void*, const LineFacts&) {},
    .elapsed = [](void*, double) {},
    .summary = [](void*, const DemoSummary&) {},
    .runSummary = [](void*, const RunSummary&) {},
    // Standard error's alone: the raw log is the game's bytes.
    .warning =
        [](void* context, std::string_view text) {
          RawFormat& raw = Of(context);
          SayWarningOnce(*raw.to, raw.warnings, text);
        },
};

}  // namespace

FormatSink MakeRawFormat(const Destination& to,
                         const OutputSettings& settings) {
  return MakeFormatSink(
      kRawCalls,
      std::make_unique<RawFormat>(RawFormat{&to, WarningsFor(settings)}),
      false);
}

}  // namespace scrivel
