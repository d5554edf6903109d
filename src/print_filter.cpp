// --chat-only and --min-level: a sink in front of the format.

#include "log_formats.h"
#include "readable_text.h"

namespace scrivel {

namespace {

// Both tests must hold: under chatOnly a line that is not chat fails whatever its level, and a
// chat line must still meet minLevel. A line at kNoPrintLevel passes the level test at any
// minimum.
bool Passes(const PrintFilter& filter, bool chat, int level) {
  if (filter.chatOnly && !chat) return false;
  return level == kNoPrintLevel || level >= filter.minLevel;
}

// The context is the FilterSink address that SinkOf stored, so the cast holds only for sinks built
// with this table.
FilterSink& Of(void* context) { return *static_cast<FilterSink*>(context); }
const EventSink& Next(void* context) { return Of(context).next; }

// Calls other than prints and frag go on unchanged. They pass the next sink's own context, since c
// points to the filter.
const EventSinkCalls kFilterCalls = {
    .beginDemo =
        [](void* c, std::string_view name, const DemoKind& kind) {
          Next(c).calls->beginDemo(Next(c).context, name, kind);
        },
    .time =
        [](void* c, double seconds) {
          Next(c).calls->time(Next(c).context, seconds);
        },
    .level =
        [](void* c, const LevelStart& level) {
          Next(c).calls->level(Next(c).context, level);
        },
    .prints =
        [](void* c, const BlockPrints& prints) {
          FilterSink& filter = Of(c);
          ForEachPrintLine(prints, [&](std::string_view line, int level) {
            // The verdict outlives this call because frag reads it later. After a block of several
            // lines it is the last line's, even if earlier ones passed.
            filter.lastPassed =
                Passes(filter.filter, IsChat(line, level), level);
            if (!filter.lastPassed) return;
            // A passing line goes on as a block of its own, so one incoming block may give several
            // calls or none.
            filter.next.calls->prints(
                filter.next.context,
                BlockPrints{line, level, {}, prints.facts});
          });
        },
    .notice =
        [](void* c, std::string_view text) {
          Next(c).calls->notice(Next(c).context, text);
        },
    .centerPrint =
        [](void* c, std::string_view text) {
          Next(c).calls->centerPrint(Next(c).context, text);
        },
    .stop =
        [](void* c, std::string_view message, bool wentOn) {
          Next(c).calls->stop(Next(c).context, message, wentOn);
        },
    .error =
        [](void* c, std::string_view name, std::string_view reason) {
          Next(c).calls->error(Next(c).context, name, reason);
        },
    .console =
        [](void* c, std::string_view text) {
          Next(c).calls->console(Next(c).context, text);
        },
    .versionLineUnlessNamed =
        [](void* c, std::string_view text) {
          Next(c).calls->versionLineUnlessNamed(Next(c).context, text);
        },
    .map =
        [](void* c, std::string_view model) {
          Next(c).calls->map(Next(c).context, model);
        },
    .player =
        [](void* c, const PlayerUpdate& update) {
          Next(c).calls->player(Next(c).context, update);
        },
    .endDemo = [](void* c) { Next(c).calls->endDemo(Next(c).context); },
    .frag =
        [](void* c, const LineFacts& facts) {
          // Facts about a line that was held back are dropped with it. This needs frag to arrive
          // before the next prints call replaces the verdict.
          if (Of(c).lastPassed) Next(c).calls->frag(Next(c).context, facts);
        },
    .elapsed =
        [](void* c, double seconds) {
          Next(c).calls->elapsed(Next(c).context, seconds);
        },
    .summary =
        [](void* c, const DemoSummary& summary) {
          Next(c).calls->summary(Next(c).context, summary);
        },
    .runSummary =
        [](void* c, const RunSummary& run) {
          Next(c).calls->runSummary(Next(c).context, run);
        },
    .warning =
        [](void* c, std::string_view text) {
          Next(c).calls->warning(Next(c).context, text);
        },
};

}  // namespace

// The sink keeps a bare pointer, so the filter must outlive it and stay at the same address.
EventSink SinkOf(FilterSink& filter) { return {&kFilterCalls, &filter}; }

}  // namespace scrivel
