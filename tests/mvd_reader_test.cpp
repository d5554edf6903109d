// Tests of the multi-view ".mvd" reader: recordings built byte by byte, run
// through the program, with the exact console and log they must give; the
// real recordings; and, over every QuakeWorld recording of the corpus, the
// check that each packet's messages end exactly at the packet's end.

#include "mvd_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "demo_image.h"
#include "output.h"
#include "quakeworld_cases.h"
#include "quakeworld_reader.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

// The recordings that the tests below build are run under this name unless a test passes its own,
// as the one on letter case does. The extension belongs to the input, since it marks the bytes as
// a multi-view recording.
constexpr char kDemoName[] = "demo.mvd";

// Extension pairs (tag in file order, bits), version 28, server count, game
// directory, the server's time (a float), title and the 40-byte tail.
Bytes ServerData(std::initializer_list<Extension> extensions = {},
                 std::string_view title = "map") {
  // The result is a bare message, not a block, so a caller wraps it, usually in MvdAll. A wrong
  // width in one field moves all the later ones, and the title would then be read from the wrong
  // place.
  ByteWriter message;
  message.U8(11);
  AppendExtensions(message, extensions);
  // The time is written as the bit pattern of a float: 0x43A1628F is about 322.77. The 40 bytes
  // after the title have to be there in full, because the next message in the same block starts
  // right after them.
  message.I32(28).U32(7).Str("qw").U32(0x43A1628F).Str(title).Fill(40);
  return message;
}

void ExpectRun(const Bytes& demo, const std::string& console,
               const std::string& log) {
  ExpectDemoRun(kDemoName, demo, console, log);
}

// Each case is a complete recording of its own, so no reader state carries over from one to the
// next. The trace puts the case's name on a failure, which would otherwise point at this shared
// loop.
void ExpectCases(std::initializer_list<WalkCase> cases) {
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRun(c.demo, c.console, c.log);
  }
}

// The blocks come with their headers and are joined without padding, so head.size() is also the
// file offset of the block after head. The cases that expect an offset in the console rely on
// this.
Bytes Demo(std::initializer_list<Bytes> blocks) { return Concat(blocks); }

