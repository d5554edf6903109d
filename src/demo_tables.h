// A run's events as tables, a row per fact: the demos, their levels, the
// print lines, the deaths, each level's scores and the players. The rows of
// each table are in the run's demo order; `demo` is the index of the demo's
// row in `demos`, `level` the index of the level within its demo (-1 before
// the demo's first level).
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "event_tee.h"
#include "events.h"

namespace scrivel {

// The tables' layout, in the CSV files' first column (`schema`) and the
// package's metadata: raised when a column changes meaning or goes.
constexpr int kTablesSchemaVersion = 1;

struct DemoRow {
  std::string path;    // the file named, or the archive that holds the demo
  std::string member;  // the demo's name inside the archive; empty if none
  std::string kind;    // "dem", "qwd", "mvd", "dm2", "dm_68", ...
  int protocol = 0;    // the first one the demo named; 0: none
  double length = 0;   // seconds, first event to last
  bool readWhole = false;
  std::string reason;  // why not read whole; empty where it was
  std::string sha256;  // of the demo's bytes, lower-case hex; empty if unread
};

struct LevelRow {
  int demo = 0;
  int level = 0;
  double time = 0;     // the demo time the level starts at
  double elapsed = 0;  // seconds since the recording began
  int protocol = 0;
  std::string map;       // "e1m2"; empty where the model list said none
  std::string title;     // readable UTF-8, colour codes gone
  std::string titleRaw;  // the game's bytes
};

struct PrintRow {
  int demo = 0;
  int level = -1;
  double time = 0;
  double elapsed = 0;
  int printLevel = -1;  // the protocol's print level; -1 where none is sent
  bool chat = false;
  bool team = false;
  std::string text;     // readable UTF-8, colour codes gone, no line feed
  std::string raw;      // the game's bytes, line feed included
  std::string speaker;  // readable; empty where no player said it
  int speakerSlot = -1;
};

struct FragRow {
  int demo = 0;
  int level = -1;
  double time = 0;
  double elapsed = 0;
  std::string killer;  // readable; empty where the line names none
  int killerSlot = -1;
  std::string victim;
  int victimSlot = -1;
  std::string means;
  bool suicide = false;
  bool teamkill = false;
};

// A level's scoreboard at its end, a row per player.
struct ScoreRow {
  int demo = 0;
  int level = 0;
  std::string map;
  std::string player;     // readable
  bool hasFrags = false;  // the server sent a score for the player
  int frags = 0;
};

// A demo's players, in the order first seen.
struct PlayerRow {
  int demo = 0;
  std::string player;     // readable
  std::string playerRaw;  // the game's bytes
  bool hasFrags = false;
  int frags = 0;  // the last scores of each level, added
  int kills = 0;
  int deaths = 0;
  int suicides = 0;
  int teamkills = 0;
};

struct DemoTables {
  std::vector<DemoRow> demos;
  std::vector<LevelRow> levels;
  std::vector<PrintRow> prints;
  std::vector<FragRow> frags;
  std::vector<ScoreRow> scores;
  std::vector<PlayerRow> players;
};

// One file's events into rows, behind the analysis: each print line and
// death as the JSON Lines log shows it, each level start, and at the demo's
// end its summary's scores and players. A demo not read whole says why in
// the `error` event the driver sends for it.
struct TablesSink final : DemoEvents, AnalysisEvents {
  void beginDemo(std::string_view name, const DemoKind& kind) override;
  void time(double seconds) override { shownTime = seconds; }
  void level(const LevelStart& level) override;
  void prints(const BlockPrints& prints) override;
  void error(std::string_view name, std::string_view reason) override;
  void demoBytes(std::span<const std::uint8_t> bytes) override;
  void frag(const LineFacts& facts) override;
  void elapsed(double seconds) override { elapsedSeconds = seconds; }
  void summary(const DemoSummary& summary) override;

  // The file the batch reads: a demo named past it ("ARCHIVE/member") is a
  // member of it.
  std::string file;
  DemoTables rows;  // the file's, until taken
  int demo = -1;    // the row of the demo being read; -1: none yet
  std::string demoName;
  int levelIndex = -1;
  double shownTime = 0;
  double elapsedSeconds = 0;
  std::string stripped;
  // The log's flag that drops the rest of the file (an interrupt, a lost
  // page): the rows stop where the log's lines do.
  const volatile std::sig_atomic_t* dropping = nullptr;
  // False: no print or death rows (an archive's metadata, at less memory).
  bool printRows = true;
  // False: no SHA-256 of the demos' bytes, which costs about a walk.
  bool digests = true;
};

// The file `file` is about to be read: rows not taken are dropped.
void BeginTablesFile(TablesSink& sink, std::string_view file);
// The rows since the file began, `demo` counted from 0.
DemoTables TakeTables(TablesSink& sink);
// A file's rows after the run's, their `demo` renumbered to follow.
void AppendTables(DemoTables& run, DemoTables&& part);

// The tables sink in a file's output chain (demo_log.h's DemoLog), and
// the tee that gives it the chain's events beside the format.
struct TablesTap {
  TablesSink sink;
  EventTee tee;
};

}  // namespace scrivel
