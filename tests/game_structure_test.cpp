// The game's structure in the readable logs, on real recordings: the map of
// each level, the players and their final scores (as the servers' own
// scoreboard prints give them), the speakers of chat, the deaths with killer
// and victim, the times of .qwd files, and the .mvd prints that the server
// sent over two blocks. And, on builder-made demos, --player following a
// player through a change of name.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "quake2_protocol.h"
#include "quake_protocol.h"
#include "quakeworld_cases.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

using json = nlohmann::json;
using quake::svc_print;
using quake::svc_updatename;

std::vector<json> Events(const std::string& log) {
  std::vector<json> events;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    events.push_back(json::parse(log.substr(start, end - start)));
    start = end + 1;
  }
  return events;
}

// The jsonl log of one corpus file, or empty where the corpus lacks it.
std::vector<json> CorpusEvents(const std::string& file,
                               std::vector<std::string> options = {}) {
  std::string path = CorpusDir() + "/" + file;
  if (!FileExists(path)) {
    ADD_FAILURE() << path << " is missing from the corpus";
    return {};
  }
  ScratchDir dir;
  std::vector<std::string> args{"-f", "jsonl", "-o", "out.log"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  RunResult run = RunScrivel(args, dir.path, 300);
  EXPECT_EQ(run.status, 0) << run.err;
  return Events(ReadFileBytes(dir.Path("out.log")));
}

std::string CorpusText(const std::string& file) {
  ScratchDir dir;
  RunResult run = RunScrivel(
      {"-f", "text", "-o", "out.log", CorpusDir() + "/" + file}, dir.path, 300);
  EXPECT_EQ(run.status, 0) << run.err;
  return ReadFileBytes(dir.Path("out.log"));
}

std::vector<json> OfKind(const std::vector<json>& events, const char* kind) {
  std::vector<json> found;
  for (const json& event : events)
    if (event["event"] == kind) found.push_back(event);
  return found;
}

#define SKIP_WITHOUT_CORPUS()                                     \
  if (CorpusDir().empty())                                        \
  GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS " \
                  "or ../shared/corpus)"

TEST(GameStructure, EveryLevelStartNamesItsMap) {
  SKIP_WITHOUT_CORPUS();
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"dem/qba_jbot_demo1.dem", {"e1m3"}},
      {"dem/qba_cronobot_cbot1.dem", {"blizz2", "blizz2"}},
      {"qwd/qba_bug.qwd", {"start"}},
      {"mvd/psk_duel_dm3_1154.mvd", {"dm3"}},
      {"mvd/mvd_ktx_ffa_e1m2.mvd", {"e1m2"}},
      {"dm2/lq2_testduel.dm2", {"q2rdm2"}},
  };
  for (const auto& [file, maps] : cases) {
    SCOPED_TRACE(file);
    std::vector<json> events = CorpusEvents(file);
    std::vector<json> levels = OfKind(events, "level");
    ASSERT_EQ(levels.size(), maps.size());
    std::vector<json> summaries = OfKind(events, "summary");
    ASSERT_EQ(summaries.size(), 1u);
    for (std::size_t i = 0; i < maps.size(); ++i) {
      EXPECT_EQ(levels[i]["map"], maps[i]);
      EXPECT_EQ(summaries[0]["maps"][i]["map"], maps[i]);
    }
  }
  std::string text = CorpusText("dem/qba_jbot_demo1.dem");
  EXPECT_NE(text.find("\n-- level: e1m3 \"the Necropolis\"\n"),
            std::string::npos);
}

