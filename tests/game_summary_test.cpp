// The per-demo and per-run summaries: frags counted from obituaries as the
// games score them, the scores the server sent, the maps' times, and the text
// and JSON renderings.
#include "game_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace scrivel {
namespace {

using nlohmann::json;

// Feeds one print through the same two steps, the parser and then the scorer. The kind can change
// the score: "suicides" costs 2 frags in Quake and 1 in Quake II.
void Count(DemoSummary& summary, std::string_view line, GameKind kind) {
  CountObituary(summary, ReadObituary(line, kind));
}

// Compares the name byte for byte, so colour codes and blanks count. The result points into
// summary.players, so look players up after the last call that may add one.
const SummaryPlayer* Find(const DemoSummary& summary, std::string_view name) {
  for (const SummaryPlayer& player : summary.players) {
    if (player.name == name) return &player;
  }
  return nullptr;
}

// Eleven prints go in: nine match a death pattern, one only looks like a death, and the pickup
// line is neither. Bo's 0 is 1 + 1 - 1 - 1, from two kills, a suicide and a teamkill; Ann's is 1 -
// 1. The zeros alone would hide a missed print, so the kills, deaths and suicides are checked too.
TEST(CountObituary, ScoresAsTheGameLogicDoes) {
  DemoSummary summary;
  Count(summary, "Ann rides Bo's rocket\n", GameKind::Quake);         // Bo +1
  Count(summary, "Bo chewed on Ann's boomstick\n", GameKind::Quake);  // Ann +1
  Count(summary, "Ann rides Bo's rocket\n", GameKind::Quake);         // Bo +1
  Count(summary, "Bo becomes bored with life\n", GameKind::Quake);    // Bo -1
  Count(summary, "Ann visits the Volcano God\n", GameKind::Quake);    // Ann -1
  Count(summary, "Bo mows down a teammate\n", GameKind::Quake);       // Bo -1
  // The killer is not named here: Cy gets a death, and no one's frags change.
  Count(summary, "Cy was telefragged by his teammate\n", GameKind::QuakeWorld);
  // It reads like a death but has no pattern, so it raises only the unmatched count: Cy stays at
  // one death and Bo at two kills.
  Count(summary, "Cy spreads himself wide for Bo's pole\n", GameKind::Quake);
  Count(summary, "You got the Rocket Launcher\n", GameKind::Quake);
  Count(summary, "Dee suicides\n",
        GameKind::Quake);  // Dee -2: the kill command
  Count(summary, "Eve suicides.\n", GameKind::Quake2);  // Eve -1 in Quake II

  EXPECT_EQ(summary.obituaries, 9);
  EXPECT_EQ(summary.unmatchedObituaries, 1);
  const SummaryPlayer* ann = Find(summary, "Ann");
  const SummaryPlayer* bo = Find(summary, "Bo");
  const SummaryPlayer* cy = Find(summary, "Cy");
  ASSERT_TRUE(ann && bo && cy);
  EXPECT_EQ(ann->obituaryFrags, 0);
  EXPECT_EQ(ann->kills, 1);
  EXPECT_EQ(ann->deaths, 3);
  EXPECT_EQ(ann->suicides, 1);
  EXPECT_EQ(bo->obituaryFrags, 0);
  // The teamkill is counted apart: it lowers the frags but is not among the two kills, and it
  // gives no one a death.
  EXPECT_EQ(bo->kills, 2);
  EXPECT_EQ(bo->deaths, 2);
  EXPECT_EQ(bo->suicides, 1);
  EXPECT_EQ(bo->teamkills, 1);
  EXPECT_EQ(cy->obituaryFrags, 0);
  EXPECT_EQ(cy->deaths, 1);
  ASSERT_NE(Find(summary, "Dee"), nullptr);
  EXPECT_EQ(Find(summary, "Dee")->obituaryFrags, -2);
  EXPECT_EQ(Find(summary, "Dee")->suicides, 1);
  ASSERT_NE(Find(summary, "Eve"), nullptr);
  EXPECT_EQ(Find(summary, "Eve")->obituaryFrags, -1);
  EXPECT_EQ(summary.players.size(), 5u);  // nobody named "" was added
}

TEST(CloseLevelScores, TheBoardOfEveryPlayerUnderTheNamesAtTheEnd) {
  DemoSummary summary;
  // The board is stored with the current map, read below as maps[0], so a map must have been
  // started before the scores are closed.
  StartMap(summary, "e1m1", "", 0);
  Count(summary, "Ann rides Bo's rocket\n", GameKind::Quake);
  PlayerTable players;
  SetPlayerName(players, 0, "Ann");
  SetPlayerName(players, 1, "Bo");
  SetPlayerName(players, 2, "Cy");
  SetPlayerName(players, 3, "Dee");  // no score sent for her: she only chats
  FragTable frags;
  SetFrags(frags, 0, -1);
  // The server sends totals, not steps: the later 7 replaces the 5 instead of adding to it.
  SetFrags(frags, 1, 5);
  SetFrags(frags, 1, 7);
  // A score of 0 that was sent is still a score. Cy must differ from Dee, for whom nothing was
  // sent, so both have a flag beside the number.
  SetFrags(frags, 2, 0);
  SetFrags(frags, 40, 3);  // a score for a slot nobody has
  // The first slot number past the allowed range; like slot 40, it must bring no fifth player into
  // the summary.
  SetFrags(frags, kMaxPlayerSlots, 1);
  std::vector<LevelScore> left;
  CloseLevelScores(summary, left, players, frags);

  ASSERT_EQ(summary.players.size(), 4u);
  EXPECT_EQ(Find(summary, "Ann")->finalFrags, -1);
  EXPECT_EQ(Find(summary, "Bo")->finalFrags, 7);
  // The score sent by the server and the one counted from deaths are kept side by side: 7 and 1
  // for Bo, neither correcting the other.
  EXPECT_EQ(Find(summary, "Bo")->obituaryFrags, 1);
  EXPECT_TRUE(Find(summary, "Cy")->hasFinalFrags);
  ASSERT_NE(Find(summary, "Dee"), nullptr);
  EXPECT_FALSE(Find(summary, "Dee")->hasFinalFrags);
  const std::vector<LevelScore>& board = summary.maps[0].scores;
  ASSERT_EQ(board.size(), 4u);
  EXPECT_EQ(board[1].name, "Bo");
  EXPECT_EQ(board[1].frags, 7);
  EXPECT_FALSE(board[3].known);
}

// Two levels: a player who left the first keeps the frags sent last for
// him; each level's frags add up to the player's total.
TEST(CloseLevelScores, EachLevelItsBoardAndThePlayersTheirTotals) {
  DemoSummary summary;
  PlayerTable players;
  FragTable frags;
  std::vector<LevelScore> left;
  StartMap(summary, "dm4", "", 0);
  SetPlayerName(players, 0, "Ann");
  SetPlayerName(players, 1, "Bot");
  SetFrags(frags, 0, 12);
  SetFrags(frags, 1, 3);
  // The order matters: the departure reads the slot's score from the table, so it has to be noted
  // before the name and the frags of slot 1 are cleared. Otherwise the bot's 3 would be gone.
  NoteDeparture(left, "Bot", frags, 1);  // the bot leaves with 3
  SetPlayerName(players, 1, "");
  ForgetFrags(frags, 1);
  SetFrags(frags, 0, 15);
  CloseLevelScores(summary, left, players, frags);
  // Closing a level uses up the list of those who left. Were the bot still in it, he would show up
  // on the second level's board as well.
  EXPECT_TRUE(left.empty());

  StartMap(summary, "dm6", "", 600);
  // The slots are dealt anew on the next level, where Ann moves from 0 to 2. With the old tables
  // kept, her 15 in slot 0 would be on the second board too.
  players = PlayerTable{};
  frags = FragTable{};
  SetPlayerName(players, 2, "Ann");
  SetFrags(frags, 2, 4);
  CloseLevelScores(summary, left, players, frags);
  EndDemo(summary, 700);

  ASSERT_EQ(summary.maps.size(), 2u);
  ASSERT_EQ(summary.maps[0].scores.size(), 2u);
  EXPECT_EQ(summary.maps[0].scores[0].name, "Bot");
  EXPECT_EQ(summary.maps[0].scores[0].frags, 3);
  EXPECT_EQ(summary.maps[0].scores[1].frags, 15);
  ASSERT_EQ(summary.maps[1].scores.size(), 1u);
  const SummaryPlayer* ann = Find(summary, "Ann");
  ASSERT_NE(ann, nullptr);
  // Players are joined across levels by name, not by slot: 15 from slot 0 and 4 from slot 2 make
  // 19.
  EXPECT_EQ(ann->finalFrags, 19);
  ASSERT_EQ(ann->levels.size(), 2u);
  EXPECT_EQ(ann->levels[1].map, 1u);
  EXPECT_EQ(ann->levels[1].frags, 4);
  EXPECT_EQ(Find(summary, "Bot")->finalFrags, 3);

  std::string line;
  AppendSummaryJson(line, summary);
  json parsed = json::parse(line);
  EXPECT_EQ(parsed["maps"][0]["scores"][0]["name"], "Bot");
  EXPECT_EQ(parsed["maps"][0]["scores"][0]["frags"], 3);
  // The bot comes first in the players as on the board, because those who left are entered before
  // those still present.
  EXPECT_EQ(parsed["players"][1]["name"], "Ann");
  EXPECT_EQ(parsed["players"][1]["levels"][1]["frags"], 4);
  EXPECT_NE(SummaryText(summary).find("  00:00-10:00 dm4\n"
                                      "    Bot: 3 frags\n"
                                      "    Ann: 15 frags\n"
                                      "  10:00-11:40 dm6\n"
                                      "    Ann: 4 frags\n"),
            std::string::npos)
      << SummaryText(summary);
}

// In a "client" or "ctf" entry the first two numbers are the position, the third the slot and the
// fourth the score: "client 32 32 1 12 50 3" gives slot 1 the score 12.
TEST(ReadQuake2ScoreLayout, TakesTheScoresOfTheScoreboardEntries) {
  FragTable frags;
  // As the deathmatch scoreboard (p_hud.c) and the CTF one (g_ctf.c) are
  // written, with pictures and strings between the entries.
  ReadQuake2ScoreLayout(
      frags,
      "xv 32 yv 32 picn tag1 client 32 32 1 12 50 3 "
      "client 160 32 0 -2 999 3 xv 0 yv 24 cstring2 \"client 9 9 5 77 0 0\" "
      "ctf 0 42 3 8 120 xv 56 yv 42 picn sbfctf2 ");
  // The table grows to the highest slot set, here 3, and slot 2 in between stays unknown. The
  // "client" inside the quoted string names slot 5; had it been read as an entry, the size would
  // be 6.
  ASSERT_EQ(frags.known.size(), 4u);
  EXPECT_TRUE(frags.known[0] && frags.known[1] && frags.known[3]);
  EXPECT_FALSE(frags.known[2]);
  EXPECT_EQ(frags.frags[0], -2);
  EXPECT_EQ(frags.frags[1], 12);
  EXPECT_EQ(frags.frags[3], 8);

  // Damaged entries set nothing; a slot no protocol has is ignored.
  FragTable damaged;
  // Four kinds of damage: a slot that is not a number, an entry that breaks off before its score,
  // slot 9999, and an open quote that swallows the good-looking entry behind it.
  ReadQuake2ScoreLayout(damaged,
                        "client 1 2 x 4 5 6 client 1 2 3 ctf 0 0 "
                        "9999 5 5 \"unterminated client 0 0 0 1 0 0");
  EXPECT_TRUE(damaged.known.empty());
  ReadQuake2ScoreLayout(damaged, "");
  EXPECT_TRUE(damaged.known.empty());

  // An empty quoted string is a token like any other.
  FragTable quoted;
  ReadQuake2ScoreLayout(quoted, "xv 0 string \"\" client 0 0 2 5 0 0");
  ASSERT_EQ(quoted.known.size(), 3u);
  EXPECT_EQ(quoted.frags[2], 5);
}

// Several tests below share this demo and spell out its numbers and lines in full, so a change
// here has to be carried into each of them.
DemoSummary TwoMapDemo() {
  DemoSummary summary;
  summary.demo = "mvd/duel.mvd";
  summary.kind = "mvd";
  summary.protocol = 28;
  StartMap(summary, "e1m2", "The Necropolis", 0);
  // The map's name is missing, and the title has quotes and a gold letter: the text shows "?" and
  // plain quotes, while the JSON gives an empty name and escapes the quotes.
  StartMap(summary, "", "\xD4he \"Abandoned\" Base", 61.5);  // gold T
  EndDemo(summary, 125.25);
  // Adds the player if he is not there yet, which puts Red first. The death below has the same raw
  // spelling and so finds this entry instead of making another.
  SummaryPlayerNamed(summary, "&cf00Red&r");
  Count(summary, "&cf00Red&r rides Bo's rocket\n", GameKind::QuakeWorld);
  summary.chatLines = 4;
  return summary;
}

TEST(StartMap, EachMapEndsWhereTheNextBegins) {
  DemoSummary summary = TwoMapDemo();
  ASSERT_EQ(summary.maps.size(), 2u);
  EXPECT_EQ(summary.maps[0].startSeconds, 0);
  EXPECT_EQ(summary.maps[0].endSeconds, 61.5);
  EXPECT_EQ(summary.maps[1].startSeconds, 61.5);
  // No map follows the last one, so EndDemo gives it its end, along with the length of the demo.
  EXPECT_EQ(summary.maps[1].endSeconds, 125.25);
  EXPECT_EQ(summary.lengthSeconds, 125.25);
}

// Times are cut to whole seconds, not rounded: 61.5 is shown as 01:01. No server score was sent,
// so the player lines begin with the count from obituaries.
TEST(SummaryText, ReadableLinesPerDemo) {
  EXPECT_EQ(SummaryText(TwoMapDemo()),
            "== summary: mvd/duel.mvd\n"
            "kind: mvd, protocol 28\n"
            "length: 02:05\n"
            "maps:\n"
            "  00:00-01:01 e1m2 \"The Necropolis\"\n"
            "  01:01-02:05 ? \"The \"Abandoned\" Base\"\n"
            "players:\n"
            "  Red: 0 from obituaries (0 kills, 1 deaths, 0 suicides, 0 "
            "teamkills)\n"
            "  Bo: 1 from obituaries (1 kills, 0 deaths, 0 suicides, 0 "
            "teamkills)\n"
            "chat lines: 4\n"
            "obituaries: 1, unmatched obituary-like prints: 0\n");
}

TEST(AppendSummaryJson, OneObjectWithTheMapsAndPlayers) {
  std::string line;
  AppendSummaryJson(line, TwoMapDemo());
  // In a jsonl log each event is one line, so the object must hold no line feed, not even at its
  // end.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  json summary = json::parse(line);
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["demo"], "mvd/duel.mvd");
  EXPECT_EQ(summary["kind"], "mvd");
  EXPECT_EQ(summary["protocol"], 28);
  EXPECT_EQ(summary["length"], 125.25);
  ASSERT_EQ(summary["maps"].size(), 2u);
  EXPECT_EQ(summary["maps"][0]["map"], "e1m2");
  EXPECT_EQ(summary["maps"][0]["title"], "The Necropolis");
  EXPECT_EQ(summary["maps"][0]["end"], 61.5);
  EXPECT_EQ(summary["maps"][1]["map"], "");
  EXPECT_EQ(summary["maps"][1]["title"], "The \"Abandoned\" Base");
  ASSERT_EQ(summary["players"].size(), 2u);
  EXPECT_EQ(summary["players"][0]["name"], "Red");
  EXPECT_EQ(summary["players"][0]["raw"], "&cf00Red&r");
  // Null means that the server sent no score, which a reader must be able to tell from a score of
  // 0. The count from deaths has a field of its own.
  EXPECT_TRUE(summary["players"][0]["frags"].is_null());
  EXPECT_EQ(summary["players"][1]["name"], "Bo");
  EXPECT_EQ(summary["players"][1]["obituary_frags"], 1);
  EXPECT_EQ(summary["chat_lines"], 4);
  EXPECT_EQ(summary["obituaries"], 1);
  EXPECT_EQ(summary["unmatched_obituaries"], 0);
}

