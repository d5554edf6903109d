// Obituaries read by the games' message tables: real lines from the corpus
// for each game, the order patterns are tried in, the player table settling
// a line that splits more than one way, the lines that only look like
// obituaries, and the user's pattern file. Then the real recordings through
// the built program.
#include "obituaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jsonl_bytes.h"
#include "scrivel_run.h"

namespace scrivel {
namespace {

using enum ObituaryRole;

// One printed line together with the complete reading it must give. For a suicide, killer and
// victim hold the same name. An empty killer stands for the world, an unnamed teammate or a player
// with no name, and an empty victim for a teammate the line leaves unnamed or, again, a nameless
// player.
struct ObituaryCase {
  GameKind kind;
  std::string line;  // the game's bytes, as printed
  std::string killer;
  std::string victim;
  // The table's label for the weapon or cause, not a word taken from the line: "chewed on tedbot's
  // boomstick" must give "shotgun".
  std::string means;
  ObituaryRole role;
};

// Reads the case's line and compares every field of the result. With both pointers left null only
// the game's own tables can answer, so a test that needs user patterns or a player table has to
// pass them.
void ExpectReads(const ObituaryCase& c, const ObituaryPatterns* user = nullptr,
                 const PlayerTable* players = nullptr) {
  ObituaryReading reading = ReadObituary(c.line, c.kind, user, players);
  // A fatal assertion returns from this helper only, so the caller's loop still goes on to its
  // remaining cases. The line is streamed into each message because a failure is reported at this
  // spot, not at the case.
  ASSERT_EQ(reading.verdict, ObituaryVerdict::Matched) << c.line;
  const Obituary& frag = reading.obituary;
  EXPECT_EQ(frag.killer, c.killer) << c.line;
  EXPECT_EQ(frag.victim, c.victim) << c.line;
  EXPECT_EQ(frag.means, c.means) << c.line;
  EXPECT_EQ(frag.role, c.role) << c.line;
  // The flag is wider than the SelfKill role: a world death such as lava must set it too. Both
  // flags are derived from the role here, so the cases need not spell them out.
  EXPECT_EQ(frag.suicide, c.role == SelfKill || c.role == WorldKill) << c.line;
  EXPECT_EQ(frag.teamkill, c.role == TeamKill) << c.line;
}

// Lines as the corpus recordings print them (the file in the comment).
TEST(ReadObituary, QuakeLines) {
  const ObituaryCase cases[] = {
      // qba_dem2_3.dem
      {GameKind::Quake, "RUMble chewed on tedbot's boomstick\n", "tedbot",
       "RUMble", "shotgun", Kill},
      {GameKind::Quake, "RUMble was nailed by tedbot\n", "tedbot", "RUMble",
       "nailgun", Kill},
      {GameKind::Quake, "gRinx was punctured by RUMble\n", "RUMble", "gRinx",
       "super nailgun", Kill},
      {GameKind::Quake, "tedbot ate 2 loads of RUMble's buckshot\n", "RUMble",
       "tedbot", "super shotgun", Kill},
      // 3wctf_ctfdemo1.dem: names with spaces and dashes
      {GameKind::Quake, "the_dm-ohio rides Chewey's rocket\n", "Chewey",
       "the_dm-ohio", "rocket", Kill},
      {GameKind::Quake, "cerveza-ohio was gibbed by Chewey's rocket\n",
       "Chewey", "cerveza-ohio", "rocket", Kill},
      // A player who never set a name (3wctf_ctfdemo1.dem) and one killed
      // by such a player.
      {GameKind::Quake, " chewed on BoC-MacAttack's boomstick\n",
       "BoC-MacAttack", "", "shotgun", Kill},
      {GameKind::Quake, "Bob was nailed by \n", "", "Bob", "nailgun", Kill},
      {GameKind::Quake, "KING CHANGO accepts SBot.STUPID's shaft\n",
       "SBot.STUPID", "KING CHANGO", "lightning", Kill},
      {GameKind::Quake, "Bot2 was telefragged by Bot5\n", "Bot5", "Bot2",
       "telefrag", Kill},
      // One's own explosion with a weapon other than the grenade launcher
      // in hand; the "kill" command prints "suicides".
      {GameKind::Quake, "[MATADOR]-[WL] becomes bored with life\n",
       "[MATADOR]-[WL]", "[MATADOR]-[WL]", "rocket", SelfKill},
      {GameKind::Quake, "Bot1 visits the Volcano God\n", "", "Bot1", "lava",
       WorldKill},
      {GameKind::Quake, "Bot1 turned into hot slag\n", "", "Bot1", "lava",
       WorldKill},
      // q1_dm_999.dem: the "kill" command on a QuakeWorld-style mod
      {GameKind::Quake, "Recorder suicides\n", "Recorder", "Recorder",
       "suicide", SelfKill},
      // rr_vkquake_dm_666.dem: the 2021 release's game code, its key unread
      {GameKind::Quake, "$qc_suicidesRecorder", "Recorder", "Recorder",
       "suicide", SelfKill},
      // The single player game's monsters.
      {GameKind::Quake, "player was smashed by a Shambler\n", "", "player",
       "shambler", WorldKill},
      {GameKind::Quake, "Satan's power deflects Bob's telefrag\n", "", "Bob",
       "telefrag", WorldKill},
      {GameKind::Quake, "Bob mows down a teammate\n", "Bob", "", "teamkill",
       TeamKill},
  };
  for (const ObituaryCase& c : cases) ExpectReads(c);
}

TEST(ReadObituary, QuakeWorldLines) {
  // Several lines here also fit a more general wording and must not be read that way. "was
  // telefragged by his teammate" has to give an empty killer, not one named "his teammate", and "/
  // tincan's quad rocket" is still the means "rocket" with "/ tincan" as killer. Either side of a
  // team kill can be the unnamed one: "Alice checks her glasses" names the killer, "Alice was
  // crushed by her teammate" the victim. In a name like "\x1c ParadokS" the space ends the hex
  // escape; a hex digit straight after it would be taken into the escape.
  const ObituaryCase cases[] = {
      // psk_4on4_dm3_1022.mvd: KTX, names with glyphs and colons
      {GameKind::QuakeWorld, "\x1c ParadokS was telefragged by : Nightwing\n",
       ": Nightwing", "\x1c ParadokS", "telefrag", Kill},
      {GameKind::QuakeWorld, ": Cenobite was telefragged by his teammate\n", "",
       ": Cenobite", "telefrag", TeamKill},
      {GameKind::QuakeWorld, ": Nightwing was lead poisoned by > DanJ\n",
       "> DanJ", ": Nightwing", "shotgun", Kill},
      {GameKind::QuakeWorld, "> MrJustice was gibbed by : Timber's rocket\n",
       ": Timber", "> MrJustice", "rocket", Kill},
      {GameKind::QuakeWorld, ": Cenobite ate 2 loads of > Gunner's buckshot\n",
       "> Gunner", ": Cenobite", "super shotgun", Kill},
      {GameKind::QuakeWorld, ": Nightwing was body pierced by > Gunner\n",
       "> Gunner", ": Nightwing", "nailgun", Kill},
      // mvd_ktx_ffa_e1m2.mvd and qw_pext_ffa.qwd
      {GameKind::QuakeWorld, "/ tincan was straw-cuttered by / goldenboy\n",
       "/ goldenboy", "/ tincan", "super nailgun", Kill},
      {GameKind::QuakeWorld, "Recorder ate 8 loads of / bro's buckshot\n",
       "/ bro", "Recorder", "super shotgun", Kill},
      {GameKind::QuakeWorld,
       "Recorder was brutalized by / tincan's quad rocket\n", "/ tincan",
       "Recorder", "rocket", Kill},
      {GameKind::QuakeWorld,
       "/ goldenboy was smeared by / tincan's quad rocket\n", "/ tincan",
       "/ goldenboy", "rocket", Kill},
      {GameKind::QuakeWorld, "Recorder suicides\n", "Recorder", "Recorder",
       "suicide", SelfKill},
      // ezqman_overkill.mvd
      {GameKind::QuakeWorld, "(DVC)judge dredd electrocutes himself.\n",
       "(DVC)judge dredd", "(DVC)judge dredd", "discharge", SelfKill},
      {GameKind::QuakeWorld,
       "(DVC)-Chriz accepts (DVC)judge dredd's discharge\n", "(DVC)judge dredd",
       "(DVC)-Chriz", "discharge", Kill},
      {GameKind::QuakeWorld, "(DVC)judge dredd discharges into the lava\n",
       "(DVC)judge dredd", "(DVC)judge dredd", "discharge", SelfKill},
      {GameKind::QuakeWorld, " DvCZmaN Z-28 visits the Volcano God\n", "",
       " DvCZmaN Z-28", "lava", WorldKill},
      // psk_duel_dm3_1154.mvd
      {GameKind::QuakeWorld, "\x1c ParadokS fell to his death\n", "",
       "\x1c ParadokS", "fall", WorldKill},
      // KTX lines no recording here has
      {GameKind::QuakeWorld, "Bob rips Alice a new one\n", "Bob", "Alice",
       "rocket", Kill},
      {GameKind::QuakeWorld, "Bob stomps Alice\n", "Bob", "Alice", "stomp",
       Kill},
      {GameKind::QuakeWorld, "Alice checks her glasses\n", "Alice", "",
       "teamkill", TeamKill},
      {GameKind::QuakeWorld, "Alice was crushed by her teammate\n", "", "Alice",
       "stomp", TeamKill},
      {GameKind::QuakeWorld,
       "Alice was literally stomped into particles by Bob!\n", "Bob", "Alice",
       "stomp", Kill},
      {GameKind::QuakeWorld, "Bob squished a teammate\n", "Bob", "", "squish",
       TeamKill},
  };
  for (const ObituaryCase& c : cases) ExpectReads(c);
}

TEST(ReadObituary, Quake2Lines) {
  // The means is finer here than the weapon's name: "ate claire's rocket" is a direct hit, "almost
  // dodged claire's rocket" is "rocket splash", and the two BFG wordings give "bfg effect" and
  // "bfg laser". The closing full stop in some lines is part of the game's text and must not end
  // up in a name or means.
  const ObituaryCase cases[] = {
      // lq2_testduel.dm2
      {GameKind::Quake2, "shloo was railed by claire\n", "claire", "shloo",
       "railgun", Kill},
      {GameKind::Quake2, "shloo almost dodged claire's rocket\n", "claire",
       "shloo", "rocket splash", Kill},
      {GameKind::Quake2, "claire was cut in half by shloo's chaingun\n",
       "shloo", "claire", "chaingun", Kill},
      {GameKind::Quake2, "shloo ate claire's rocket\n", "claire", "shloo",
       "rocket", Kill},
      // q2ba_adionbot_bots3.dm2
      {GameKind::Quake2, "Adion was blasted by TRex\n", "TRex", "Adion",
       "blaster", Kill},
      {GameKind::Quake2, "Adion couldn't hide from VoodooBot's BFG\n",
       "VoodooBot", "Adion", "bfg effect", Kill},
      {GameKind::Quake2, "TRex saw the pretty lights from VoodooBot's BFG\n",
       "VoodooBot", "TRex", "bfg laser", Kill},
      {GameKind::Quake2, "Adion didn't see VoodooBot's handgrenade\n",
       "VoodooBot", "Adion", "hand grenade splash", Kill},
      {GameKind::Quake2, "TRex was blown away by Adion's super shotgun\n",
       "Adion", "TRex", "super shotgun", Kill},
      {GameKind::Quake2, "VoodooBot tripped on its own grenade.\n", "VoodooBot",
       "VoodooBot", "grenade splash", SelfKill},
      // Lines of the game no recording here has; the grapple is CTF's.
      {GameKind::Quake2, "Bob does a back flip into the lava.\n", "", "Bob",
       "lava", WorldKill},
      {GameKind::Quake2, "Bob killed himself.\n", "Bob", "Bob", "suicide",
       SelfKill},
      {GameKind::Quake2, "Bob died.\n", "", "Bob", "died", WorldKill},
      {GameKind::Quake2, "Bob was caught by Alice's grapple\n", "Alice", "Bob",
       "grapple", Kill},
      {GameKind::Quake2, "Bob tried to invade Alice's personal space\n",
       "Alice", "Bob", "telefrag", Kill},
  };
  for (const ObituaryCase& c : cases) ExpectReads(c);
}

// Both lines are valid under the other game, as the cases above show. Only Matched is ruled out,
// so the test does not depend on whether the wrong game calls them Unmatched or NotObituary.
TEST(ReadObituary, EachGameReadsOnlyItsOwnTables) {
  // Quake II's rocket line is not Quake's, Quake's is not Quake II's.
  EXPECT_NE(
      ReadObituary("shloo ate claire's rocket\n", GameKind::Quake).verdict,
      ObituaryVerdict::Matched);
  EXPECT_NE(
      ReadObituary("Bob rides Alice's rocket\n", GameKind::Quake2).verdict,
      ObituaryVerdict::Matched);
}

// When two patterns fit the same line, the more specific one has to be tried first, since the
// general one would succeed with part of the fixed text swallowed into a name. The first case also
// shows that a WorldKill can carry a killer: Alice is named although the role is the world's.
TEST(ReadObituary, TheLongerPatternWins) {
  // "%v was telefragged by %k" would read "Alice's Satan's power" as the
  // killer.
  ExpectReads({GameKind::QuakeWorld,
               "Bob was telefragged by Alice's Satan's power\n", "Alice", "Bob",
               "telefrag", WorldKill});
  // Quake II: "%v blew up." is not "%v blew himself up."
  ExpectReads({GameKind::Quake2, "Bob blew himself up.\n", "Bob", "Bob",
               "rocket splash", SelfKill});
  ExpectReads(
      {GameKind::Quake2, "Bob blew up.\n", "", "Bob", "explosive", WorldKill});
}

// The line has two valid splits, at the first and at the second " was nailed by ". The same line
// is read twice, so the only thing that can change the answer is the player table.
TEST(ReadObituary, ThePlayerTableSettlesAnAmbiguousSplit) {
  // "A was nailed by B was nailed by C": without players the shortest victim
  // wins, with them the split that names two players.
  const std::string line = "Ann was nailed by Bo was nailed by Cy\n";
  ExpectReads(
      {GameKind::Quake, line, "Bo was nailed by Cy", "Ann", "nailgun", Kill});
  // The first player's name itself contains the pattern's text. Only the second split has both
  // halves in this table: victim "Ann was nailed by Bo", killer "Cy". The first split would need a
  // player called "Bo was nailed by Cy".
  PlayerTable players;
  SetPlayerName(players, 0, "Ann was nailed by Bo");
  SetPlayerName(players, 1, "Cy");
  ExpectReads(
      {GameKind::Quake, line, "Cy", "Ann was nailed by Bo", "nailgun", Kill},
      nullptr, &players);
}

// Lines read with the players of the table, whose names are made to trip
// the reading: the tables' own words, a line feed, a blank at either end.
TEST(ReadObituary, TrickyNamesWithThePlayerTable) {
  struct Case {
    std::vector<std::string> players;
    ObituaryCase reads;
  };
  const Case cases[] = {
      // A mission pack's kill, and its monster over KTX's "was crushed by %k"
      // (qba_awesome_demo1.dem).
      {{"levelord", "ParadoX"},
       {GameKind::Quake, "levelord was slammed by ParadoX's hammer\n",
        "ParadoX", "levelord", "hammer", Kill}},
      {{"levelord"},
       {GameKind::Quake, "levelord was crushed by a Guardian\n", "", "levelord",
        "guardian", WorldKill}},
      {{"Bob"},
       {GameKind::Quake, "Bob checks if his weapon is loaded\n", "Bob", "Bob",
        "rocket", SelfKill}},
      {{"Bob"},
       {GameKind::Quake, "Bob was vomited on by a Vomitus\n", "", "Bob",
        "vomitus", WorldKill}},
      {{"Bob"},
       {GameKind::QuakeWorld, "Bob killed by monster? :)\n", "", "Bob",
        "monster", WorldKill}},
      {{"Bob"},
       {GameKind::QuakeWorld, "Bob somehow becomes bored with life\n", "Bob",
        "Bob", "unknown", SelfKill}},
      // A name with a line feed, as the Threewave CTF recordings have it.
      {{"boo boo\n", "Hard_Line_DU"},
       {GameKind::Quake, "Hard_Line_DU ate 2 loads of boo boo\n's buckshot\n",
        "boo boo\n", "Hard_Line_DU", "super shotgun", Kill}},
      {{"boo boo\n", "Chewey"},
       {GameKind::Quake, "Chewey was nailed by boo boo\n\n", "boo boo\n",
        "Chewey", "nailgun", Kill}},
      // A blank at either end: the server's own (an .mvd print's trailing
      // blank joined to the next), or the name's.
      {{"(DVC)-Crypto", "(DVC)judge dredd"},
       {GameKind::QuakeWorld, " (DVC)-Crypto was nailed by (DVC)judge dredd\n",
        "(DVC)judge dredd", "(DVC)-Crypto", "nailgun", Kill}},
      {{" DvCZmaN Z-28"},
       {GameKind::QuakeWorld, " DvCZmaN Z-28 visits the Volcano God\n", "",
        " DvCZmaN Z-28", "lava", WorldKill}},
      {{"boo boo ", "Chewey"},
       {GameKind::Quake, "Chewey rides boo boo 's rocket\n", "boo boo ",
        "Chewey", "rocket", Kill}},
      // Names made of the tables' words: the split that names players wins
      // over the longer pattern that names none.
      {{"Al rides", "Bob's rocket"},
       {GameKind::Quake, "Al rides was nailed by Bob's rocket\n",
        "Bob's rocket", "Al rides", "nailgun", Kill}},
      {{"Al", "was nailed by Bob"},
       {GameKind::Quake, "Al rides was nailed by Bob's rocket\n",
        "was nailed by Bob", "Al", "rocket", Kill}},
  };
  for (const Case& c : cases) {
    PlayerTable players;
    for (std::size_t slot = 0; slot < c.players.size(); ++slot) {
      SetPlayerName(players, int(slot), c.players[slot]);
    }
    ExpectReads(c.reads, nullptr, &players);
  }
}

// Unmatched means the line looks like a death but no pattern reads it, while NotObituary means it
// does not even look like one. The corpus tests below count Unmatched as gaps in the tables, so
// ordinary prints must not land there.
TEST(ReadObituary, TellsLookalikesFromOtherPrints) {
  struct Case {
    GameKind kind;
    std::string line;
    ObituaryVerdict verdict;
  };
  // The buzzsaw line shares all its text up to the killer with Quake II's chaingun pattern, so the
  // text after the name has to be compared as well. " was nailed by " with both names empty is
  // Unmatched, whereas "Bob was nailed by " with just one empty is a kill in the Quake cases.
  const Case cases[] = {
      // Mods' own obituaries (3wctf_ctfdemo1.dem, q2ba_chaos_demo2.dm2).
      {GameKind::Quake, "turd spreads himself wide for the_dm-ohio's pole\n",
       ObituaryVerdict::Unmatched},
      {GameKind::Quake,
       "cerveza-ohio was blown to bits by the_dm-ohio's rocket\n",
       ObituaryVerdict::Unmatched},
      {GameKind::Quake2, "Athena was cut in half by Psycho's buzzsaw\n",
       ObituaryVerdict::Unmatched},
      // Everything else.
      {GameKind::Quake, "You got the Rocket Launcher\n",
       ObituaryVerdict::NotObituary},
      {GameKind::Quake, "Bot3 entered the game\n",
       ObituaryVerdict::NotObituary},
      {GameKind::QuakeWorld,
       "Psycho: BANG said the gun, SPLATTER said Jungle.\n",
       ObituaryVerdict::NotObituary},
      {GameKind::QuakeWorld, "Recorded by ezQuake (http://www.ezquake.com/)\n",
       ObituaryVerdict::NotObituary},
      {GameKind::QuakeWorld, "Team [red] leads by 3 frags\n",
       ObituaryVerdict::NotObituary},
      {GameKind::Quake, "Bot's movement is now enabled\n",
       ObituaryVerdict::NotObituary},
      {GameKind::Quake, "You were killed by your own rocket\n",
       ObituaryVerdict::NotObituary},
      {GameKind::Quake, "", ObituaryVerdict::NotObituary},
      {GameKind::Quake, "\n", ObituaryVerdict::NotObituary},
      // The pattern's words without a name are nobody's death.
      {GameKind::Quake, " was nailed by \n", ObituaryVerdict::Unmatched},
      {GameKind::Quake, " died\n", ObituaryVerdict::Unmatched},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadObituary(c.line, c.kind).verdict, c.verdict) << c.line;
  }
}

// The accepted line is 200 + 7 + 200 + 10 = 417 bytes and the refused one 101 * 22 = 2222, so any
// limit between the two satisfies this test.
TEST(ReadObituary, ALineLongerThanAnyObituaryIsNone) {
  // Two names of 200 bytes each fit; a print of many kills in one line does
  // not read as one.
  std::string ann(200, 'a'), bo(200, 'b');
  ExpectReads({GameKind::Quake, ann + " rides " + bo + "'s rocket\n", bo, ann,
               "rocket", Kill});
  std::string many;
  for (int i = 0; i < 100; ++i) many += "Ann rides Bo's rocket ";
  many += "Ann rides Bo's rocket\n";
  // Without a limit this line would fit "%v rides %k's rocket", with Ann as victim and nearly all
  // the rest as the killer's name.
  EXPECT_EQ(ReadObituary(many, GameKind::Quake).verdict,
            ObituaryVerdict::NotObituary);
}

// Giving a player table narrows the check: a death-like line counts only if a known name opens it.
// The same wording therefore passes for "turd" and fails for "Bob", even though turd appears later
// in Bob's line.
TEST(LooksLikeObituary, WithPlayersTheLineMustBeginWithOne) {
  PlayerTable players;
  SetPlayerName(players, 0, "turd");
  EXPECT_TRUE(
      LooksLikeObituary("turd was blown to bits by Bob's rocket\n", &players));
  EXPECT_FALSE(
      LooksLikeObituary("Bob was blown to bits by turd's rocket\n", &players));
  // A colon directly after the name is how chat is printed, so a player typing an obituary must
  // not be counted as dying.
  EXPECT_FALSE(LooksLikeObituary("turd: was killed by a rocket\n", &players));
}

TEST(AddObituaryPattern, RefusesWhatIsNotAPattern) {
  struct Case {
    std::string text;
    ObituaryRole role;
    bool good;
  };
  // %v stands for the victim, %k for the killer and %% for a percent sign; any other use of % is
  // refused. Kill needs both names, WorldKill and SelfKill need the victim, and TeamKill is
  // content with either one. Two names with nothing between them are refused because there would
  // be no telling where the first ends.
  const Case cases[] = {
      {"%v was fragged by %k's hammer", Kill, true},
      {"%k%% fragged %v", Kill, true},  // a literal percent
      {"%v was fragged", WorldKill, true},
      {"%v was fragged", SelfKill, true},
      {"%k fragged a friend", TeamKill, true},
      {"%v fragged by a friend", TeamKill, true},
      {"nobody here", Kill, false},
      {"%v was fragged", Kill, false},       // a kill names both
      {"%k was fragged", WorldKill, false},  // a world death names the victim
      {"%v%k", Kill, false},                 // no text between the names
      {"%v and %v", WorldKill, false},
      {"%v got %d frags", WorldKill, false},
      {"%v ends in %", WorldKill, false},
      {"", Kill, false},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, so that the size check below sees this pattern alone.
    ObituaryPatterns patterns;
    std::string error;
    EXPECT_EQ(AddObituaryPattern(patterns, c.text, "x", c.role, error), c.good)
        << c.text;
    // The error text and the return value must agree: empty on success, filled on refusal. A
    // refused pattern must also leave the set as it was.
    EXPECT_EQ(error.empty(), c.good) << c.text << ": " << error;
    EXPECT_EQ(patterns.patterns.size(), c.good ? 1u : 0u) << c.text;
  }
}

TEST(ParseObituaryPatterns, ReadsTheFileAndReportsEveryBadLine) {
  // Fields are separated by tabs. The file mixes the forms that must be tolerated: a comment, an
  // empty line, CRLF endings and a last line without a newline. Comments and empty lines still
  // count in the numbering, so the three bad lines are 6, 7 and 8.
  const std::string file =
      "# Scourge of Armagon's hammer and a 3Wave CTF rocket\r\n"
      "kill\thammer\t%v was slammed by %k's hammer\r\n"
      "\n"
      "kill\trocket\t%v was blown to bits by %k's rocket\n"
      "world\tbomb\t%v got too friendly with a bomb\n"
      "kill rocket %v rides %k\n"
      "murder\taxe\t%v was chopped by %k\n"
      "kill\taxe\t%v was chopped\n"
      "teamkill\tfriendly fire\t%k shot a friend";
  ObituaryPatterns patterns;
  std::vector<std::string> errors;
  // The result is false as soon as one line is bad, yet the good lines are kept: 2, 4, 5 and 9
  // give the four patterns counted below.
  EXPECT_FALSE(ParseObituaryPatterns(file, patterns, errors));
  // Fatal, because the checks that follow index the first three errors.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "line 6: expected ROLE<tab>MEANS<tab>PATTERN");
  EXPECT_EQ(errors[1], "line 7: the role is not kill, teamkill, self or world");
  EXPECT_EQ(errors[2], "line 8: a kill needs both %k and %v");
  EXPECT_EQ(patterns.patterns.size(), 4u);

  // This pattern came from a line ending in CRLF. Were the carriage return left on its end, the
  // text after the killer would be "'s hammer\r" and this line would not match.
  ExpectReads({GameKind::Quake, "levelord was slammed by ParadoX's hammer\n",
               "ParadoX", "levelord", "hammer", Kill},
              &patterns);
  ExpectReads({GameKind::Quake,
               "sack-a-castles was blown to bits by KNight69's rocket\n",
               "KNight69", "sack-a-castles", "rocket", Kill},
              &patterns);
  // A pattern in the file names no game, so the set that has just read Quake lines must serve a
  // Quake II line too.
  ExpectReads({GameKind::Quake2, "Bob shot a friend\n", "Bob", "",
               "friendly fire", TeamKill},
              &patterns);
  // The game's own lines still read after the user's.
  ExpectReads({GameKind::Quake, "turd rides Chewey's rocket\n", "Chewey",
               "turd", "rocket", Kill},
              &patterns);
}

// In "%v!%k" and "%v-x" no word stands clear of the names, which leaves nothing to look them up
// by. If such patterns were simply left out of the lookup they would load without an error and
// then never match.
TEST(ParseObituaryPatterns, APatternWithoutWholeWordsStillMatches) {
  // Lines are looked up by their words; a pattern whose every word is glued
  // to a name is tried on every line.
  ObituaryPatterns patterns;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseObituaryPatterns("kill\tx\t%v!%k\nworld\ty\t%v-x\n",
                                    patterns, errors));
  ExpectReads({GameKind::Quake, "Ann!Bo\n", "Bo", "Ann", "x", Kill}, &patterns);
  ExpectReads({GameKind::Quake, "Ann-x\n", "", "Ann", "y", WorldKill},
              &patterns);
}