// The final scores the server sent, against the KTX statistics that the
// server prints at the end of the match ("  ToT_Oddjob:" then "  1 (0) ...").
TEST(GameStructure, FinalFragsAreTheServersScoreboard) {
  SKIP_WITHOUT_CORPUS();
  const std::pair<const char*, std::map<std::string, int>> cases[] = {
      {"mvd/psk_duel_dm3_1154.mvd", {{"ToT_Oddjob", 1}, {". ParadokS", 0}}},
      {"mvd/psk_4on4_dm3_1022.mvd",
       {{". ParadokS", 0},
        {"> MrJustice", 3},
        {"> DanJ", 2},
        {"> Gunner", 6},
        {": Timber", 0},
        {": Sujoy", 2},
        {": Nightwing", 4},
        {": Cenobite", 2}}},
  };
  for (const auto& [file, frags] : cases) {
    SCOPED_TRACE(file);
    std::vector<json> summaries = OfKind(CorpusEvents(file), "summary");
    ASSERT_EQ(summaries.size(), 1u);
    std::map<std::string, int> found;
    for (const json& player : summaries[0]["players"]) {
      if (player["frags"].is_number())
        found[player["name"].get<std::string>()] = player["frags"];
    }
    EXPECT_EQ(found, frags);
    EXPECT_EQ(summaries[0]["unmatched_obituaries"], 0);
  }
}

TEST(GameStructure, ChatLinesHaveTheirSpeakers) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* file;
    const char* text;
    int slot;
    const char* name;
    bool team;
  };
  const Case cases[] = {
      {"dem/qba_jbot_demo1.dem", "Jeffrey: phew!", 0, "Jeffrey", false},
      {"mvd/psk_duel_dm3_1154.mvd", ". ParadokS: gat", 1, ". ParadokS", false},
      {"mvd/psk_2on2_dm4_1259.mvd",
       "(> MrJustice): > MrJustice took {rl pack} [{someplace}]", 3,
       "> MrJustice", true},
      {"dm2/lq2_testduel.dm2",
       "lolek?-papuga: german, packetflinger where is purri now", 3,
       "lolek?-papuga", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    bool seen = false;
    for (const json& print : OfKind(CorpusEvents(c.file), "print")) {
      if (print["text"] != c.text) continue;
      seen = true;
      ASSERT_TRUE(print["speaker"].is_object()) << print.dump();
      EXPECT_EQ(print["speaker"]["slot"], c.slot);
      EXPECT_EQ(print["speaker"]["name"], c.name);
      EXPECT_EQ(print["team"], c.team);
      EXPECT_EQ(print["chat"], true);
    }
    EXPECT_TRUE(seen) << c.text;
  }
}

// A death is a frag event right behind its print.
TEST(GameStructure, ObituariesAreFragsWithKillerAndVictim) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* file;
    const char* line;  // the print's text
    const char* killer;
    int killerSlot;
    const char* victim;
    int victimSlot;
    const char* means;
  };
  const Case cases[] = {
      {"dem/qba_awesome_demo1.dem", "levelord chewed on markd's boomstick",
       "markd", 4, "levelord", 2, "shotgun"},
      {"mvd/psk_duel_dm3_1154.mvd", nullptr, "ToT_Oddjob", 0, ". ParadokS", 1,
       "rocket"},
      {"dm2/lq2_testduel.dm2", "shloo was railed by claire", "claire", 2,
       "shloo", 1, "railgun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<json> events = CorpusEvents(c.file);
    bool seen = false;
    for (std::size_t i = 1; i < events.size() && !seen; ++i) {
      const json& frag = events[i];
      if (frag["event"] != "frag" || frag["killer"] != c.killer ||
          frag["victim"] != c.victim || frag["means"] != c.means) {
        continue;
      }
      seen = true;
      EXPECT_EQ(frag["killer_slot"], c.killerSlot);
      EXPECT_EQ(frag["victim_slot"], c.victimSlot);
      EXPECT_EQ(frag["suicide"], false);
      EXPECT_EQ(frag["teamkill"], false);
      const json& print = events[i - 1];
      EXPECT_EQ(print["event"], "print");
      EXPECT_EQ(print["time"], frag["time"]);
      if (c.line != nullptr) EXPECT_EQ(print["text"], c.line);
    }
    EXPECT_TRUE(seen);
  }
}

