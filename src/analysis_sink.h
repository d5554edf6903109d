// The analysis in front of the readable formats (and of --player): the
// player table and the scores as the protocol sends them, the speaker of
// each chat line and the death in each obituary, the demo's summary, the
// seconds since the recording began, and the map beside each level start.
// Its state is sink state, so a chunked walk's replay in order keeps it
// right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events.h"
#include "game_summary.h"
#include "obituaries.h"
#include "speakers.h"

namespace scrivel {

struct OutputSettings;

// Reads the players, the deaths and the times out of the events in front
// of a format: the player table, speakers, obituaries, the demo's summary,
// the time since the recording began, the map beside each level start.
struct AnalysisSink final : DemoEvents {
  EventTargets next;
  const OutputSettings* settings = nullptr;
  // The demo being read.
  bool inDemo = false;
  bool unreadable = false;  // an error before anything of the demo was read
  bool anythingRead = false;
  GameKind game = GameKind::Quake;
  bool timesFromFirstBlock = false;  // .qwd: the client's clock
  bool joinsAcrossBlocks = false;    // .mvd: a print split over two blocks
  PlayerTable players;
  FragTable frags;
  std::vector<LevelScore> leftLevel;  // who left the level, with their frags
  int recordingSlot = -1;  // Quake II: the recording player's, for STAT_FRAGS
  DemoSummary summary;
  std::vector<bool> followed;  // --player, by slot
  // Times: the first the recording gave, the last, the seconds since the
  // recording began.
  bool timeKnown = false;
  double firstTime = 0;
  double lastTime = 0;
  double elapsed = 0;
  double shownTime = 0;  // the time the formats were given last
  // The time that waits for an event, and the formats with it.
  bool timePending = false;
  double pendingTime = 0;
  // A level start waits for the map that the model list names next.
  bool levelHeld = false;
  LevelStart heldLevel;
  std::string heldTitle;
  double heldShownTime = 0;
  double heldElapsed = 0;
  // .mvd: the end of a block's print text that has no line feed yet.
  std::string partial;
  int partialLevel = kNoPrintLevel;
  std::string joined;
  std::vector<PrintLevelMark> joinedMarks;
  // How each line read, by its bytes: pickups, deaths and the like come
  // again and again. The names are kept as offsets into the line. A change
  // of name can change the reading, so it empties the cache.
  struct LineReading {
    ObituaryReading reading;
    std::size_t killerAt = 0;
    std::size_t victimAt = 0;
  };
  std::unordered_map<std::string, LineReading> readings;
  std::string lineKey;
  std::string nameBefore;
  // The demos ended since the last TakeRunPart.
  RunSummary runPart;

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
  // Only the tables behind it take them.
  void demoBytes(std::span<const std::uint8_t> bytes) override {
    next.events->demoBytes(bytes);
  }
};

// What the chain's demos add to the run since it was last taken; the
// driver adds it to the run's totals when the file's output is written.
RunSummary TakeRunPart(AnalysisSink& analysis);

}  // namespace scrivel
