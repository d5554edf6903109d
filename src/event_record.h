// The events of part of a walk, kept in order for a replay into the real
// sink later: a chunk of a large file walked on a worker records its events,
// and the writer replays the chunks in file order, so every sink sees each
// event with the true title and time of the events before it.
#pragma once

#include <csignal>
#include <string>

#include "events.h"

namespace scrivel {

// One arena of events: a kind byte, a payload size, the payload. The walk
// reports into the record as into any sink.
struct EventRecord final : DemoEvents {
  std::string bytes;
  // Set by the bus-error handler when the walked image lost its pages:
  // nothing more is recorded.
  volatile std::sig_atomic_t dropping = 0;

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
};

// A demo time that the walk before set and did not send: in one forward
// walk it reaches the sink ahead of the next event that sends the time,
// unless a later time replaces it first. A chunk's walk cannot know which,
// so its last time set is carried to the replay of the next chunk.
struct CarriedTime {
  bool pending = false;
  double seconds = 0;
};

// The recorded events into `sink`, in order. A line that names the protocol
// unless the walk before named one goes out where `versionNamed` is false.
// The carried time goes out ahead of the first event that sends the time,
// unless the record's own time comes first; either way it is used up.
void Replay(const EventRecord& record, DemoEvents& sink, bool versionNamed,
            CarriedTime& carried);

}  // namespace scrivel