TEST(GameStructure, QuakeWorldTimesRunFromTheFirstBlock) {
  SKIP_WITHOUT_CORPUS();
  // 85 s and 16.8 s recordings; the client's clock read 138 s and 4117 s.
  const std::pair<const char*, double> cases[] = {{"qwd/qba_bug.qwd", 86},
                                                  {"qwd/psk_bps.qwd", 17}};
  for (const auto& [file, length] : cases) {
    SCOPED_TRACE(file);
    std::vector<json> events = CorpusEvents(file);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["event"], "level");
    EXPECT_EQ(events[0]["time"], 0);
    for (const json& event : events) {
      if (!event.contains("time")) continue;
      EXPECT_GE(event["time"].get<double>(), 0) << event.dump();
      EXPECT_LE(event["time"].get<double>(), length) << event.dump();
    }
  }
  std::string text = CorpusText("qwd/qba_bug.qwd");
  EXPECT_NE(text.find("\n[00:06] Biff sucks it down\n"), std::string::npos);
}

// The block with its time stamp (the recording client's clock) set.
Bytes StampedAt(float seconds, Bytes block) {
  auto bits = std::bit_cast<std::uint32_t>(seconds);
  for (int i = 0; i < 4; ++i) block[i] = std::uint8_t(bits >> (8 * i));
  return block;
}