// The user's pattern has the same text as one in the Quake table, so killer and victim come out
// alike either way. The means tells which answered: "boomstick" is the user's, "shotgun" the
// game's.
TEST(ParseObituaryPatterns, TheUsersPatternsComeFirst) {
  ObituaryPatterns patterns;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseObituaryPatterns(
      "kill\tboomstick\t%v chewed on %k's boomstick\n", patterns, errors));
  ExpectReads({GameKind::Quake, "Ann chewed on Bo's boomstick\n", "Bo", "Ann",
               "boomstick", Kill},
              &patterns);
}

TEST(LoadObituaryPatterns, ReadsAFileAndSaysWhenItCannot) {
  test::ScratchDir dir;
  std::string path = dir.Path("patterns.txt");
  test::WriteFileBytes(path, std::string("self\tcurse\t%v was cursed\n"));
  ObituaryPatterns patterns;
  std::vector<std::string> errors;
  EXPECT_TRUE(LoadObituaryPatterns(path, patterns, errors));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(patterns.patterns.size(), 1u);

  // An unreadable file is reported through the same error list, with the path in place of a line
  // number. The list was checked to be empty above, so exactly one entry must have come from this
  // call.
  EXPECT_FALSE(LoadObituaryPatterns(dir.Path("missing.txt"), patterns, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], dir.Path("missing.txt") + ": cannot be read");
}