// Most cases put a plain print after the block under test: its text reaches the log only if the
// reader found the right end of that block. A text without a line feed, such as "cut", is still
// expected as a line of its own.
TEST(MvdReader, WalksEachBlockType) {
  const Bytes head = MvdAll(ServerData());
  const std::string title = Title("map");
  // A block header is 6 bytes here (time, type, 4-byte length) and a print is its text plus 3. The
  // block of type 7 therefore starts 6 + 8 = 14 bytes after head. For the unknown message the
  // offset is the one just past its opcode: 6 for the header, 7 for the print of "lost", 1 for the
  // opcode. That "lost" is missing from the expected log shows that a block which fails gives none
  // of its text.
  ExpectCases({
      {"empty file", {}, "", ""},
      {"server data names the protocol", Demo({head}), "MVD v28\n", title},
      {"read, all, single and stats blocks carry messages",
       Demo({head, MvdBlock(1, kMvdRead, 0, Print("read\n")),
             MvdAll(Print("all\n")), MvdSingle(3, Print("single\n")),
             MvdBlock(0, kMvdStats, 2,
                      Messages({Msg().U8(3).Fill(2), Print("stats\n")}))}),
       "MVD v28\n", title + "read\nall\nsingle\nstats\n"},
      {"a multiple block to some players carries messages",
       Demo({head, MvdMultiple(0x5, Print("some\n"))}), "MVD v28\n",
       title + "some\n"},
      {"command and sequence blocks have fixed sizes",
       Demo({head, Msg().U8(0).U8(kMvdCmd).Fill(36, 8),
             Msg().U8(0).U8(kMvdSet).Fill(8, 8), MvdAll(Print("after\n"))}),
       "MVD v28\n", title + "after\n"},
      {"without MVD1 0x20 a multiple block to no player is not read",
       Demo({head, MvdMultiple(0, Messages({Print("hidden\n"), Msg().U8(0)})),
             MvdAll(Print("after\n"))}),
       "MVD v28\n", title + "after\n"},
      {"with MVD1 0x20 its records are read inside the block",
       Demo({MvdAll(ServerData({{"MVD1", 0x20}})),
             MvdMultiple(0, Msg()
                                .U32(5)
                                .U16(7)
                                .Fill(5, 8)
                                .U32(2)
                                .U16(0xFFFF)
                                .U16(0x10)
                                .Fill(2, 8)),
             MvdMultiple(0, Msg().U16(0x000A).U8(20)),
             MvdMultiple(0, Msg().U32(1000).U16(1)), MvdAll(Print("after\n"))}),
       "MVD v28\n", title + "after\n"},
      {"type 7 is not a block",
       Demo({head, MvdAll(Print("kept\n")), Msg().U8(0).U8(7).U32(0)}),
       "MVD v28\nunknown block at 0x" +
           Hex("%X\n", static_cast<unsigned>(head.size() + 14)),
       title + "kept\n"},
      {"a block header cut off by the data end",
       Demo({head, MvdAll(Print("a\n")), Msg().U8(0).U8(kMvdAll).U16(3)}),
       "MVD v28\n", title + "a\n"},
      {"a multiple header cut off before its length",
       Demo({head, MvdAll(Print("a\n")), Msg().U8(0).U8(kMvdMultiple).U32(1)}),
       "MVD v28\n", title + "a\n"},
      {"a length past the data end is walked as far as the data goes",
       Demo({head, Msg().U8(0).U8(kMvdAll).U32(1000).Append(Print("cut"))}),
       "MVD v28\n", title + "cut\n"},
      {"an unknown message stops the file",
       Demo({head, MvdAll(Messages({Print("lost"), Msg().U8(0)})),
             MvdAll(Print("never"))}),
       "MVD v28\nunknown game msg = 0x00 @ 0x" +
           Hex("%X\n", static_cast<unsigned>(head.size() + 6 + 7 + 1)),
       title},
  });
}