TEST(RunSummary, AddsUpThePlayersOfEveryDemo) {
  RunSummary run;
  AddToRun(run, TwoMapDemo());
  DemoSummary second;
  Count(second, "Bo chewed on Ann's boomstick\n", GameKind::Quake);
  Count(second, "Ann was gibbed by Bo's rocket\n", GameKind::Quake);
  EndDemo(second, 10);
  PlayerTable players;
  SetPlayerName(players, 0, "Bo");
  FragTable frags;
  SetFrags(frags, 0, 1);
  std::vector<LevelScore> left;
  // This demo never started a map, yet the score still reaches Bo's final frags.
  CloseLevelScores(second, left, players, frags);
  AddToRun(run, second);

  EXPECT_EQ(run.demos, 2);
  EXPECT_EQ(run.lengthSeconds, 135.25);
  EXPECT_EQ(run.obituaries, 3);
  // Until the run is sorted, players stay in the order they were first met: Red, Bo, Ann.
  ASSERT_EQ(run.players.size(), 3u);
  EXPECT_EQ(run.players[1].name, "Bo");
  EXPECT_EQ(run.players[1].obituaryFrags, 2);
  EXPECT_EQ(run.players[1].deaths, 1);
  // Only the second demo has a server score for Bo. The first adds nothing to it, while his
  // obituary frags add up over both, 1 + 1.
  EXPECT_EQ(run.players[1].finalFrags, 1);

  std::string line;
  AppendRunSummaryJson(line, run);
  json parsed = json::parse(line);
  EXPECT_EQ(parsed["event"], "run_summary");
  EXPECT_EQ(parsed["demos"], 2);
  EXPECT_EQ(parsed["players"][1]["frags"], 1);
  EXPECT_EQ(RunSummaryText(run),
            "== run summary: 2 demos\n"
            "length: 02:15\n"
            "players:\n"
            "  Red: 0 from obituaries (0 kills, 1 deaths, 0 suicides, 0 "
            "teamkills)\n"
            "  Bo: 1 frags, 2 from obituaries (2 kills, 1 deaths, 0 suicides, "
            "0 teamkills)\n"
            "  Ann: 1 from obituaries (1 kills, 1 deaths, 0 suicides, 0 "
            "teamkills)\n"
            "chat lines: 4\n"
            "obituaries: 3, unmatched obituary-like prints: 0\n");
}