// Keeps the documented example loadable: an edit to that file that breaks its syntax, or drops the
// patterns read below, fails here.
TEST(LoadObituaryPatterns, TheExampleFileIsValid) {
  ObituaryPatterns patterns;
  std::vector<std::string> errors;
  EXPECT_TRUE(LoadObituaryPatterns(
      test::SourceDir() + "/doc/obituary-patterns.txt", patterns, errors));
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
  EXPECT_GT(patterns.patterns.size(), 10u);
  // The Quake table alone leaves this wording unread, so a match proves that the file's pattern
  // was used.
  ExpectReads({GameKind::Quake,
               "sack-a-castles was blown to bits by KNight69's rocket\n",
               "KNight69", "sack-a-castles", "rocket", Kill},
              &patterns);
  // Chaos Deathmatch's arrow, not the game's "%v was nailed by %k".
  ExpectReads({GameKind::Quake, "Cyborg was nailed by Athena's arrow\n",
               "Athena", "Cyborg", "arrow", Kill},
              &patterns);
}

// Every line of every print in the demo's jsonl log.
std::vector<std::string> PrintedLines(const std::string& demo) {
  test::ScratchDir dir;
  test::RunResult run =
      test::RunScrivel({"-f", "jsonl", "-o", "-", demo}, dir.path);
  // Not fatal: the failure is recorded and whatever the program did write is still parsed and
  // returned.
  EXPECT_EQ(run.status, 0) << demo;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    // JSON escapes newlines inside strings, so cutting the output at '\n' cannot split an event.
    // The parser throws on text that is not valid JSON, which would fail the calling test.
    auto event = nlohmann::json::parse(run.out.substr(start, end - start));
    // Must come before the continue below, or the first event that is not a print would be parsed
    // again forever.
    start = end + 1;
    if (event.value("event", "") != "print") continue;
    // Player names can hold bytes that are not plain text, so the line is rebuilt from the raw
    // field to get exactly what the game printed.
    std::string raw = test::BytesOfRawField(event.value("raw", ""));
    std::size_t from = 0;
    // One print can hold several lines. A closing newline adds no empty entry at the end, but an
    // empty line in the middle is kept as an empty string.
    while (from < raw.size()) {
      std::size_t to = raw.find('\n', from);
      if (to == std::string::npos) to = raw.size();
      lines.push_back(raw.substr(from, to - from));
      from = to + 1;
    }
  }
  return lines;
}