// A dem_read block is meant for the players of the last block that named
// some: hidden after a dem_multiple to no player, read after any other.
// The hidden record here is of type 3 and one byte; read as messages its
// length would be a nop and an unknown opcode 0.
TEST(MvdReader, ReadBlocksTakeTheLastNamedTarget) {
  const Bytes head = MvdAll(ServerData());
  // The two heads differ only in the MVD1 bit 0x20. With it the hidden payloads are walked as
  // records, without it they are passed over; either way none of their bytes may be taken for
  // messages.
  const Bytes hiddenHead = MvdAll(ServerData({{"MVD1", 0x20}}));
  const std::string title = Title("map");
  const Bytes hiddenRecord = Msg().U32(1).U16(3).U8(0xFF);
  // The player number passed here is 0 throughout, so what decides how such a block is read is the
  // blocks before it and not its own header.
  auto Read = [](const Bytes& messages) {
    return MvdBlock(0, kMvdRead, 0, messages);
  };
  // This block is addressed to everyone, so it is read even while dem_read blocks are hidden. Its
  // text in the log shows that the hidden blocks were passed over at their right length.
  const Bytes after = MvdAll(Print("after\n"));
  // An empty dem_multiple to no player is enough to hide the reads after it. The unread case
  // carries an opcode 0, which would stop the file with a console message if the block were read.
  // The dem_set case checks both directions: the block leaves hidden reads hidden after a
  // dem_multiple and leaves reads visible after a dem_single.
  ExpectCases({
      {"before any target: read",
       Demo({Read(ServerData()), Read(Print("read\n"))}), "MVD v28\n",
       title + "read\n"},
      {"after dem_all: read", Demo({head, Read(Print("read\n"))}), "MVD v28\n",
       title + "read\n"},
      {"after dem_single: read",
       Demo({head, MvdSingle(2, Msg().U8(1)), Read(Print("read\n"))}),
       "MVD v28\n", title + "read\n"},
      {"after dem_stats: read",
       Demo({head, MvdBlock(0, kMvdStats, 3, Msg().U8(3).Fill(2)),
             Read(Print("read\n"))}),
       "MVD v28\n", title + "read\n"},
      {"after a dem_multiple to some players: read",
       Demo({head, MvdMultiple(0x6, Msg().U8(1)), Read(Print("read\n"))}),
       "MVD v28\n", title + "read\n"},
      {"after a dem_multiple to no player, without MVD1 0x20: unread",
       Demo({head, MvdMultiple(0, {}), Read(hiddenRecord),
             Read(Messages({Print("unread\n"), Msg().U8(0)})), after}),
       "MVD v28\n", title + "after\n"},
      {"after a dem_multiple to no player, with MVD1 0x20: hidden records",
       Demo({hiddenHead, MvdMultiple(0, hiddenRecord), Read(hiddenRecord),
             Read(Msg().U16(0x000A).U8(20)), after}),
       "MVD v28\n", title + "after\n"},
      {"dem_cmd and dem_set name no target",
       Demo({hiddenHead, MvdMultiple(0, {}), Msg().U8(0).U8(kMvdSet).Fill(8),
             Read(hiddenRecord), MvdSingle(1, Msg().U8(1)),
             Msg().U8(0).U8(kMvdSet).Fill(8), Read(Print("read\n"))}),
       "MVD v28\n", title + "read\n"},
      {"a block naming players ends the hidden reads",
       Demo({hiddenHead, MvdMultiple(0, hiddenRecord), Read(hiddenRecord),
             MvdMultiple(0x1, Print("one\n")), Read(Print("read\n"))}),
       "MVD v28\n", title + "one\nread\n"},
      {"a hidden record cut off by the block's end ends its records",
       Demo(
           {hiddenHead, MvdMultiple(0, {}), Read(Msg().U32(50).U16(3)), after}),
       "MVD v28\n", title + "after\n"},
  });
}

// Chunks of one block each, and a few blocks each, on several cores give the
// output of one walk: no chunk starts where the reads are hidden.
TEST(MvdReader, HiddenReadsInChunksGiveTheOutputOfOneWalk) {
  // A chunk that began at a hidden read without knowing the target before it would take the record
  // for messages, meet opcode 0 and report it. The difference would show in the console as well as
  // in the log.
  ByteWriter demo;
  demo.Append(MvdAll(ServerData({{"MVD1", 0x20}})));
  for (int i = 0; i < 12; ++i) {
    demo.Append(MvdMultiple(0, Msg().U32(1).U16(3).U8(0xFF), 1));
    // The rounds have 0, 1 and 2 hidden reads in turn, 12 in all, so the distance from a
    // dem_multiple to the next visible block varies and chunk limits fall at different places in
    // the pattern.
    for (int j = 0; j < i % 3; ++j) {
      demo.Append(MvdBlock(1, kMvdRead, 0, Msg().U32(1).U16(3).U8(0xFF)));
    }
    // The time of 2 keeps these equal texts from counting as copies of one print, so all twelve
    // are expected in the log.
    demo.Append(MvdSingle(i % 4, Print("say\n"), 2));
    demo.Append(MvdBlock(0, kMvdRead, 0, Print("read\n")));
  }
  // Console and log are returned as a pair so that one comparison covers both.
  auto Read = [&](const WalkSettings& walk) {
    ReadResult read = ReadBytes(demo, {}, kDemoName, walk);
    return std::pair{read.console, read.log};
  };
  const auto serial = Read(WalkSettings{});
  // Without this check, a reader that logged nothing in either mode would pass the comparisons
  // below.
  EXPECT_NE(serial.second.find("say"), std::string::npos);
  // The hidden reads and the prints are blocks of 13 bytes and the dem_multiple blocks are 17, so
  // a size of 1 is below any block, 23 is below two of them, and 61 covers about four.
  for (std::uint64_t bytes : {1, 23, 61}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(Read(WalkSettings{4, bytes, nullptr}), serial);
  }
}