// The run groups the demos' players by the name as a player reads it: gold
// letters as the white ones, colour codes gone, blanks and a line feed
// around it trimmed; it keeps every raw spelling and sorts by that name.
TEST(RunSummary, GroupsTheSpellingsOfOneNameAndSortsAsRead) {
  // The kills are powers of two, so a sum shows which spellings were joined: 3 can only be 1 + 2,
  // and 12 only 4 + 8.
  const struct {
    const char* raw;
    int kills;
  } spellings[] = {
      {"\xC1\xE2\xF9", 1},  // "Aby" in gold
      {"Aby", 2},          {"boo boo\n", 4}, {"boo boo ", 8},
      {" &cf00zed&r", 16}, {"Bob", 32},
  };
  RunSummary run;
  for (const auto& spelling : spellings) {
    // Each spelling gets a demo of its own, so the joining under test is the run's and not that of
    // a single demo.
    DemoSummary demo;
    SummaryPlayerNamed(demo, spelling.raw).kills = spelling.kills;
    AddToRun(run, demo);
  }
  RunSummary whole;
  AddRunToRun(whole, run);  // as the driver adds each file's part
  // Adding keeps the order of arrival, in which zed stands before Bob, so the sort has to come
  // after the last part is added.
  SortRunPlayers(whole);
  ASSERT_EQ(whole.players.size(), 4u);
  EXPECT_EQ(whole.players[0].readAs, "Aby");
  EXPECT_EQ(whole.players[0].kills, 3);
  EXPECT_EQ(whole.players[0].spellings,
            (std::vector<std::string>{"\xC1\xE2\xF9", "Aby"}));
  EXPECT_EQ(whole.players[1].readAs, "Bob");
  EXPECT_EQ(whole.players[2].readAs, "boo boo");
  EXPECT_EQ(whole.players[2].kills, 12);
  EXPECT_EQ(whole.players[3].readAs, "zed");

  std::string line;
  AppendRunSummaryJson(line, whole);
  json parsed = json::parse(line);
  EXPECT_EQ(parsed["players"][2]["name"], "boo boo");
  // The raw name is the spelling met first; the list of spellings keeps both, in the order they
  // came.
  EXPECT_EQ(parsed["players"][2]["raw"], "boo boo\n");
  EXPECT_EQ(parsed["players"][2]["spellings"],
            json::parse(R"(["boo boo\n","boo boo "])"));
  EXPECT_NE(RunSummaryText(whole).find("\n  boo boo: 0 from obituaries (12 "
                                       "kills"),
            std::string::npos)
      << RunSummaryText(whole);
}

}  // namespace
}  // namespace scrivel
