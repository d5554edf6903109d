// One stream of events into two sinks: each event goes to `first`, then to
// `second`. The tables take a chain's events beside its format this way.
#pragma once

#include "events.h"

namespace scrivel {

// Either side's `analysis` may be null: what it would take goes only to the
// other.
struct EventTee final : DemoEvents, AnalysisEvents {
  EventTargets first;
  EventTargets second;

  void beginDemo(std::string_view name, const DemoKind& kind) override;
  void time(double seconds) override;
  void level(const LevelStart& level) override;
  void prints(const BlockPrints& prints) override;
  void notice(NoticeKind kind, std::string_view text) override;
  void centerPrint(std::string_view text) override;
  void stop(std::string_view message, bool wentOn) override;
  void error(std::string_view name, std::string_view reason) override;
  void console(std::string_view text) override;
  void versionLineUnlessNamed(std::string_view text) override;
  void map(std::string_view model) override;
  void player(const PlayerUpdate& update) override;
  void warning(std::string_view text) override;
  void endDemo() override;
  void demoBytes(std::span<const std::uint8_t> bytes) override;
  void frag(const LineFacts& facts) override;
  void elapsed(double seconds) override;
  void summary(const DemoSummary& summary) override;
  void runSummary(const RunSummary& run) override;
};

}  // namespace scrivel
