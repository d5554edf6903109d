#include "walk_watch.h"

namespace scrivel {

namespace {

constexpr const char* kEmptyFile = "empty file";
constexpr const char* kNothingRead =
    "nothing in it could be read: not a demo, or cut short";
constexpr const char* kWentOn = ", rest of block skipped";

WalkWatch& Of(void* context) { return *static_cast<WalkWatch*>(context); }
const EventSink& Next(void* context) { return Of(context).next; }

void NoteConsole(WalkWatch& watch, std::string_view text) {
  if (!text.empty()) watch.consoleLineOpen = text.back() != '\n';
}

const EventSinkCalls kWatchCalls = {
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
          Of(c).anythingRead = true;
          Next(c).calls->level(Next(c).context, level);
        },
    .prints =
        [](void* c, const BlockPrints& prints) {
          Of(c).anythingRead = true;
          Next(c).calls->prints(Next(c).context, prints);
        },
    .notice =
        [](void* c, std::string_view text) {
          Of(c).anythingRead = true;
          Next(c).calls->notice(Next(c).context, text);
        },
    .centerPrint =
        [](void* c, std::string_view text) {
          Of(c).anythingRead = true;
          Next(c).calls->centerPrint(Next(c).context, text);
        },
    .stop =
        [](void* c, std::string_view message, bool wentOn) {
          WalkWatch& watch = Of(c);
          watch.anythingRead = true;
          if (watch.stops++ == 0) {
            watch.firstStop.assign(message);
            if (wentOn) watch.firstStop += kWentOn;
          }
          Next(c).calls->stop(Next(c).context, message, wentOn);
        },
    .error =
        [](void* c, std::string_view name, std::string_view reason) {
          Next(c).calls->error(Next(c).context, name, reason);
        },
    .console =
        [](void* c, std::string_view text) {
          NoteConsole(Of(c), text);
          Next(c).calls->console(Next(c).context, text);
        },
    .versionLineUnlessNamed =
        [](void* c, std::string_view text) {
          NoteConsole(Of(c), text);
          Next(c).calls->versionLineUnlessNamed(Next(c).context, text);
        },
    .map =
        [](void* c, std::string_view model) {
          Next(c).calls->map(Next(c).context, model);
        },
    .player =
        [](void* c, const PlayerUpdate& update) {
          Of(c).anythingRead = true;
          Next(c).calls->player(Next(c).context, update);
        },
    .endDemo = [](void* c) { Next(c).calls->endDemo(Next(c).context); },
    .frag =
        [](void* c, const LineFacts& facts) {
          Next(c).calls->frag(Next(c).context, facts);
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
    .demoBytes =
        [](void* c, std::span<const std::uint8_t> bytes) {
          SendDemoBytes(Next(c), bytes);
        },
};

}  // namespace

EventSink SinkOf(WalkWatch& watch) { return {&kWatchCalls, &watch}; }

WatchedWalk::WatchedWalk(DemoOutput& out, WalkWatch& watch)
    : out(out), before(out.sink) {
  watch.next = out.sink;
  out.sink = SinkOf(watch);
}

WatchedWalk::~WatchedWalk() { out.sink = before; }

std::string WhyNotReadWhole(const WalkWatch& watch, std::uint64_t demoBytes) {
  if (demoBytes == 0) return kEmptyFile;
  if (watch.stops == 0) return watch.anythingRead ? "" : kNothingRead;
  std::string why = watch.firstStop;
  // With keep-going the walk went past each stop: the line counts them all.
  if (watch.stops > 1)
    why += " (" + std::to_string(watch.stops) + " stops in all)";
  return why;
}

}  // namespace scrivel
