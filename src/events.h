// What a demo reader reports, and what the analysis adds to it: the two
// interfaces of the seam between reading and writing. A reader knows no log
// format, no filter, no destination and no chunk: it sends events to a
// sink, and the sink is a format, the analysis or the front in front of a
// format, or a record that is replayed into one later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "demo_names.h"

namespace scrivel {

// The print level the protocol sends with a print; Quake sends none.
constexpr int kNoPrintLevel = -1;
// QuakeWorld's and Quake II's level of a player's chat.
constexpr int kChatPrintLevel = 3;

// How a kind of demo marks a new level: the console line that names the
// protocol, the line feeds ahead of the separator, and whether a title that
// ends with a line feed keeps it as its own.
struct LevelStyle {
  const char* versionLine;
  int leadingFeeds;
  bool titleKeepsItsFeed;
};

// A level starts: `version` is the protocol its own message names.
struct LevelStart {
  std::int32_t version = 0;
  std::string_view title;
  const LevelStyle* style = nullptr;
  // The map's file name ("e1m2"), where the analysis found it; else empty.
  std::string_view map;
};

// What the protocol says of a player slot, or of the scores: one kind per
// message that carries it, so that the sink reads each as the game does.
enum class PlayerUpdateKind : std::uint8_t {
  Name,             // Quake svc_updatename: `value`
  Colors,           // Quake svc_updatecolors: `number`
  Userinfo,         // QuakeWorld svc_updateuserinfo: `value`, the info string
  InfoKey,          // QuakeWorld svc_setinfo: `key`, `value`
  Quake2Skin,       // Quake II player configstring: `value`, "name\model/skin"
  Frags,            // svc_updatefrags: `number`
  ScoreLayout,      // Quake II svc_layout: `value`, the scoreboard (no slot)
  RecordingPlayer,  // Quake II svc_serverdata: the recording player's `slot`
  OwnFrags,  // Quake II STAT_FRAGS: the recording player's `number` (no slot)
  // Quake III's obituary event: `slot` the victim, `number` the killer's
  // slot (-1: the world), `value` the means of death.
  Death,
};

struct PlayerUpdate {
  PlayerUpdateKind kind = PlayerUpdateKind::Name;
  int slot = 0;
  int number = 0;
  std::string_view key;
  std::string_view value;
};

struct Obituary;
struct Speaker;
struct DemoSummary;
struct RunSummary;

// What the analysis in front of the formats found out about one print line:
// it sends such a line alone, with these facts beside it.
struct LineFacts {
  const Speaker* speaker = nullptr;    // chat: who said it, when known
  const Obituary* obituary = nullptr;  // a death the game's tables know
  int killerSlot = -1;                 // of the obituary's names, when known
  int victimSlot = -1;
  double elapsed = 0;  // seconds since the recording began
};

// Where, in a block's text, a print of another level than the print before
// it starts: the readable formats give each line its own print's level.
struct PrintLevelMark {
  std::size_t offset;
  int level;
};

// The print text of one block, as the game sent it: `level` is that of its
// first print, `marks` where another level takes over.
struct BlockPrints {
  std::string_view text;
  int level = kNoPrintLevel;
  std::span<const PrintLevelMark> marks;
  // Set only where the analysis sends one line alone.
  const LineFacts* facts = nullptr;
};

// A notice of the server's own, not print text: which message sent it.
enum class NoticeKind : std::uint8_t {
  Disconnect,  // Quake II svc_disconnect: the server dropped the client
  Reconnect,   // Quake II svc_reconnect: the server restarts, the client
               // connects again
};

// What a reader reports, one method per event; the chunk record records
// these and replays them. A sink overrides only what it handles, and every
// method it leaves does nothing. The demo time arrives as an event of its
// own, ahead of the first event that follows a change, so a sink keeps the
// time its events happen at.
struct DemoEvents {
  virtual ~DemoEvents() = default;
  // A demo file is about to be read: the level and the time start over.
  // `kind` is the kind its reader was chosen by (a .gz's, the name inside).
  virtual void beginDemo(std::string_view /*name*/, const DemoKind& /*kind*/) {}
  virtual void time(double /*seconds*/) {}
  virtual void level(const LevelStart& /*level*/) {}
  virtual void prints(const BlockPrints& /*prints*/) {}
  virtual void notice(NoticeKind /*kind*/, std::string_view /*text*/) {}
  // A centre print (Quake III's "cp"): shown on the screen, not in the
  // console, so the readable formats show it and the raw log does not.
  virtual void centerPrint(std::string_view /*text*/) {}
  // The walk gave up: `message` is the console's text without its line
  // feed; `wentOn` tells that the walk goes on at the next block.
  virtual void stop(std::string_view /*message*/, bool /*wentOn*/) {}
  // The demo `name` could not be read, or not whole: `reason` says why.
  virtual void error(std::string_view /*name*/, std::string_view /*reason*/) {}
  virtual void console(std::string_view /*text*/) {}
  // The console line that names the protocol, where the walk cannot know
  // whether the blocks before it named one already: a chunk of a file that
  // begins at a level start (see parallel_walk.h). Only a record takes it.
  virtual void versionLineUnlessNamed(std::string_view /*text*/) {}
  // The first entry of the level's model list: the map, "maps/e1m2.bsp".
  virtual void map(std::string_view /*model*/) {}
  virtual void player(const PlayerUpdate& /*update*/) {}
  // The walk read on with a layout of its own choosing where the file names
  // one it has none for (a protocol number): `text` says so. Standard error
  // says it once per demo, where the run has options.
  virtual void warning(std::string_view /*text*/) {}
  // The demo file has been read to its end (or given up).
  virtual void endDemo() {}
  virtual void demoBytes(std::span<const std::uint8_t> /*bytes*/) {}
};

// What the analysis in front of the formats adds to the readers' events: a
// death read from a print (right after that print), the seconds since the
// recording began (beside each time), the demo's summary (ahead of its
// endDemo) and the run's (last).
struct AnalysisEvents {
  virtual ~AnalysisEvents() = default;
  virtual void frag(const LineFacts& /*facts*/) {}
  virtual void elapsed(double /*seconds*/) {}
  virtual void summary(const DemoSummary& /*summary*/) {}
  virtual void runSummary(const RunSummary& /*run*/) {}
};

// Where the analysis sends both: a format, or what stands in front of one.
struct EventTargets {
  DemoEvents* events = nullptr;
  AnalysisEvents* analysis = nullptr;
};

}  // namespace scrivel