// The first packet's stamp is the recording's start, though the packet
// holds nothing but a nop.
TEST(GameStructure, QuakeWorldTimesCountFromAFirstBlockThatSaysNothing) {
  ScratchDir dir;
  WriteFileBytes(
      dir.Path("a.qwd"),
      QwDemo({QwCmdBlock(), StampedAt(10.0f, QwReadBlock(Msg().U8(1))),
              StampedAt(10.5f, QwReadBlock(Print("hello\n")))}));
  RunResult run =
      RunScrivel({"-f", "jsonl", "-o", "out.log", "a.qwd"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json> events = Events(ReadFileBytes(dir.Path("out.log")));
  ASSERT_EQ(OfKind(events, "print").size(), 1u);
  EXPECT_EQ(OfKind(events, "print")[0]["time"], 0.5);
  EXPECT_EQ(OfKind(events, "print")[0]["elapsed"], 0.5);
}

// A Quake II recording begins at its first frame, though that frame says
// nothing; its length covers its last frame.
TEST(GameStructure, Quake2TimesCountFromTheFirstFrame) {
  auto frame = [](std::int32_t number) {
    return Msg().U8(q2::svc_frame).I32(number).I32(-1).U8(0).U8(0).bytes;
  };
  Bytes demo = Q2Demo(
      {Q2Block(Msg()
                   .U8(q2::svc_serverdata)
                   .I32(34)
                   .U32(1)
                   .U8(0)
                   .Str("baseq2")
                   .U16(0)
                   .Str("The Edge")),
       Q2Block(frame(1)),
       Q2Block(Concat(
           {frame(14), Msg().U8(q2::svc_print).U8(3).Str("claire: hi\n")})),
       Q2Block(frame(23))});
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dm2"), demo);
  RunResult run =
      RunScrivel({"-f", "jsonl", "-o", "out.log", "a.dm2"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json> events = Events(ReadFileBytes(dir.Path("out.log")));
  ASSERT_EQ(OfKind(events, "print").size(), 1u);
  EXPECT_EQ(OfKind(events, "print")[0]["time"], 1.4);
  EXPECT_EQ(OfKind(events, "print")[0]["elapsed"], 1.3);
  ASSERT_EQ(OfKind(events, "summary").size(), 1u);
  EXPECT_EQ(OfKind(events, "summary")[0]["length"], 2.2);
}

// Quake's time starts over at every level; the seconds since the recording
// began run on.
TEST(GameStructure, ElapsedRunsOnAcrossLevels) {
  SKIP_WITHOUT_CORPUS();
  std::vector<json> events = CorpusEvents("dem/qba_cronobot_cbot1.dem");
  double last = 0;
  for (const json& event : events) {
    if (!event.contains("elapsed")) continue;
    double elapsed = event["elapsed"];
    EXPECT_GE(elapsed, last) << event.dump();
    last = elapsed;
  }
  EXPECT_GT(last, 600);
}

// The pickup line that the server sent as "You get " and the rest in the
// next block is one line in the readable formats.
TEST(GameStructure, MultiViewPrintsOverTwoBlocksAreOneLine) {
  SKIP_WITHOUT_CORPUS();
  const char* file = "mvd/psk_2on2_dm4_1259.mvd";
  int whole = 0;
  for (const json& print : OfKind(CorpusEvents(file), "print")) {
    EXPECT_NE(print["raw"], "You get ");
    if (print["text"] ==
        "You get the Rocket Launcher, 84 shells, 30 nails, 1 rockets, 12 "
        "cells") {
      EXPECT_EQ(print["raw"],
                "You get the Rocket Launcher, 84 shells, 30 nails, 1 rockets, "
                "12 cells\n");
      ++whole;
    }
  }
  EXPECT_EQ(whole, 1);
  std::string text = CorpusText(file);
  EXPECT_NE(text.find("] You get the Rocket Launcher, 84 shells, 30 nails, 1 "
                      "rockets, 12 cells\n"),
            std::string::npos);
  EXPECT_EQ(text.find("] You get\n"), std::string::npos);
}

// The clients' colour codes leave the readable text and stay in the raw.
TEST(GameStructure, ColourCodesAreStrippedFromReadableText) {
  SKIP_WITHOUT_CORPUS();
  const char* file = "mvd/psk_2on2_dm4_1259.mvd";
  int coded = 0;
  for (const json& print : OfKind(CorpusEvents(file), "print")) {
    std::string raw = print["raw"];
    std::string text = print["text"];
    if (raw.find("&cf13") == std::string::npos) continue;
    ++coded;
    EXPECT_EQ(text.find("&c"), std::string::npos) << text;
  }
  EXPECT_GT(coded, 0);
  std::string text = CorpusText(file);
  EXPECT_EQ(text.find("&cf"), std::string::npos);
  EXPECT_NE(text.find("took {rl pack}"), std::string::npos);
}

// Scores per level: a Quake demo over two levels, where a bot leaves the
// first with 3 frags, a player only chats, and Ann plays on; and Quake II's
// recording player, whose score comes in the player state alone.
TEST(GameStructure, EachLevelItsScoreboard) {
  auto level = [](const char* title, const char* model) {
    return Msg()
        .U8(quake::svc_serverinfo)
        .I32(15)
        .U8(8)
        .U8(1)
        .Str(title)
        .Str(model)
        .Str("")
        .Str("")
        .bytes;
  };
  auto name = [](unsigned slot, const char* text) {
    return Msg().U8(svc_updatename).U8(slot).Str(text).bytes;
  };
  auto frags = [](unsigned slot, unsigned count) {
    return Msg().U8(quake::svc_updatefrags).U8(slot).U16(count).bytes;
  };
  Bytes quake = QuakeDemo({
      QuakeBlock(
          Concat({level("One", "maps/dm4.bsp"), name(0, "Ann"), name(1, "Bot"),
                  name(2, "Cy"), frags(0, 12), frags(1, 3)})),
      QuakeBlock(Msg().U8(svc_print).Str("\x01"
                                         "Cy: hi\n")),
      QuakeBlock(Concat({name(1, ""), frags(1, 0), frags(0, 15)})),
      QuakeBlock(
          Concat({level("Two", "maps/dm6.bsp"), name(2, "Ann"), frags(2, 4)})),
  });
  std::string skin = "claire\\female/athena";
  Bytes quake2 =
      Q2Demo({Q2Block(Concat({Msg()
                                  .U8(q2::svc_serverdata)
                                  .I32(34)
                                  .U32(1)
                                  .U8(0)
                                  .Str("baseq2")
                                  .U16(1)
                                  .Str("The Edge")
                                  .bytes,
                              Msg()
                                  .U8(q2::svc_configstring)
                                  .U16(q2::CS_PLAYERSKINS + 1)
                                  .Str(skin)
                                  .bytes,
                              // Two statistics, STAT_FRAGS the second.
                              Msg()
                                  .U8(q2::svc_playerinfo)
                                  .U16(0)
                                  .U32((1u << 1) | (1u << q2::STAT_FRAGS))
                                  .U16(100)
                                  .U16(5)
                                  .bytes}))});
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), quake);
  WriteFileBytes(dir.Path("b.dm2"), quake2);
  RunResult run =
      RunScrivel({"-f", "jsonl", "-o", "out.log", "a.dem", "b.dm2"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json> summaries =
      OfKind(Events(ReadFileBytes(dir.Path("out.log"))), "summary");
  ASSERT_EQ(summaries.size(), 2u);
  const json& maps = summaries[0]["maps"];
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0]["scores"],
            json::parse(R"([{"name":"Bot","raw":"Bot","frags":3},
                            {"name":"Ann","raw":"Ann","frags":15},
                            {"name":"Cy","raw":"Cy","frags":null}])"));
  EXPECT_EQ(maps[1]["scores"],
            json::parse(R"([{"name":"Ann","raw":"Ann","frags":4}])"));
  std::map<std::string, json> players;
  for (const json& player : summaries[0]["players"]) {
    players[player["name"]] = player;
  }
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players["Ann"]["frags"], 19);
  EXPECT_EQ(players["Ann"]["levels"],
            json::parse(R"([{"map":0,"frags":15},{"map":1,"frags":4}])"));
  EXPECT_EQ(players["Bot"]["frags"], 3);
  EXPECT_TRUE(players["Cy"]["frags"].is_null());
  ASSERT_EQ(summaries[1]["players"].size(), 1u);
  EXPECT_EQ(summaries[1]["players"][0]["name"], "claire");
  EXPECT_EQ(summaries[1]["players"][0]["frags"], 5);
}

// A name with a line feed ("boo boo\n" in the Threewave CTF recordings)
// is one player: the deaths whose print it cuts in two name that player,
// and the summary lists that player once; a level's scoreboard is kept at
// the map change that ends the recording.
TEST(GameStructure, ANameWithALineFeedIsOnePlayer) {
  SKIP_WITHOUT_CORPUS();
  std::vector<json> events = CorpusEvents("dem/3wctf_ctfdemo1.dem");
  int booBoo = 0;
  for (const json& frag : OfKind(events, "frag")) {
    for (const char* role : {"killer", "victim"}) {
      if (frag[role] != "boo boo ") continue;
      ++booBoo;
      EXPECT_FALSE(frag[std::string(role) + "_slot"].is_null()) << frag.dump();
    }
  }
  EXPECT_GT(booBoo, 20);
  std::vector<json> summary = OfKind(events, "summary");
  ASSERT_EQ(summary.size(), 1u);
  int listed = 0;
  for (const json& player : summary[0]["players"]) {
    if (std::string(player["name"]).starts_with("boo boo")) ++listed;
  }
  EXPECT_EQ(listed, 1);
  const json& maps = summary[0]["maps"];
  ASSERT_EQ(maps.size(), 2u);
  int ctf1 = 0;
  for (const json& score : maps[0]["scores"]) ctf1 += score["frags"].get<int>();
  EXPECT_GT(ctf1, 0);  // the first level's frags, not the second's zeros
}

// DarkPlaces' demos name their players as Quake's do; a colour-coded title
// reads without its codes.
TEST(GameStructure, DarkPlacesDemosListTheirPlayers) {
  SKIP_WITHOUT_CORPUS();
  std::vector<json> events = CorpusEvents("dem-dp/q1dp_duel_DP7.dem");
  std::vector<json> summary = OfKind(events, "summary");
  ASSERT_EQ(summary.size(), 1u);
  std::map<std::string, json> players;
  for (const json& player : summary[0]["players"]) {
    players[player["name"]] = player;
  }
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players["Recorder"]["frags"], -1);
  EXPECT_EQ(players["Buddy"]["frags"], 2);
  ASSERT_EQ(summary[0]["maps"].size(), 2u);
  EXPECT_EQ(summary[0]["maps"][0]["scores"].size(), 2u);

  std::vector<json> levels =
      OfKind(CorpusEvents("dem-dp/nexuiz_bench1.dem"), "level");
  ASSERT_FALSE(levels.empty());
  std::string title = levels[0]["title"];
  EXPECT_EQ(title.find('^'), std::string::npos) << title;
  EXPECT_NE(std::string(levels[0]["raw"]).find('^'), std::string::npos);
  EXPECT_NE(CorpusText("dem-dp/nexuiz_bench1.dem")
                .find("\n-- level: strength \"Strength by Strahlemann\"\n"),
            std::string::npos);
}