TEST(MvdReader, TheExtensionInAnyLetterCase) {
  DemoRun result = ReadDemo("DEMO.Mvd", MvdAll(ServerData()));
  // The console repeats the name in the letter case it was given, while the log is the same as for
  // a lower-case name, with CR LF line ends.
  EXPECT_EQ(result.run.out, "DEMO.Mvd: MVD v28\n");
  EXPECT_EQ(result.log, CrLf(Title("map")));
}

TEST(MvdReader, MultiViewFormsOfTheMessages) {
  struct Case {
    const char* name;
    // An initializer_list does not own its elements. They live as long as the array of cases only
    // because that array is initialized directly with braces; a Case built in a function and
    // returned would be left pointing at dead storage.
    std::initializer_list<Extension> extensions;
    Bytes message;
  };
  // The fills follow the field widths. Float coordinates turn setangle's three one-byte angles
  // into two-byte ones, 3 to 6 bytes, and playerinfo's three origins from 6 bytes to 12, while its
  // angles stay at 6. Of the six bits in 0x0FC0, four bring a byte each, and dead and gib bring
  // none. Two nails take 7 bytes each, hence 14.
  const Case cases[] = {
      {"setangle has the player byte", {}, Msg().U8(10).Fill(1 + 3)},
      {"setangle with float coords",
       {{"FTEX", 0x8000}},
       Msg().U8(10).Fill(1 + 6)},
      {"playerinfo: origins and short angles",
       {},
       Msg().U8(42).U8(0).U16(0x003F).U8(0).Fill(6 + 6)},
      {"playerinfo: float origins",
       {{"FTEX", 0x8000}},
       Msg().U8(42).U8(0).U16(0x003F).U8(0).Fill(12 + 6)},
      {"playerinfo: model, skin, effects, weapon frame; dead and gib",
       {},
       Msg().U8(42).U8(0).U16(0x0FC0).U8(0).Fill(4)},
      {"nails2", {}, Msg().U8(54).U8(2).Fill(14)},
      {"deltapacketentities", {}, Msg().U8(48).U8(0).U16(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The print sits in the same block as the message under test, so a size that is off by even
    // one byte makes the reader start the print at the wrong place and "ok" does not come out as
    // expected.
    ExpectRun(Demo({MvdAll(ServerData(c.extensions)),
                    MvdAll(Messages({c.message, Print("ok")}))}),
              "MVD v28\n", Title("map") + "ok\n");
  }
  // The second disconnect case has no end text and is followed by another block, whose "b" must
  // still be logged. The MAXPLAYERS message is written out by hand because ServerData has no place
  // for the count byte between the game directory and the time.
  ExpectCases({
      {"disconnect with the end text",
       Demo(
           {MvdAll(ServerData()),
            MvdAll(Messages({Print("last\n"), Msg().U8(2).Str("EndOfDemo")}))}),
       "MVD v28\n", Title("map") + "last\n"},
      {"disconnect at the block's end",
       Demo({MvdAll(ServerData()),
             MvdAll(Messages({Print("a\n"), Msg().U8(2)})),
             MvdAll(Print("b\n"))}),
       "MVD v28\n", Title("map") + "a\nb\n"},
      {"MAXPLAYERS: a player count ahead of the time",
       Demo({MvdAll(Messages({Msg()
                                  .U8(11)
                                  .Raw("FTE2")
                                  .U32(0x10)
                                  .I32(28)
                                  .U32(7)
                                  .Str("qw")
                                  .U8(32)
                                  .U32(0)
                                  .Str("map")
                                  .Fill(40),
                              Print("ok")}))}),
       "MVD v28\n", Title("map") + "ok\n"},
  });
}

// The copy rule: a dem_single block is not logged when its time is 0, the
// block before it is a dem_single to another player, its text is not empty
// and equals the text of the block that began the run, and its player is
// not yet in the run. Any other block ends the run.
TEST(MvdReader, PrintCopiesToEachPlayerAreLoggedOnce) {
  const Bytes head = MvdAll(ServerData());
  const std::string title = Title("map");
  const Bytes team = Print("(a): go\n", 3);
  // The first block of a run may have any time, such as the 7 here; only the later ones need 0. In
  // the case printed in pieces, the second block names player 0 again and so begins a new run, and
  // player 1's block is then a copy of that one, which leaves two lines from three blocks.
  ExpectCases({
      {"a team message to three players",
       Demo({head, MvdSingle(0, team, 7), MvdSingle(1, team),
             MvdSingle(2, team)}),
       "MVD v28\n", title + "(a): go\n"},
      {"a copy with time is a new print",
       Demo({head, MvdSingle(0, team), MvdSingle(1, team, 1)}), "MVD v28\n",
       title + "(a): go\n(a): go\n"},
      {"the same player twice is two prints",
       Demo({head, MvdSingle(0, team), MvdSingle(0, team)}), "MVD v28\n",
       title + "(a): go\n(a): go\n"},
      {"a player already in the run is a new print",
       Demo({head, MvdSingle(0, team), MvdSingle(1, team), MvdSingle(0, team)}),
       "MVD v28\n", title + "(a): go\n(a): go\n"},
      {"two players given the same pickup apart from each other",
       Demo({head, MvdSingle(0, Print("You get 25 shells\n")),
             MvdMultiple(0x3, Msg().U8(1)),
             MvdSingle(1, Print("You get 25 shells\n"))}),
       "MVD v28\n", title + "You get 25 shells\nYou get 25 shells\n"},
      {"a pickup printed in pieces to one player",
       Demo({head, MvdSingle(0, Print("You got ")),
             MvdSingle(0, Print("You got ")), MvdSingle(1, Print("You got "))}),
       "MVD v28\n", title + "You got \nYou got \n"},
      {"texts are joined per block before they are compared",
       Demo({head, MvdSingle(0, team),
             MvdSingle(1, Messages({Print("(a): "), Print("go\n")}))}),
       "MVD v28\n", title + "(a): go\n"},
      {"a different text begins a new run",
       Demo({head, MvdSingle(0, team), MvdSingle(1, Print("other\n")),
             MvdSingle(2, team), MvdSingle(3, Print("other\n"))}),
       "MVD v28\n", title + "(a): go\nother\n(a): go\nother\n"},
      {"copies are compared with the run's first text",
       Demo({head, MvdSingle(0, team), MvdSingle(1, team), MvdSingle(2, team),
             MvdSingle(3, team)}),
       "MVD v28\n", title + "(a): go\n"},
      {"a block for everyone ends the run",
       Demo(
           {head, MvdSingle(0, team), MvdAll(Msg().U8(1)), MvdSingle(1, team)}),
       "MVD v28\n", title + "(a): go\n(a): go\n"},
      {"a block without text between ends the run",
       Demo({head, MvdSingle(0, team), MvdSingle(1, Msg().U8(1)),
             MvdSingle(2, team)}),
       "MVD v28\n", title + "(a): go\n(a): go\n"},
      {"an empty text is no copy",
       Demo({head, MvdSingle(0, Print("")), MvdSingle(1, Print(""))}),
       "MVD v28\n", title},
      // One player's copy merged with an earlier print for that player
      // begins the run with the longer text; the next player's block begins
      // another run, and the rest are its copies.
      {"a copy merged with an earlier print",
       Demo({head, MvdSingle(0, Messages({Print("You got armor\n"), team})),
             MvdSingle(1, team), MvdSingle(2, team)}),
       "MVD v28\n", title + "You got armor\n(a): go\n(a): go\n"},
  });
}

// ---- Real recordings ------------------------------------------------------

struct KnownRecording {
  // Compared with the whole file name, without its folder.
  const char* file;
  // Each of these must occur at least once, byte for byte, with the CR LF that the log writes.
  std::vector<std::string> lines;
  // Sent to several players, one copy each, and logged once.
  std::vector<std::string> once = {};
};

// The frame above and below the text is 37 bytes of the game's own glyphs: one left end, 35 middle
// pieces and one right end.
const std::string kConvertedBanner =
    "\x1d" + std::string(35, '\x1e') +
    "\x1f\r\n This demo was converted\r\n from QWD by QWDTools\r\n\x1d" +
    std::string(35, '\x1e') + "\x1f\r\n";

// Some literals are split after a hex escape because the next letter is itself a hex digit:
// "\x02Castle" would take the C and the a into the escape. Names and chat stay as the game's raw
// bytes, colour codes included.
const KnownRecording kKnownRecordings[] = {
    {"ezqman_overkill.mvd",
     {"\x02The House of Chthon\r\n",
      "\xd3i\xcei\xd3t\xb4r\x10O\xb4k\x91: god\r\n",
      "\x80\xc4v\xc3\x82\xdama\xce \xda-\x94\x9a was gibbed by (DVC)-Crypto's "
      "rocket\r\n"}},
    {"mvd_ktx_ffa_e1m2.mvd",
     {"\x02"
      "Castle of the Damned\r\n",
      "Recorder: the match is on\r\n",
      "\r\n\x9d" + std::string(36, '\x9e') + "\x9f\r\n"}},
    {"mvd_qtv_bigcoords_duel_e1m2_e1m6.mvd",
     {"Recorder: ready for a duel with float coords\r\n",
      "Recorder rides / bro's rocket\r\n",
      "Recorder: good game, now on e1m6\r\n"}},
    {"psk_2on2_dm4_1259.mvd",
     {"> MrJustice rides : Sujoy's rocket\r\n",
      "File demos/duel_tot_oddjob_vs_bro[dm3]20260327-1144.mvd is 586KB "
      "(0.57MB)\r\n"}},
    {"psk_4on4_dm3_1022.mvd",
     {"\x1c ParadokS was telefragged by : Nightwing\r\n"}},
    // A team message to all four of a team.
    {"psk_4on4_dm4_01.mvd",
     {": Nightwing was telefragged by > Gunner\r\n",
      "matchdate: 2026-03-27 09:52:41 UTC\r\nThe match has begun!\r\n"},
     {"(> MrJustice): \x0d> MrJustice {3} {&cf00enemy&cfff} at "
      "\x10{someplace}\x11\r\n"}},
    // Chat goes to both players of a duel.
    {"psk_duel_dm3_1154.mvd",
     {"\x1c ParadokS was gibbed by ToT_Oddjob's rocket\r\n"},
     {"ToT_Oddjob: :D\r\n",
      "\x1c ParadokS: i thbought i had best spawn lol\r\n",
      "\x1c ParadokS: gay\r\n"}},
    {"psk_ffa_dm4_02.mvd", {"mutilator chewed on wigorf's boomstick\r\n"}},
    {"psk_test.mvd",
     {"\x02"
      "Claustrophobopolis\r\n"}},
};

// The search moves on by one byte after a match, so overlapping matches count too: "aa" occurs
// twice in "aaa". An empty part would be found at each position, giving the text's length plus
// one.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(MvdCorpus, RecordingsRunToTheirEndWithKnownLines) {
  std::vector<std::string> files = CorpusFiles("mvd");
  if (files.empty()) {
    GTEST_SKIP() << "no multi-view recordings: set SCRIVEL_CORPUS to the "
                    "corpus folder";
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    DemoRun read = ReadDemoAt(file);
    RunResult& run = read.run;
    std::string log = read.log;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The comparison covers the whole console, so an unknown message or block anywhere in the
    // recording fails here.
    EXPECT_EQ(run.out, file + ": MVD v28\n");
    // The log opens with an empty line. On an empty log this compares unequal and fails instead of
    // throwing.
    EXPECT_EQ(log.compare(0, 2, "\r\n"), 0);
    std::string name = std::filesystem::path(file).filename().string();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (name.rfind("ezqman_", 0) == 0) {
      // Converted recordings begin and end with the converter's banner.
      EXPECT_EQ(Occurrences(log, kConvertedBanner), 2u);
    }
    // A recording without an entry in the table gets only the general checks above.
    for (const KnownRecording& known : kKnownRecordings) {
      if (name != known.file) continue;
      for (const std::string& line : known.lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
      }
      // A count of 2 or more would mean that a copy sent to another player was logged again, and 0
      // that the line was lost.
      for (const std::string& line : known.once) {
        EXPECT_EQ(Occurrences(log, line), 1u) << line;
      }
    }
  }
}

// Counts the blocks whose messages did not end exactly at their end.
struct EndCheck {
  std::uint64_t blocks = 0;
  std::uint64_t misfits = 0;
  // Meaningful only when misfits is above 0.
  std::uint64_t firstMisfit = 0;
};

// The reader hands back the context pointer it was given, which has to be the EndCheck stored in
// the observer.
void CheckEnd(void* context, std::uint64_t messagesEnd,
              std::uint64_t blockEnd) {
  auto& check = *static_cast<EndCheck*>(context);
  ++check.blocks;
  // The order of the two conditions matters: the counter goes up only when the ends differ, and
  // its old value is 0 only the first time. With ends 120 and 121, misfits becomes 1 and
  // firstMisfit 121; later misfits are counted but leave firstMisfit alone.
  if (messagesEnd != blockEnd && check.misfits++ == 0) {
    check.firstMisfit = blockEnd;
  }
}

// The readers are called directly here, not through the program, because the check needs the
// observer. A message parsed with a wrong size can still leave a plausible log, but it makes the
// walk end before or after the block's end.
TEST(QuakeWorldCorpus, EveryPacketsMessagesEndAtThePacketsEnd) {
  std::vector<std::string> files = CorpusFiles("qwd");
  for (const std::string& file : CorpusFiles("mvd")) files.push_back(file);
  if (files.empty()) {
    GTEST_SKIP() << "no QuakeWorld recordings: set SCRIVEL_CORPUS to the "
                    "corpus folder";
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    FileHandle demo(std::fopen(file.c_str(), "rb"));
    // A failed ASSERT leaves the whole test, so the recordings after this one are not read; the
    // EXPECT checks below let the loop go on.
    ASSERT_TRUE(demo);
    std::optional<DemoImage> image = LoadDemoFile(demo.get());
    ASSERT_TRUE(image);
    // Declared before the stream that writes into it, so that it outlives the stream. The text
    // itself is not compared in this test.
    std::string logBytes;
    LogStream log;
    AttachLog(log, StringStream(logBytes));
    std::string console;
    DemoLog output(log, OutputSettings{}, &console);
    DemoOutput& out = output.out;
    EndCheck check;
    // The observer holds a plain pointer to check, so both must stay alive until the read returns.
    QuakeWorldBlockObserver observer{CheckEnd, &check};
    // The length test comes first because size() - 4 would wrap around for a shorter path and
    // substr would throw.
    bool multiView = file.size() > 4 && file.substr(file.size() - 4) == ".mvd";
    ReadOutcome outcome =
        multiView ? ReadMultiViewDemoObserved(*image, out, &observer)
                  : ReadQuakeWorldDemoObserved(*image, out, &observer);
    CloseLog(log);
    EXPECT_EQ(outcome, ReadOutcome::Finished);
    // The console text has no file name in front here, unlike the program's output. An error
    // message would be added to it and break the equality.
    EXPECT_EQ(console, multiView ? "MVD v28\n" : "QWD v28\n");
    // If the observer were never called, there would be no misfits either and the next check would
    // pass without having tested anything.
    EXPECT_GT(check.blocks, 0u);
    EXPECT_EQ(check.misfits, 0u)
        << "first at the block ending at " << check.firstMisfit;
  }
}

}  // namespace
}  // namespace scrivel::test
