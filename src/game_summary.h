// What a demo adds up to: the scores the server sent, the frags counted from
// obituaries, the maps and their times, and a summary per demo and per run
// in text and in JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "obituaries.h"
#include "speakers.h"

namespace scrivel {

// The scoreboard as svc_updatefrags sets it, slot by slot (Quake's and
// QuakeWorld's frags are a signed 16-bit count).
struct FragTable {
  std::vector<int> frags;
  std::vector<bool> known;  // a slot the server has sent a score for
};

void SetFrags(FragTable& table, int slot, int frags);
// The slot was freed: the next player in it has no score until one is sent.
void ForgetFrags(FragTable& table, int slot);

// Quake II sends scores only in the scoreboard layout (svc_layout), when the
// recording player looks at it and at the intermission: every
// "client X Y SLOT SCORE PING MINUTES" (deathmatch) and
// "ctf X Y SLOT SCORE PING" (Capture the Flag) entry sets that slot's score.
// The rest of the layout, quoted strings included, is passed over.
void ReadQuake2ScoreLayout(FragTable& table, std::string_view layout);

// One line of a level's scoreboard.
struct LevelScore {
  std::string name;    // the game's bytes
  bool known = false;  // whether the server sent a score for the player
  int frags = 0;
};

struct SummaryMap {
  std::string map;          // "e1m2"; empty when the precache list did not say
  std::string title;        // the level's title, the game's bytes
  double startSeconds = 0;  // since the recording began
  double endSeconds = 0;
  // The scoreboard at the level's end: those who left during the level with
  // the last score sent for them, then every player still there.
  std::vector<LevelScore> scores;
};

// A player's score on one level: the index of its map in the summary's.
struct LevelFrags {
  std::size_t map = 0;
  int frags = 0;
};

struct SummaryPlayer {
  std::string name;  // the game's bytes
  bool hasFinalFrags = false;
  int finalFrags = 0;  // the scores the server sent last on each level, added
  std::vector<LevelFrags> levels;  // each level's, where a score was sent
  // In a run: the name as a player reads it (see ReadAsName), which groups
  // the demos' players, and every raw spelling grouped under it.
  std::string readAs;
  std::vector<std::string> spellings;
  int obituaryFrags = 0;  // counted from obituaries as the game scores them
  int kills = 0;
  int deaths = 0;
  int suicides = 0;  // deaths by one's own hand or the world's
  int teamkills = 0;
};

struct DemoSummary {
  std::string demo;  // the file's name as given
  std::string kind;  // "dem", "qwd", "mvd", "dm2"
  int protocol = 0;
  std::vector<SummaryMap> maps;
  double lengthSeconds = 0;
  std::vector<SummaryPlayer> players;  // in the order first seen
  int chatLines = 0;
  int obituaries = 0;           // prints read as obituaries
  int unmatchedObituaries = 0;  // prints like obituaries that matched none
};

// A level starts `elapsed` seconds into the recording; the previous map ends
// there.
void StartMap(DemoSummary& summary, std::string_view map,
              std::string_view title, double elapsed);
// The recording ends: its length, and the end of the last map.
void EndDemo(DemoSummary& summary, double elapsed);

// The player of that name, added when first seen.
SummaryPlayer& SummaryPlayerNamed(DemoSummary& summary, std::string_view name);

// Counts one print as ReadObituary read it.
void CountObituary(DemoSummary& summary, const ObituaryReading& reading);

// A player leaves the level (the slot is freed): the last score the server
// sent for the slot stays on the level's scoreboard, kept in `left` until
// the level ends. A later stint of the same name on the level replaces it.
void NoteDeparture(std::vector<LevelScore>& left, std::string_view name,
                   const FragTable& frags, int slot);

// The level ends (the next one starts, or the recording): its scoreboard,
// those in `left` then every player of the table (with a score or without,
// a player who only chatted too), goes onto the last map of the summary and
// into the players' totals. `left` is emptied.
void CloseLevelScores(DemoSummary& summary, std::vector<LevelScore>& left,
                      const PlayerTable& players, const FragTable& frags);

// Several lines, each ending in a line feed, readable UTF-8 (names with the
// Quake charset mapped and colour codes stripped).
std::string SummaryText(const DemoSummary& summary);
// One JSON object without a line end: {"event":"summary","demo":...}.
void AppendSummaryJson(std::string& to, const DemoSummary& summary);

// The whole run: every demo's players added up by name.
struct RunSummary {
  int demos = 0;
  double lengthSeconds = 0;
  int chatLines = 0;
  int obituaries = 0;
  int unmatchedObituaries = 0;
  std::vector<SummaryPlayer> players;
  // The --player names that some player of the run bore.
  std::vector<std::string> chosenNamesSeen;
};

// A --player name that a player bears, noted once.
void NoteChosenNameSeen(RunSummary& run, std::string_view chosen);

// The name as a player reads it on the scoreboard: Quake's gold letters as
// the white ones, colour codes gone, blanks and line feeds around it
// trimmed. A run's players are grouped and sorted by it.
std::string ReadAsName(std::string_view raw);

void AddToRun(RunSummary& run, const DemoSummary& summary);
// A part of the run (the demos one file's chain read) into the whole.
void AddRunToRun(RunSummary& run, const RunSummary& part);
// The run's players in the order of the names as read, so that every run
// over the same files says the same whatever order the files ended in.
void SortRunPlayers(RunSummary& run);
std::string RunSummaryText(const RunSummary& run);
void AppendRunSummaryJson(std::string& to, const RunSummary& run);

}  // namespace scrivel