// Tallies of the two verdicts that concern deaths. Lines judged NotObituary appear in neither
// number.
struct Census {
  int matched = 0;
  int unmatched = 0;
};

// Reads with neither user patterns nor a player table, so the counts measure the built-in tables
// alone. Each comparison adds 0 or 1.
Census Count(const std::vector<std::string>& lines, GameKind kind) {
  Census census;
  for (const std::string& line : lines) {
    ObituaryVerdict verdict = ReadObituary(line, kind).verdict;
    census.matched += verdict == ObituaryVerdict::Matched;
    census.unmatched += verdict == ObituaryVerdict::Unmatched;
  }
  return census;
}

TEST(CorpusObituaries, KnownFragsOfRealRecordings) {
  std::string corpus = test::CorpusDir();
  // Having no corpus at all skips the test, but a corpus that lacks one of the named files is a
  // failure further down, so a lost recording does not go unnoticed.
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  }
  struct Known {
    std::string file;
    GameKind kind;
    ObituaryCase frag;
  };
  // These lines carry no newline because PrintedLines strips it and the search below compares
  // whole strings. The reader must accept both forms, as the earlier cases all end in one.
  const Known known[] = {
      {"dem/qba_dem2_3.dem",
       GameKind::Quake,
       {GameKind::Quake, "tedbot ate 2 loads of RUMble's buckshot", "RUMble",
        "tedbot", "super shotgun", Kill}},
      {"mvd/psk_4on4_dm3_1022.mvd",
       GameKind::QuakeWorld,
       {GameKind::QuakeWorld, ": Cenobite was telefragged by his teammate", "",
        ": Cenobite", "telefrag", TeamKill}},
      {"qwd/qw_pext_ffa.qwd",
       GameKind::QuakeWorld,
       {GameKind::QuakeWorld, "/ tincan was straw-cuttered by / goldenboy",
        "/ goldenboy", "/ tincan", "super nailgun", Kill}},
      {"dm2/lq2_testduel.dm2",
       GameKind::Quake2,
       {GameKind::Quake2, "claire was cut in half by shloo's chaingun", "shloo",
        "claire", "chaingun", Kill}},
  };
  for (const Known& k : known) {
    std::string path = corpus + "/" + k.file;
    if (!test::FileExists(path)) {
      ADD_FAILURE() << path << " is missing from the corpus";
      continue;
    }
    std::vector<std::string> lines = PrintedLines(path);
    // Checks first that the program still prints the line byte for byte, then that the line is
    // read correctly, so a failure shows which of the two halves broke.
    EXPECT_NE(std::find(lines.begin(), lines.end(), k.frag.line), lines.end())
        << k.file << " no longer prints " << k.frag.line;
    ExpectReads(k.frag);
  }
}

