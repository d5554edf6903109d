// What the walk of one demo came to, as its events show it: whether a level
// started, where the walk gave up, and whether the demo's console line was
// left open. The watch stands in front of the demo's output chain while the
// demo is walked and passes every event on unchanged, so the driver can say
// why a demo was not read whole without asking the readers.
#pragma once

#include <cstdint>
#include <string>

#include "events.h"
#include "output.h"

namespace scrivel {

struct WalkWatch final : DemoEvents {
  DemoEvents* next = nullptr;
  // Anything of a recording was read: a level start, print text, a notice,
  // a player or a stop.
  bool anythingRead = false;
  // The stops of the walk: the first one's console text (with keep-going,
  // ", rest of block skipped" behind it), and how many there were.
  int stops = 0;
  std::string firstStop;
  // The driver writes the demo's name before the walk: the line is open
  // until console text ends it with a line feed.
  bool consoleLineOpen = true;

  // Every event goes on unchanged; what counts as something read is noted.
  void beginDemo(std::string_view name, const DemoKind& kind) override {
    next->beginDemo(name, kind);
  }
  void time(double seconds) override { next->time(seconds); }
  void level(const LevelStart& level) override {
    anythingRead = true;
    next->level(level);
  }
  void prints(const BlockPrints& prints) override {
    anythingRead = true;
    next->prints(prints);
  }
  void notice(NoticeKind kind, std::string_view text) override {
    anythingRead = true;
    next->notice(kind, text);
  }
  void centerPrint(std::string_view text) override {
    anythingRead = true;
    next->centerPrint(text);
  }
  void stop(std::string_view message, bool wentOn) override;
  void error(std::string_view name, std::string_view reason) override {
    next->error(name, reason);
  }
  void console(std::string_view text) override;
  void versionLineUnlessNamed(std::string_view text) override;
  void map(std::string_view model) override { next->map(model); }
  void player(const PlayerUpdate& update) override {
    anythingRead = true;
    next->player(update);
  }
  void warning(std::string_view text) override { next->warning(text); }
  void endDemo() override { next->endDemo(); }
  void demoBytes(std::span<const std::uint8_t> bytes) override {
    next->demoBytes(bytes);
  }
};

// Puts `watch` in front of `out`'s sink for as long as it stands.
struct WatchedWalk {
  WatchedWalk(DemoOutput& out, WalkWatch& watch);
  ~WatchedWalk();
  WatchedWalk(const WatchedWalk&) = delete;
  WatchedWalk& operator=(const WatchedWalk&) = delete;
  DemoOutput& out;
  DemoEvents* before;
};

// Why the walk of a demo of `demoBytes` bytes did not read it whole, in the
// words standard error gives; empty when it did: no bytes at all, a stop
// (its console text, offset and all), or bytes of which the walk made
// nothing at all (a text file under a demo's name).
std::string WhyNotReadWhole(const WalkWatch& watch, std::uint64_t demoBytes);

}  // namespace scrivel