// A Quake demo where slot 0 is Bob, says something, is renamed Rob and says
// something more; slot 1, Eve, talks too and kills Rob.
Bytes RenamedPlayerDemo() {
  auto name = [](unsigned slot, const char* text) {
    return Msg().U8(svc_updatename).U8(slot).Str(text).bytes;
  };
  auto print = [](const char* text) {
    return Msg().U8(svc_print).Str(text).bytes;
  };
  return QuakeDemo({
      QuakeBlock(Concat({name(0, "Bob"), name(1, "Eve")})),
      QuakeBlock(print("\x01"
                       "Bob: hi\n")),
      QuakeBlock(print("\x01"
                       "Eve: hello\n")),
      QuakeBlock(name(0, "Rob")),
      QuakeBlock(print("\x01"
                       "Rob: I am Rob now\n")),
      QuakeBlock(print("Rob was ax-murdered by Eve\n")),
      QuakeBlock(print("Eve: gg\n")),
  });
}

// A --player name that no player of the run bears is said on standard
// error, once, after the run; the names that match are not.
TEST(GameStructure, PlayerNamingNoOneSaysSo) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), RenamedPlayerDemo());
  WriteFileBytes(dir.Path("b.dem"), RenamedPlayerDemo());
  RunResult run = RunScrivel({"-f", "text", "--player", "Eve", "--player",
                              "Zed", "-o", "out.log", "a.dem", "b.dem"},
                             dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "scrivel: --player Zed: no player of the run has that "
            "name\n");
  run = RunScrivel({"--player", "Rob", "-o", "out.log", "a.dem"}, dir.path);
  EXPECT_EQ(run.err, "");
}

