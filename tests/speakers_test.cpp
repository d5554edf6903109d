// The player table as the protocols update it, and the speaker of chat lines
// in the forms the games print them.
#include "speakers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jsonl_bytes.h"
#include "scrivel_run.h"

namespace scrivel {
namespace {

TEST(PlayerTable, FollowsNamesAndTeamsBySlot) {
  PlayerTable players;
  SetPlayerName(players, 3, "Biff");
  EXPECT_EQ(PlayerName(players, 3), "Biff");
  EXPECT_EQ(PlayerName(players, 0), "");
  EXPECT_EQ(PlayerName(players, 9), "");
  EXPECT_EQ(PlayerName(players, -1), "");

  SetPlayerColors(players, 3, 0x4D);  // shirt 4, pants 13
  EXPECT_EQ(players.slots[3].team, "13");

  SetPlayerName(players, 3, "Biff2");  // a name change keeps the slot
  EXPECT_EQ(PlayerName(players, 3), "Biff2");
  EXPECT_EQ(players.slots[3].team, "13");

  SetPlayerName(players, 3, "");  // the player left
  EXPECT_EQ(PlayerName(players, 3), "");
  EXPECT_EQ(players.slots[3].team, "");
}

TEST(PlayerTable, IgnoresSlotsNoProtocolHas) {
  PlayerTable players;
  SetPlayerName(players, kMaxPlayerSlots, "far");
  SetPlayerName(players, -5, "negative");
  SetPlayerTeam(players, 1 << 30, "red");
  EXPECT_TRUE(players.slots.empty());
  SetPlayerName(players, kMaxPlayerSlots - 1, "last");
  EXPECT_EQ(PlayerName(players, kMaxPlayerSlots - 1), "last");
}

TEST(PlayerTable, ReadsQuakeWorldUserinfoAndSetinfo) {
  PlayerTable players;
  SetPlayerUserinfo(players, 2,
                    "\\*client\\ezQuake 7250\\name\\: Cenobite\\team\\red"
                    "\\topcolor\\4");
  EXPECT_EQ(PlayerName(players, 2), ": Cenobite");
  EXPECT_EQ(players.slots[2].team, "red");

  SetPlayerInfoKey(players, 2, "team", "blue");
  SetPlayerInfoKey(players, 2, "skin", "base");
  EXPECT_EQ(players.slots[2].team, "blue");
  SetPlayerInfoKey(players, 2, "name", "Cenobite");
  EXPECT_EQ(PlayerName(players, 2), "Cenobite");

  SetPlayerUserinfo(players, 2, "");  // the slot is emptied
  EXPECT_EQ(PlayerName(players, 2), "");
}

TEST(PlayerTable, ReadsQuake2PlayerConfigstrings) {
  PlayerTable players;
  SetQuake2PlayerSkin(players, 0, "claire\\female/athena");
  SetQuake2PlayerSkin(players, 1, "shloo\\male/grunt");
  SetQuake2PlayerSkin(players, 2, "noskin");
  EXPECT_EQ(PlayerName(players, 0), "claire");
  EXPECT_EQ(PlayerName(players, 1), "shloo");
  EXPECT_EQ(PlayerName(players, 2), "noskin");
  SetQuake2PlayerSkin(players, 1, "");
  EXPECT_EQ(PlayerName(players, 1), "");
}

TEST(InfoValue, FindsKeysAnywhereInTheString) {
  const std::string info = "\\name\\bob\\team\\\\skin\\base";
  EXPECT_EQ(InfoValue(info, "name"), "bob");
  EXPECT_EQ(InfoValue(info, "team"), "");
  EXPECT_EQ(InfoValue(info, "skin"), "base");
  EXPECT_EQ(InfoValue(info, "bob"), "");             // a value is not a key
  EXPECT_EQ(InfoValue("name\\bob", "name"), "bob");  // no leading backslash
  EXPECT_EQ(InfoValue("\\name", "name"), "");
  EXPECT_EQ(InfoValue("", "name"), "");
}

struct SpeakerCase {
  std::string line;
  int slot;  // -1: nobody
  bool team;
  bool spectator;
  std::string said;
};

TEST(FindSpeaker, NamesThePlayerWhoseNameBeginsTheChatLine) {
  PlayerTable players;
  SetPlayerName(players, 0, "Biff");
  SetPlayerName(players, 1, "Biff the 2nd");
  SetPlayerName(players, 2, ": Cenobite");  // a real name from a 4on4 .mvd
  SetPlayerName(players, 3, "shloo");
  SetPlayerName(players, 5, "Recorder");

  const SpeakerCase cases[] = {
      // Quake's Host_Say puts 0x01 before the name.
      {"\x01"
       "Biff: I'm switching to the nailgun\n",
       0, false, false, "I'm switching to the nailgun\n"},
      {"\x01(Biff): go quad\n", 0, true, false, "go quad\n"},
      // The longer name wins where both fit.
      {"Biff the 2nd: hi\n", 1, false, false, "hi\n"},
      {"(Biff the 2nd): hi\n", 1, true, false, "hi\n"},
      // KTX team chat, the 0x0D its clients send before the text included.
      {"(: Cenobite): \r: Cenobite {&cf00lost&cfff}\n", 2, true, false,
       "\r: Cenobite {&cf00lost&cfff}\n"},
      {": Cenobite: gg\n", 2, false, false, "gg\n"},
      // Quake II's Cmd_Say_f.
      {"shloo: gg\n", 3, false, false, "gg\n"},
      // The QuakeWorld servers' spectators.
      {std::string(kSpectatorTag) + "Recorder: ready for a duel\n", 5, false,
       true, "ready for a duel\n"},
      // Nobody: a name not followed by ": ", a name in the middle, a
      // stranger, an obituary.
      {"Biff entered the game\n", -1, false, false, ""},
      {"Biff:no space\n", -1, false, false, ""},
      {"Welcome, Biff: enjoy\n", -1, false, false, ""},
      {"Zed: hello\n", -1, false, false, ""},
      {"shloo was railed by claire\n", -1, false, false, ""},
      {"(Biff) : x\n", -1, false, false, ""},
      {"", -1, false, false, ""},
  };
  for (const SpeakerCase& c : cases) {
    std::optional<Speaker> speaker = FindSpeaker(players, c.line);
    if (c.slot < 0) {
      EXPECT_FALSE(speaker.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(speaker.has_value()) << c.line;
    EXPECT_EQ(speaker->slot, c.slot) << c.line;
    EXPECT_EQ(speaker->name, PlayerName(players, c.slot)) << c.line;
    EXPECT_EQ(speaker->team, c.team) << c.line;
    EXPECT_EQ(speaker->spectator, c.spectator) << c.line;
    EXPECT_EQ(c.line.substr(speaker->textStart), c.said) << c.line;
  }
}

TEST(FindSpeaker, FollowsANameChange) {
  PlayerTable players;
  SetPlayerName(players, 4, "newbie");
  EXPECT_EQ(FindSpeaker(players, "newbie: hi\n")->slot, 4);
  SetPlayerName(players, 4, "veteran");
  EXPECT_FALSE(FindSpeaker(players, "newbie: hi\n").has_value());
  EXPECT_EQ(FindSpeaker(players, "veteran: hi again\n")->slot, 4);
}

TEST(FindSpeaker, NobodyInAnEmptyTable) {
  PlayerTable players;
  EXPECT_FALSE(FindSpeaker(players, "Biff: hi\n").has_value());
  SetPlayerName(players, 0, "");
  EXPECT_FALSE(FindSpeaker(players, ": hi\n").has_value());
}

// The chat prints (the events jsonl marks "chat") of a real recording.
std::vector<std::string> ChatPrints(const std::string& demo) {
  test::ScratchDir dir;
  test::RunResult run =
      test::RunScrivel({"-f", "jsonl", "-o", "-", demo}, dir.path);
  EXPECT_EQ(run.status, 0) << demo;
  std::vector<std::string> prints;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    auto event = nlohmann::json::parse(run.out.substr(start, end - start));
    start = end + 1;
    if (event.value("event", "") == "print" && event.value("chat", false)) {
      prints.push_back(test::BytesOfRawField(event.value("raw", "")));
    }
  }
  return prints;
}

TEST(CorpusSpeakers, EveryPlayersChatHasItsSpeaker) {
  std::string corpus = test::CorpusDir();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  }
  struct Recording {
    std::string file;
    std::vector<std::string> names;  // as the recording's prints show them
    int said;                        // chat prints a player said
    int teamSaid;                    // of them team chat
  };
  const Recording recordings[] = {
      // A KTX 4on4: every player's name starts with a team glyph, and the
      // team messages carry the clients' 0x0D and colour codes.
      {"mvd/psk_4on4_dm3_1022.mvd",
       {"\x1c ParadokS", ": Nightwing", ": Cenobite", ": Sujoy", ": Timber",
        "> Gunner", "> MrJustice", "> DanJ"},
       51,
       51},
      {"dm2/lq2_testduel.dm2", {"shloo", "claire", "lolek?-papuga"}, 6, 0},
  };
  for (const Recording& recording : recordings) {
    std::string path = corpus + "/" + recording.file;
    if (!test::FileExists(path)) {
      ADD_FAILURE() << path << " is missing from the corpus";
      continue;
    }
    PlayerTable players;
    for (std::size_t slot = 0; slot < recording.names.size(); ++slot) {
      SetPlayerName(players, int(slot), recording.names[slot]);
    }
    int said = 0, teamSaid = 0;
    for (const std::string& print : ChatPrints(path)) {
      std::optional<Speaker> speaker = FindSpeaker(players, print);
      if (!speaker) continue;
      ++said;
      teamSaid += speaker->team;
      // What was said follows the name and its ": ".
      EXPECT_EQ(print.substr(0, speaker->textStart).back(), ' ') << print;
    }
    EXPECT_EQ(said, recording.said) << recording.file;
    EXPECT_EQ(teamSaid, recording.teamSaid) << recording.file;
  }
}

}  // namespace
}  // namespace scrivel