TEST(CorpusObituaries, EveryKtxObituaryIsRead) {
  // The KTX and QuakeWorld recordings print nothing but the tables' lines:
  // any obituary-like print left over is a gap in the table.
  std::string corpus = test::CorpusDir();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  }
  Census all;
  for (const char* kind : {"mvd", "qwd"}) {
    for (const std::string& path : test::CorpusFiles(kind, kind)) {
      Census census = Count(PrintedLines(path), GameKind::QuakeWorld);
      // Checked for each recording rather than on the total, so that a failure names the file to
      // look at.
      EXPECT_EQ(census.unmatched, 0) << path;
      all.matched += census.matched;
    }
  }
  // Without this floor the test would pass if no recordings were found or no prints came out,
  // since zero lines leave zero unmatched.
  EXPECT_GT(all.matched, 400);
}

TEST(CorpusObituaries, Quake2BotMatchesAreReadWhole) {
  std::string corpus = test::CorpusDir();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  }
  // The id game's deathmatch with bots: every death line is the table's.
  for (const char* name : {"q2ba_adionbot_bots3.dm2", "lq2_testduel.dm2"}) {
    std::string path = corpus + "/dm2/" + name;
    if (!test::FileExists(path)) {
      ADD_FAILURE() << path << " is missing from the corpus";
      continue;
    }
    Census census = Count(PrintedLines(path), GameKind::Quake2);
    EXPECT_EQ(census.unmatched, 0) << name;
    // Guards the check above it: a recording that yielded no lines would also have nothing
    // unmatched.
    EXPECT_GT(census.matched, 0) << name;
  }
}

}  // namespace
}  // namespace scrivel