TEST(GameStructure, PlayerFollowsASlotThroughAChangeOfName) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), RenamedPlayerDemo());
  RunResult run = RunScrivel(
      {"-f", "text", "--player", "Bob", "-o", "out.log", "a.dem"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")),
            "== demo: a.dem\n"
            "[00:00] Bob: hi\n"
            "[00:00] Rob: I am Rob now\n"
            "[00:00] Rob was ax-murdered by Eve\n");
  // The raw log takes the same lines, as the game's bytes.
  run = RunScrivel({"--player", "Eve", "-o", "out.log", "a.dem"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")),
            "\x01"
            "Eve: hello\r\nRob was ax-murdered by Eve\r\n");
  // jsonl: the frag and the summary's counts.
  run = RunScrivel({"-f", "jsonl", "-o", "out.log", "a.dem"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<json> events = Events(ReadFileBytes(dir.Path("out.log")));
  std::vector<json> frags = OfKind(events, "frag");
  ASSERT_EQ(frags.size(), 1u);
  EXPECT_EQ(frags[0]["killer"], "Eve");
  EXPECT_EQ(frags[0]["killer_slot"], 1);
  EXPECT_EQ(frags[0]["victim"], "Rob");
  EXPECT_EQ(frags[0]["victim_slot"], 0);
  EXPECT_EQ(frags[0]["means"], "axe");
  std::vector<json> summary = OfKind(events, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["chat_lines"], 3);
  EXPECT_EQ(summary[0]["obituaries"], 1);
}

// A mod's own death line is a frag with the user's pattern, and an
// obituary-like print without one is counted as unmatched.
TEST(GameStructure, UserPatternsReadTheModsDeaths) {
  ScratchDir dir;
  Bytes demo = QuakeDemo(
      {QuakeBlock(Concat({Msg().U8(svc_updatename).U8(0).Str("Bob").bytes,
                          Msg().U8(svc_updatename).U8(1).Str("Eve").bytes,
                          Msg()
                              .U8(svc_print)
                              .Str("Eve was slapped silly by Bob's trout\n")
                              .bytes}))});
  WriteFileBytes(dir.Path("a.dem"), demo);
  WriteFileBytes(
      dir.Path("deaths.txt"),
      std::string("# a mod's trout\n"
                  "kill\ttrout\t%v was slapped silly by %k's trout\n"));
  RunResult run =
      RunScrivel({"-f", "jsonl", "-o", "out.log", "a.dem"}, dir.path);
  std::vector<json> events = Events(ReadFileBytes(dir.Path("out.log")));
  EXPECT_TRUE(OfKind(events, "frag").empty());
  ASSERT_EQ(OfKind(events, "summary").size(), 1u);
  EXPECT_EQ(OfKind(events, "summary")[0]["unmatched_obituaries"], 1);
  run = RunScrivel(
      {"-f", "jsonl", "--obituaries", "deaths.txt", "-o", "out.log", "a.dem"},
      dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  events = Events(ReadFileBytes(dir.Path("out.log")));
  std::vector<json> frags = OfKind(events, "frag");
  ASSERT_EQ(frags.size(), 1u);
  EXPECT_EQ(frags[0]["killer"], "Bob");
  EXPECT_EQ(frags[0]["victim"], "Eve");
  EXPECT_EQ(frags[0]["means"], "trout");
  EXPECT_EQ(OfKind(events, "summary")[0]["unmatched_obituaries"], 0);
  // A file that cannot be read is a wrong option; the log is not touched.
  run = RunScrivel(
      {"-f", "jsonl", "--obituaries", "none.txt", "-o", "other.log", "a.dem"},
      dir.path);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("none.txt"), std::string::npos);
  EXPECT_FALSE(FileExists(dir.Path("other.log")));
}

TEST(GameStructure, ColourOnlyWhenAskedOrOnATerminal) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), RenamedPlayerDemo());
  // The log is a file: no colour unless asked for.
  RunResult run =
      RunScrivel({"-f", "text", "-o", "out.log", "a.dem"}, dir.path);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")).find('\x1b'), std::string::npos);
  run = RunScrivel(
      {"-f", "text", "--color", "always", "-o", "out.log", "a.dem"}, dir.path);
  std::string log = ReadFileBytes(dir.Path("out.log"));
  EXPECT_NE(log.find("[00:00] \x1b[32mBob: hi\x1b[0m\n"), std::string::npos);
  EXPECT_NE(log.find("[00:00] \x1b[31mRob was ax-murdered by Eve\x1b[0m\n"),
            std::string::npos);
  run = RunScrivel({"-f", "text", "--color", "sometimes", "a.dem", "out.log"},
                   dir.path);
  EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace scrivel::test
