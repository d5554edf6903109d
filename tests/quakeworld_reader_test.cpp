// End-to-end tests of the QuakeWorld reader: demos built byte by byte, run
// through the program, with the exact console and log they must give.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "quakeworld_cases.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

// The name each single-file test runs its demo under. ExpectDemoRun puts it and ": " ahead of the
// expected console text, so the cases list only what comes after it.
// IndexedNameListsFromProtocol26 builds that prefix itself.
constexpr char kDemoName[] = "demo.qwd";

// Version, server count, game directory, player slot, title. The 40-byte
// tail of newer servers is separate so that each case says whether it is
// there.
Bytes ServerData(std::int32_t version, std::string_view title) {
  // The title comes last, so a case can append the 40-byte tail or leave it out. With the title
  // "map" this is 1 + 4 + 4 + 3 + 1 + 4 = 17 bytes. The sums of expected offsets in later tests
  // count on this layout, so a change here moves them.
  return Msg().U8(11).I32(version).U32(7).Str("qw").U8(0).Str(title);
}
// Zeros: a reader that does not step over them meets opcode 0 and stops.
Bytes ServerDataTail() { return Msg().Fill(40); }

// Expected logs are written with plain "\n", because ExpectDemoRun turns them into CR LF before it
// compares. Exit status 0 is required even for demos that stop at an unknown block or message: the
// stop shows in the console text, not in the status.
void ExpectRun(const Bytes& demo, const std::string& console,
               const std::string& log) {
  ExpectDemoRun(kDemoName, demo, console, log);
}

TEST(QuakeWorldReader, WalksBlocksAndStops) {
  // Three of these in one block make 300 characters, which takes the block's joined text past 255
  // while each print stays well below it.
  const std::string longText(100, 'x');
  // The most characters one string read takes. With one more byte behind it, that byte is left
  // over and lands where the next opcode is read.
  const std::string longestString(2047, 'A');
  // A packet block has 17 bytes ahead of its messages: time 4, type 1, length 4 and two sequence
  // numbers of 4. The length counts the sequence numbers, so 8 means no message and 10 leaves two
  // bytes. An unknown block is reported at its start: the packet with "kept" takes 17 + 7 = 24
  // bytes, hence 0x18. An unknown message is reported one byte behind its opcode: 17 + 239 + 17 +
  // 1 = 274, hence 0x112.
  const WalkCase cases[] = {
      {"empty file", {}, "", ""},
      {"command and sequence blocks only",
       QwDemo({QwCmdBlock(), QwSetBlock(), QwCmdBlock()}), "", ""},
      {"each packet block flushes its own text",
       QwDemo({QwCmdBlock(), QwReadBlock(Print("one")), QwSetBlock(),
               QwReadBlock(Print("two\n"))}),
       "", "one\ntwo\n"},
      {"out-of-band packet is stepped over whole",
       QwDemo(
           {QwReadBlock(Messages({Print("hidden"), Msg().U8(0)}), 0xFFFFFFFF),
            QwReadBlock(Print("shown"))}),
       "", "shown\n"},
      {"packet of length 8 holds no message",
       QwDemo({QwReadBlockWithLength(8, {}), QwReadBlock(Print("after"))}), "",
       "after\n"},
      {"unknown block type after a command block",
       QwDemo({QwCmdBlock(), Msg().U32(0).U8(3).Fill(36),
               QwReadBlock(Print("never"))}),
       "unknown block at 0x29\n", ""},
      {"unknown block type keeps the earlier packets' text",
       QwDemo({QwReadBlock(Print("kept")), Msg().U32(0).U8(0xFF)}),
       "unknown block at 0x18\n", "kept\n"},
      {"unknown message offset is the byte behind the opcode",
       QwDemo({QwReadBlock(Msg().Fill(239, 1)), QwReadBlock(Msg().U8(0))}),
       "unknown game msg = 0x00 @ 0x112\n", ""},
      {"bad temp-entity type drops the block's text",
       QwDemo({QwReadBlock(Print("kept")),
               QwReadBlock(Messages({Print("lost"), Msg().U8(23).U8(14)})),
               QwReadBlock(Print("never"))}),
       "CL_ParseTEnt: bad type", "kept\n"},
      {"temp-entity type 255 is bad too",
       QwDemo({QwReadBlock(Msg().U8(23).U8(255))}), "CL_ParseTEnt: bad type",
       ""},
      // The update's second body byte is the next block's first byte: the
      // next block is found from the length, not where the message ended.
      {"message running past its block's end",
       QwDemo({QwReadBlockWithLength(10, Msg().U8(3).U8(0)),
               QwReadBlock(Print("next"))}),
       "", "next\n"},
      {"block length past the data end is walked as far as the data goes",
       QwDemo({QwReadBlockWithLength(1000, Print("cut"))}), "", "cut\n"},
      {"block header cut off by the data end",
       QwDemo({QwReadBlock(Print("a")), Msg().U32(0)}), "", "a\n"},
      {"packet header cut off before its sequence number",
       QwDemo({QwReadBlock(Print("a")), Msg().U32(0).U8(1).U32(20)}), "",
       "a\n"},
      {"packet header cut off before its acknowledged sequence",
       QwDemo({QwReadBlock(Print("a")), Msg().U32(0).U8(1).U32(8).U32(1)}), "",
       "a\n"},
      {"message cut off by the data end keeps the block's earlier text",
       QwDemo({QwReadBlock(Print("whole")),
               QwReadBlock(
                   Messages({Print("kept"), Msg().U8(8).U8(2).Raw("cut")}))}),
       "", "whole\nkept\n"},
      {"server data cut off by the data end writes nothing",
       QwDemo({QwReadBlock(Messages({Print("a"), ServerData(28, "map")}))}), "",
       "a\n"},
      {"print text ahead of the server data follows the title",
       QwDemo({QwReadBlock(Messages({Print("before\n"), ServerData(28, "map"),
                                     ServerDataTail(), Print("after\n")}))}),
       "QWD v28\n", Title("map") + "before\nafter\n"},
      {"a title ending in a line feed gets another",
       QwDemo({QwReadBlock(
           Messages({ServerData(28, "map\n"), ServerDataTail()}))}),
       "QWD v28\n", Title("map\n")},
      {"print texts of one block run together",
       QwDemo({QwReadBlock(Messages({Print("a"), Print("b\n")}))}), "", "ab\n"},
      {"empty print text appends nothing",
       QwDemo({QwReadBlock(Print("")),
               QwReadBlock(Messages({Print(""), Print("x"), Print("")}))}),
       "", "x\n"},
      {"print text is never a format",
       QwDemo({QwReadBlock(Print("100% %s %d %n\n"))}), "", "100% %s %d %n\n"},
      {"block text beyond 255 characters is not cut",
       QwDemo({QwReadBlock(
           Messages({Print(longText), Print(longText), Print(longText)}))}),
       "", longText + longText + longText + "\n"},
      // The rest of the string, a stufftext opcode and its empty string,
      // is read as a further message.
      {"print text of more than 2047 characters",
       QwDemo({QwReadBlock(
           Messages({Print(longestString + "\x09"), Print("ok")}))}),
       "", longestString + "ok\n"},
  };
  for (const WalkCase& c : cases) {
    // All cases share one test body, so the trace is what names the failing case in the output.
    SCOPED_TRACE(c.name);
    ExpectRun(c.demo, c.console, c.log);
  }
}

TEST(QuakeWorldReader, UnknownOpcodesStopWithTheirOffset) {
  // Opcodes that are unknown when the demo has announced no extension pair. Several of them, such
  // as 5, 21 and 25, become valid under a pair, which the QuakeWorldExtensions tests cover.
  const unsigned opcodes[] = {0, 4, 5, 7, 13, 15, 17, 18, 21, 25, 54, 128, 255};
  for (unsigned opcode : opcodes) {
    SCOPED_TRACE(opcode);
    // The second block's messages start at 41; "lost" takes 7 bytes.
    Bytes demo = QwDemo(
        {QwReadBlock(Print("kept")),
         QwReadBlock(Messages({Print("lost"), Msg().U8(opcode).Fill(16)})),
         QwReadBlock(Print("never"))});
    // The first block takes 17 + 7 = 24 bytes, so the second block's messages start at 24 + 17 =
    // 41. Behind the 7 bytes of "lost" the opcode stands at 48, and the reported offset is the
    // byte after it, 49 or 0x31. The stop drops the text gathered in its own block, while the
    // finished first block keeps its line.
    ExpectRun(demo, Hex("unknown game msg = 0x%02X @ 0x31\n", opcode),
              "kept\n");
  }
}

// One message to be stepped over, with the label that names it in a failure.
struct MessageCase {
  const char* name;
  // The opcode with its whole body. The length must be exact, since the check relies on the next
  // message starting right behind it.
  Bytes message;
};

// Zero bodies: a reader that steps over too little meets opcode 0 and stops;
// one that steps over too much eats the print that follows.
void ExpectSteppedOver(const MessageCase& c) {
  SCOPED_TRACE(c.name);
  // The print shares the message's block on purpose. In a block of its own it would be found again
  // through the block length, and a wrong message length would go unnoticed.
  Bytes demo = QwDemo({QwReadBlock(Messages({c.message, Print("ok")}))});
  // Calls ReadDemo directly instead of ExpectRun because the console is not compared in full here:
  // it must only be free of "unknown". The log still has to match exactly.
  DemoRun result = ReadDemo(kDemoName, demo);
  EXPECT_EQ(result.run.status, 0);
  EXPECT_EQ(result.log, CrLf("ok\n"));
  EXPECT_EQ(result.run.out.find("unknown"), std::string::npos)
      << result.run.out;
}

TEST(QuakeWorldReader, StepsOverEachMessageByItsLayout) {
  // Body lengths follow from the fields, with 2-byte coordinates and 1-byte angles. A sound is 2
  // for the channel word, 1 for the sound and 6 for the position, so 9 in all, of which U16 writes
  // the first two and Fill(7) the rest; the volume and attenuation bits add a byte each. Damage is
  // 2 + 6, spawnstatic 4 + 3 * (2 + 1) = 13, and spawnbaseline has an entity number of 2 more. Two
  // nails take 6 bytes each behind their count. Negative download sizes carry no data, only the
  // percent byte.
  const MessageCase cases[] = {
      {"nop", Msg().U8(1)},
      {"disconnect", Msg().U8(2)},
      {"updatestat", Msg().U8(3).Fill(2)},
      {"sound, channel bits only", Msg().U8(6).U16(0x3FFF).Fill(7)},
      {"sound with volume", Msg().U8(6).U16(0x8000).Fill(8)},
      {"sound with attenuation", Msg().U8(6).U16(0x4000).Fill(8)},
      {"sound with both", Msg().U8(6).U16(0xC000).Fill(9)},
      {"stufftext", Msg().U8(9).Str("reconnect\n")},
      {"setangle", Msg().U8(10).Fill(3)},
      {"lightstyle", Msg().U8(12).U8(0).Str("mmnmmommommnonmmonqnmmo")},
      {"updatefrags", Msg().U8(14).Fill(3)},
      {"stopsound", Msg().U8(16).Fill(2)},
      {"damage", Msg().U8(19).Fill(8)},
      {"spawnstatic", Msg().U8(20).Fill(13)},
      {"spawnbaseline", Msg().U8(22).Fill(15)},
      {"setpause on", Msg().U8(24).U8(1)},
      {"setpause off", Msg().U8(24).U8(0)},
      {"centerprint is not logged", Msg().U8(26).Str("Match begins")},
      {"killedmonster", Msg().U8(27)},
      {"foundsecret", Msg().U8(28)},
      {"spawnstaticsound", Msg().U8(29).Fill(9)},
      {"intermission", Msg().U8(30).Fill(9)},
      {"finale is not logged", Msg().U8(31).Str("The end")},
      {"cdtrack", Msg().U8(32).U8(0)},
      {"sellscreen", Msg().U8(33)},
      {"smallkick", Msg().U8(34)},
      {"bigkick", Msg().U8(35)},
      {"updateping", Msg().U8(36).Fill(3)},
      {"updateentertime", Msg().U8(37).Fill(5)},
      {"updatestatlong", Msg().U8(38).Fill(5)},
      {"muzzleflash", Msg().U8(39).Fill(2)},
      {"updateuserinfo", Msg().U8(40).Fill(5).Str("\\name\\player")},
      {"download of size -1", Msg().U8(41).U16(0xFFFF).U8(0)},
      {"download of size -32768", Msg().U8(41).U16(0x8000).U8(0)},
      {"download of size 0", Msg().U8(41).U16(0).U8(100)},
      {"download of size 5", Msg().U8(41).U16(5).U8(50).Fill(5)},
      {"playerinfo without flags", Msg().U8(42).U8(0).U16(0).Fill(7)},
      {"playerinfo, flags without data",
       Msg().U8(42).U8(0).U16(0xFE00).Fill(7)},
      {"playerinfo, every field but the command",
       Msg().U8(42).U8(0).U16(0x01FD).Fill(7 + 1 + 6 + 4)},
      {"nails, none", Msg().U8(43).U8(0)},
      {"nails, two", Msg().U8(43).U8(2).Fill(12)},
      {"chokecount", Msg().U8(44).U8(0)},
      {"maxspeed", Msg().U8(49).Fill(4)},
      {"entgravity", Msg().U8(50).Fill(4)},
      {"setinfo", Msg().U8(51).U8(0).Str("team").Str("red")},
      {"serverinfo", Msg().U8(52).Str("timelimit").Str("10")},
      {"updatepl", Msg().U8(53).Fill(2)},
  };
  for (const MessageCase& c : cases) ExpectSteppedOver(c);
}

// No pair is announced in these demos, so this covers the types valid without extensions. Type 14,
// the first one past the table, is the bad type other tests use to force a stop.
TEST(QuakeWorldReader, StepsOverEachTempEntityType) {
  struct TempEntity {
    const char* label;
    // Bytes behind the type byte, with 2-byte coordinates.
    unsigned bytes;
  };
  // The index in this table is the type number written to the demo, so the order matters and a new
  // entry may only go at the end. A position alone is 3 * 2 = 6 bytes, a count byte makes it 7,
  // and the lightning beams have an entity number and two positions: 2 + 12 = 14.
  const TempEntity types[] = {
      {"TE_SPIKE", 6},       {"TE_SUPERSPIKE", 6},     {"TE_GUNSHOT", 7},
      {"TE_EXPLOSION", 6},   {"TE_TAREXPLOSION", 6},   {"TE_LIGHTNING1", 14},
      {"TE_LIGHTNING2", 14}, {"TE_WIZSPIKE", 6},       {"TE_KNIGHTSPIKE", 6},
      {"TE_LIGHTNING3", 14}, {"TE_LAVASPLASH", 6},     {"TE_TELEPORT", 6},
      {"TE_BLOOD", 7},       {"TE_LIGHTNINGBLOOD", 6},
  };
  for (unsigned type = 0; type < std::size(types); ++type) {
    ExpectSteppedOver(
        {types[type].label, Msg().U8(23).U8(type).Fill(types[type].bytes)});
  }
}

TEST(QuakeWorldReader, StepsOverEntityDeltasInBothOpcodes) {
  // Each list ends at a zero word. The low nine bits of an entity word are its number, so 0x01FF
  // is entity 511 with no field behind it. In "every field" the 14 bytes are five single-byte
  // fields, three 2-byte origins and three 1-byte angles. The second entity, 0x2002, then adds one
  // byte, which shows that the flags of the first do not carry over.
  const MessageCase lists[] = {
      {"empty list", Msg().U16(0)},
      // Entity 5 with the more-bits byte 0x05: a model byte, an angle byte.
      {"more-bits byte", Msg().U16(0x8005).U8(0x05).Fill(2).U16(0)},
      {"removal word", Msg().U16(0x4007).U16(0)},
      {"entity number bits are not flags", Msg().U16(0x01FF).U16(0)},
      {"every field",
       Msg().U16(0xFE01).U8(0xFF).Fill(14).U16(0x2002).Fill(1).U16(0)},
  };
  for (const MessageCase& list : lists) {
    // Opcode 47 is followed by the list at once, while 48 has one more byte ahead of it, here 3.
    // The same lists run through both, so the two openings are checked against one shared entity
    // layout.
    ExpectSteppedOver({list.name, Messages({Msg().U8(47), list.message})});
    ExpectSteppedOver(
        {list.name, Messages({Msg().U8(48).U8(3), list.message})});
  }
}

TEST(QuakeWorldReader, IndexedNameListsFromProtocol26) {
  // Goes into a block of its own, so the cases also show that the version read in one packet still
  // picks the list layout in the next.
  const Bytes newerServer = Messages({ServerData(26, "map"), ServerDataTail()});
  // A list is a start index, names, and one closing byte. It ends at an empty name or after the
  // name at index 255: from 254 the names stand at 254 and 255, so two are read and no empty name
  // follows. A reader that waited for the empty name would take the closing 0 for it, then eat the
  // print's opcode as the closing byte.
  const MessageCase lists[] = {
      {"start 0, names up to an empty one",
       Msg().U8(0).Str("a").Str("b").Str("").U8(0)},
      {"start 255 ends after one name", Msg().U8(255).Str("a").U8(0)},
      {"start 254 ends after two names", Msg().U8(254).Str("a").Str("b").U8(0)},
      {"start 255 with an empty first name", Msg().U8(255).Str("").U8(0)},
  };
  for (const MessageCase& list : lists) {
    // Model lists (45) and sound lists (46) share this layout, so both opcodes run over the same
    // bytes.
    for (unsigned opcode : {45u, 46u}) {
      SCOPED_TRACE(opcode);
      Bytes demo = QwDemo({QwReadBlock(newerServer),
                           QwReadBlock(Messages({Msg().U8(opcode), list.message,
                                                 Print("ok")}))});
      DemoRun result = ReadDemo(kDemoName, demo);
      SCOPED_TRACE(list.name);
      // Compared in full, so an "unknown game msg" line behind the version fails here even if the
      // log happened to match.
      EXPECT_EQ(result.run.out, std::string(kDemoName) + ": QWD v26\n");
      EXPECT_EQ(result.log, CrLf(Title("map") + "ok\n"));
    }
  }
}

// How a protocol version lays out the three messages that depend on it.
struct Layouts {
  // Set from version 25 on: 40 bytes follow the title in the server data.
  bool serverDataTail;
  // Set from version 26 on: name lists have a start index ahead of the names and a closing byte
  // behind them.
  bool indexedLists;
  // Set from version 27 on: the movement values of a player command are shorts instead of bytes.
  bool shortMovement;
};

// A model list, a sound list and two player commands in the given layouts,
// then a print. Each differs from the other layout in its length, so a
// reader that chose the wrong one loses the print.
Bytes LayoutProbe(const Layouts& layouts) {
  // The versions are not known here. The caller has to pass the layouts that the demo's version
  // selects, or the probe itself is malformed.
  ByteWriter probe;
  // The indexed form of each list is two bytes longer than the plain one: the start index in front
  // and the closing byte at the end.
  if (layouts.indexedLists) {
    probe.U8(45).U8(0).Str("a").Str("b").Str("").U8(0);
    probe.U8(46).U8(0).Str("s").Str("").U8(0);
  } else {
    probe.U8(45).Str("a").Str("b").Str("");
    probe.U8(46).Str("s").Str("");
  }
  // Player commands with every bit and with none.
  probe.U8(42).U8(0).U16(0x0002).Fill(7).U8(0xFF);
  // The flags word 0x0002 announces only a command, so 7 bytes of origin and frame come first,
  // then the command's bits byte, then this body. With all bits set the newer layout is three
  // bytes longer, 15 against 12.
  probe.Fill(layouts.shortMovement ? 15 : 12);
  probe.U8(42).U8(0).U16(0x0002).Fill(7).U8(0x00);
  // With no bit set the relation turns round: 1 byte in the newer layout, 2 in the older. The two
  // commands together take 15 + 1 = 16 or 12 + 2 = 14 bytes, so the two differences do not cancel
  // out.
  probe.Fill(layouts.shortMovement ? 1 : 2);
  return Messages({probe, Print("ok\n")});
}

Bytes ServerDataIn(const Layouts& layouts, std::int32_t version,
                   std::string_view title) {
  // The tail follows the flag, not the version number. That lets a caller write a later server
  // data in the layout of the version that was fixed earlier in the file.
  if (!layouts.serverDataTail) return ServerData(version, title);
  return Messages({ServerData(version, title), ServerDataTail()});
}

TEST(QuakeWorldReader, ProtocolVersionChoosesThreeLayouts) {
  struct Case {
    std::int32_t version;
    Layouts layouts;
  };
  // Each neighbouring pair from 24 to 27 differs in one layout, so a threshold that is off by one
  // fails at a named version. 28 repeats 27. The version is signed: -1 must be printed as "-1" and
  // count as older than 25, where an unsigned comparison would pick the newest layouts.
  const Case cases[] = {
      {24, {false, false, false}}, {25, {true, false, false}},
      {26, {true, true, false}},   {27, {true, true, true}},
      {28, {true, true, true}},    {-1, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The version-24 server data is followed at once by the next opcode.
    Bytes demo =
        QwDemo({QwReadBlock(Messages({ServerDataIn(c.layouts, c.version, "map"),
                                      Print("first\n")})),
                QwReadBlock(LayoutProbe(c.layouts))});
    // "first" shows that the tail was handled correctly, and "ok" in the next block shows that the
    // lists and commands were read in the right layout.
    ExpectRun(demo, "QWD v" + std::to_string(c.version) + "\n",
              Title("map") + "first\nok\n");
  }
}

TEST(QuakeWorldReader, FirstNonZeroVersionHoldsForTheFile) {
  // Two server data messages in one file, followed by a probe in the layouts that must be in force
  // after both.
  struct Case {
    const char* name;
    std::int32_t first;
    std::int32_t second;
    Layouts layouts;  // of the first version other than 0
    std::string console;
  };
  // The pairs are chosen so that taking the second version would lose the probe's print. With 28
  // then 26, for example, the commands must still be read with short movement. The replaced
  // version is also missing from the console, which shows only "QWD v28". Version 0 settles
  // nothing, so 27 is printed as well and chooses the layouts.
  const Case cases[] = {
      {"a later version changes nothing",
       28,
       26,
       {true, true, true},
       "QWD v28\n"},
      {"an older first version keeps the older layouts",
       24,
       28,
       {false, false, false},
       "QWD v24\n"},
      {"version 0 is reported and then replaced",
       0,
       27,
       {true, true, true},
       "QWD v0\nQWD v27\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server data of version 0 is read as an old one without the 40-byte tail, so its block
    // needs layouts that are all false. The second one uses the layouts that end up in force.
    Layouts firstLayouts = c.first == 0 ? Layouts{} : c.layouts;
    Bytes demo =
        QwDemo({QwReadBlock(ServerDataIn(firstLayouts, c.first, "one")),
                QwReadBlock(ServerDataIn(c.layouts, c.second, "two")),
                QwReadBlock(LayoutProbe(c.layouts))});
    // Both titles are expected in every case, even where the second version is not reported: a
    // later server data still starts a new title in the log.
    ExpectRun(demo, c.console, Title("one") + Title("two") + "ok\n");
  }
}

TEST(QuakeWorldReader, EachFileStartsAfresh) {
  // The stop text has no line break, so the next file's name follows it.
  Bytes stopped =
      QwDemo({QwReadBlock(Messages({ServerData(28, "one"), ServerDataTail(),
                                    Print("lost"), Msg().U8(23).U8(14)}))});
  // The opposite of version 28 in all three layouts. If the version of the stopped file were kept,
  // the second file would be read wrongly and its "ok" would be lost.
  Layouts older{false, false, false};
  Bytes next = QwDemo({QwReadBlock(ServerDataIn(older, 24, "two")),
                       QwReadBlock(LayoutProbe(older))});
  ScratchDir dir;
  WriteFileBytes(dir.Path("stopped.qwd"), stopped);
  WriteFileBytes(dir.Path("next.qwd"), next);
  // Runs inside the scratch folder with bare file names, since the console repeats each name as
  // given. The last argument is the log, which both demos write to.
  RunResult run = RunScrivel({"stopped.qwd", "next.qwd", "out.log"}, dir.path);
  // A demo that stops early does not fail the run: the next file is still read and the status
  // stays 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "stopped.qwd: QWD v28\nCL_ParseTEnt: bad typenext.qwd: QWD v24\n");
  // The first file's title survives although its block was dropped: a title reaches the log when
  // its server data is read, while "lost" was still waiting for the end of the block.
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")),
            CrLf(Title("one") + Title("two") + "ok\n"));
}

// ---- Protocol extensions -------------------------------------------------

// Under FTEX split screen the player slot is the first of a seat list that
// ends at 128.
Bytes ExtendedServerData(std::initializer_list<Extension> extensions,
                         std::string_view title = "map") {
  ByteWriter message;
  message.U8(11);
  // The pairs stand between the opcode and the version. Each adds 8 bytes, 4 of tag and 4 of bits,
  // which the offset sums in the tests pick up through the size of the result.
  AppendExtensions(message, extensions);
  message.I32(28).U32(7).Str("qw").U8(0);
  for (const Extension& extension : extensions) {
    // Both the tag and the bit have to match, because the same bit value under another tag means
    // something else. Without the closing 128 the reader would go on taking title characters as
    // further seats.
    if (std::string_view(extension.tag) == "FTEX" &&
        (extension.bits & 0x00100000)) {
      message.U8(128);
    }
  }
  // The version is fixed at 28 here, so the 40-byte tail is part of every result.
  message.Str(title).Fill(40);
  return message;
}

// Under this FTEX bit a position grows from 6 to 12 bytes, and a position with three angles from 9
// to 18.
constexpr std::uint32_t kFloatCoords = 0x00008000;

// A message that is only laid out this way, or only allowed, under the given extension pairs.
struct ExtensionCase {
  const char* name;
  // An initializer_list does not own its elements. Build the cases as braced locals or as a braced
  // argument, as the tests here do; a case returned from a function or kept past its scope would
  // point at elements that are gone.
  std::initializer_list<Extension> extensions;
  Bytes message;
};

// Zero filler, as in ExpectSteppedOver: too short a layout meets opcode 0,
// too long a one eats the print.
void ExpectSteppedOverWith(const ExtensionCase& c) {
  SCOPED_TRACE(c.name);
  // The pairs are announced in the first block and used in the second, so the cases also show that
  // they stay in force across packets.
  Bytes demo = QwDemo({QwReadBlock(ExtendedServerData(c.extensions)),
                       QwReadBlock(Messages({c.message, Print("ok")}))});
  // Stricter than ExpectSteppedOver: the console must hold the version line and nothing else.
  ExpectRun(demo, "QWD v28\n", Title("map") + "ok\n");
}

TEST(QuakeWorldExtensions, EachBitChangesTheLayoutItNames) {
  // The sums in Fill name the parts. Under float coordinates TE_LIGHTNING1 is 2 + 2 * 12 = 26 and
  // spawnstatic 4 + 3 * (4 + 2) = 22. For entities, bit 0x80 of the more-bits byte announces an
  // extension byte, and 0x80 in that byte announces another one: in 0x8001, 0x80, 0x80, 0x03 the
  // last byte holds two flags, each with one byte of data. Cases that "carry nothing" guard the
  // opposite mistake, reading data for a flag whose extension was not announced.
  const ExtensionCase cases[] = {
      // FTEX 0x8000: 4-byte coordinates, 2-byte angles.
      {"float coords: sound",
       {{"FTEX", kFloatCoords}},
       Msg().U8(6).U16(0).Fill(1 + 12)},
      {"float coords: setangle",
       {{"FTEX", kFloatCoords}},
       Msg().U8(10).Fill(6)},
      {"float coords: damage", {{"FTEX", kFloatCoords}}, Msg().U8(19).Fill(14)},
      {"float coords: spawnstatic",
       {{"FTEX", kFloatCoords}},
       Msg().U8(20).Fill(4 + 18)},
      {"float coords: spawnbaseline",
       {{"FTEX", kFloatCoords}},
       Msg().U8(22).Fill(2 + 4 + 18)},
      {"float coords: TE_SPIKE",
       {{"FTEX", kFloatCoords}},
       Msg().U8(23).U8(0).Fill(12)},
      {"float coords: TE_GUNSHOT",
       {{"FTEX", kFloatCoords}},
       Msg().U8(23).U8(2).Fill(13)},
      {"float coords: TE_LIGHTNING1",
       {{"FTEX", kFloatCoords}},
       Msg().U8(23).U8(5).Fill(26)},
      {"float coords: spawnstaticsound",
       {{"FTEX", kFloatCoords}},
       Msg().U8(29).Fill(15)},
      {"float coords: intermission",
       {{"FTEX", kFloatCoords}},
       Msg().U8(30).Fill(18)},
      {"float coords: entity origin and angle",
       {{"FTEX", kFloatCoords}},
       Msg().U8(47).U16(0x0201 | 0x8000).U8(0x01).Fill(4 + 2).U16(0)},
      {"float coords: player origin",
       {{"FTEX", kFloatCoords}},
       Msg().U8(42).U8(0).U16(0).Fill(12 + 1)},
      // MVD1 0x01: entity and player origins only.
      {"MVD1 float origins: entity origin, byte angle",
       {{"MVD1", 0x01}},
       Msg().U8(47).U16(0x0201 | 0x8000).U8(0x01).Fill(4 + 1).U16(0)},
      {"MVD1 float origins: player origin",
       {{"MVD1", 0x01}},
       Msg().U8(42).U8(0).U16(0).Fill(12 + 1)},
      {"MVD1 float origins: sound keeps short coords",
       {{"MVD1", 0x01}},
       Msg().U8(6).U16(0).Fill(7)},
      // MVD1 0x02: the reason byte ahead of the angles.
      {"MVD1 setangle reason", {{"MVD1", 0x02}}, Msg().U8(10).Fill(4)},
      // Entity extension bytes behind U_EVENMORE.
      {"U_EVENMORE with no bits",
       {{"FTEX", 0x08}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x00).U16(0)},
      {"TRANS: U_TRANS",
       {{"FTEX", 0x08}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x02).Fill(1).U16(0)},
      {"SCALE: U_SCALE",
       {{"FTEX", 0x02}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x01).Fill(1).U16(0)},
      {"FATNESS: U_FATNESS",
       {{"FTEX", 0x100}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x04).Fill(1).U16(0)},
      {"U_TRANS without TRANS carries nothing",
       {{"FTEX", 0x02}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x02).U16(0)},
      {"HEXEN2: U_DRAWFLAGS and U_ABSLIGHT",
       {{"FTEX", 0x00200000}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x80).U8(0x03).Fill(2).U16(0)},
      {"COLOURMOD: U_COLOURMOD",
       {{"FTEX", 0x00080000}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x80).U8(0x04).Fill(3).U16(0)},
      {"U_DPFLAGS, U_TAGINFO, U_LIGHT, U_EFFECTS16",
       {{"FTEX", 0x08}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x80).U8(0x78).Fill(16).U16(0)},
      {"MODELDBL: a short model without U_MODEL",
       {{"FTEX", 0x1000}},
       Msg().U8(47).U16(0x8001).U8(0x80).U8(0x08).Fill(2).U16(0)},
      {"MODELDBL: with U_MODEL the model stays a byte",
       {{"FTEX", 0x1000}},
       Msg().U8(47).U16(0x8001).U8(0x84).U8(0x08).Fill(1).U16(0)},
      {"ENTITYDBL: removal with the number's bytes",
       {{"FTEX", 0x2000}},
       Msg().U8(48).U8(0).U16(0xC001).U8(0x80).U8(0x20).U16(0)},
      {"ENTITYDBL: removal without U_MOREBITS",
       {{"FTEX", 0x2000}},
       Msg().U8(47).U16(0x4001).U16(0)},
      // Player info: the third flags byte and its fields.
      {"TRANS: PF_EXTRA_PFS byte and PF_TRANS",
       {{"FTEX", 0x08}},
       Msg().U8(42).U8(0).U16(0x8000).U8(0x02).Fill(7 + 1)},
      {"TRANS: PF_COLOURMOD carries nothing",
       {{"FTEX", 0x00080008}},
       Msg().U8(42).U8(0).U16(0x8000).U8(0x08).Fill(7)},
      {"HULLSIZE: PF_HULLSIZE_Z",
       {{"FTEX", 0x800}},
       Msg().U8(42).U8(0).U16(0x4000).Fill(7 + 1)},
      {"without those bits 14 and 15 carry nothing",
       {{"FTEX", 0x1000}},
       Msg().U8(42).U8(0).U16(0xC000).Fill(7)},
      // Extension opcodes.
      {"SETVIEW: svc_setview", {{"FTEX", 0x01}}, Msg().U8(5).Fill(2)},
      {"SPAWNSTATIC2: svc_fte_spawnstatic2",
       {{"FTEX", 0x00400000}},
       Msg().U8(21).U16(0x8000).U8(0x04).Fill(1)},
      {"SPAWNSTATIC2: svc_fte_spawnbaseline2",
       {{"FTEX", 0x00400008}},
       Msg().U8(66).U16(0x8001).U8(0x84).U8(0x02).Fill(2)},
      {"SOUNDDBL: svcfte_soundlistshort",
       {{"FTEX", 0x80}},
       Msg().U8(56).U16(300).Str("a").Str("").U8(0)},
      {"LIGHTSTYLECOL: colour byte only",
       {{"FTEX", 0x04}},
       Msg().U8(57).U8(0).U8(0x07).Str("m")},
      {"LIGHTSTYLECOL: high style and channels",
       {{"FTEX", 0x04}},
       Msg().U8(57).U8(0).U8(0xC5).Fill(1 + 4).Str("m")},
      {"MODELDBL: svc_fte_modellistshort",
       {{"FTEX", 0x1000}},
       Msg().U8(60).U16(0).Str("a").Str("b").Str("").U8(0)},
      {"CHUNKEDDOWNLOADS: a chunk",
       {{"FTEX", 0x20000000}},
       Msg().U8(41).I32(3).Fill(1024)},
      {"CHUNKEDDOWNLOADS: a notice",
       {{"FTEX", 0x20000000}},
       Msg().U8(41).I32(-1).Fill(4).Str("maps/x.bsp")},
      {"any extension: svc_qizmovoice",
       {{"FTE2", 0x01}},
       Msg().U8(83).Fill(34)},
      {"VOICECHAT: svc_fte_voicechat",
       {{"FTE2", 0x02}},
       Msg().U8(84).Fill(3).U16(4).Fill(4)},
      {"SETANGLEDELTA: svcfte_setangledelta",
       {{"FTE2", 0x04}},
       Msg().U8(85).Fill(6)},
  };
  for (const ExtensionCase& c : cases) ExpectSteppedOverWith(c);
}

constexpr std::uint32_t kView2 = 0x00000010;
// Opens opcodes 55 and 56 and lets the names of a sound list run past index 255. It does nothing
// for model lists.
constexpr std::uint32_t kSoundDbl = 0x00000080;
// Opens temp-entity types 14, 15 and 18 to 21. Types 16, 17 and 22 stay bad.
constexpr std::uint32_t kTeBullet = 0x00000400;
// Allows two-byte model numbers in entity deltas, opens opcode 60, and lets the names of a model
// list run past index 255.
constexpr std::uint32_t kModelDbl = 0x00001000;
// Opens opcodes 25 and 68. It also makes the server data carry a seat list, so ExtendedServerData
// adds the closing 128 for it.
constexpr std::uint32_t kSplitScreen = 0x00100000;
constexpr std::uint32_t kCsqc = 0x40000000;
// Must go with the tag FTE2: the same value under FTEX is the TRANS bit used in the table above.
// It turns entity numbers with bit 0x8000 set into three bytes, and opens opcodes 55, 78 and 79
// without any FTEX pair.
constexpr std::uint32_t kReplacementDeltas = 0x00000008;  // FTE2

// FTE's own messages, as its client reads them, each under its bit.
TEST(QuakeWorldExtensions, FteMessagesUnderTheirBits) {
  // The extended sound's fixed tail: entity and channel, sound, position.
  constexpr unsigned kSoundTail = 2 + 1 + 6;
  // The plain tail of an extended sound is 9 bytes, and each flag adds to it or widens a part: a
  // large entity turns the leading 2 into 3 + 1. With every flag the body is 24 bytes: 13 for
  // volume, attenuation, pitch, velocity, time offset and speed, then 3 + 2 + 6. The leading bits
  // of the more-flags byte tell how many bytes follow it, one for 0x80 and eight for 0xFF. The
  // seat prefix is not a message with a body: an ordinary message comes right behind it.
  const ExtensionCase cases[] = {
      // svc_setview under either bit, or any pair at all.
      {"SETVIEW: svc_setview", {{"FTEX", 0x01}}, Msg().U8(5).Fill(2)},
      {"VIEW2: svc_setview", {{"FTEX", kView2}}, Msg().U8(5).Fill(2)},
      {"any pair: svc_setview", {{"FTE2", 0x01}}, Msg().U8(5).Fill(2)},
      {"an empty pair: svc_setview", {{"MVD1", 0}}, Msg().U8(5).Fill(2)},
      {"REPLACEMENTDELTAS: svc_setview with a three-byte entity",
       {{"FTE2", kReplacementDeltas}},
       Msg().U8(5).U16(0x8001).Fill(1)},
      {"REPLACEMENTDELTAS: a small entity stays a short",
       {{"FTE2", kReplacementDeltas}},
       Msg().U8(5).U16(0x0001)},
      // svcfte_soundextended: the flags in their order.
      {"extended sound, no flags",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x00).Fill(kSoundTail)},
      {"extended sound, volume and attenuation",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x03).Fill(2 + kSoundTail)},
      {"extended sound, pitch",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x80).Fill(1 + kSoundTail)},
      {"extended sound, time offset",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x40).Fill(2 + kSoundTail)},
      {"extended sound, speed short",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x20).Fill(2 + kSoundTail)},
      {"extended sound, large entity: entity and a channel byte",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x08).Fill(3 + 1 + 6)},
      {"extended sound, large sound",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x10).Fill(2 + 2 + 6)},
      {"extended sound, more flags: velocity",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x04).U8(0x01).Fill(6 + kSoundTail)},
      {"extended sound, more flags in two bytes: velocity",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x04).U8(0x80).U8(0x01).Fill(6 + kSoundTail)},
      {"extended sound, more flags in nine bytes, none set",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0x04).U8(0xFF).Fill(8).Fill(kSoundTail)},
      {"extended sound, every flag",
       {{"FTEX", kSoundDbl}},
       Msg().U8(55).U8(0xFF).U8(0x01).Fill(1 + 1 + 1 + 2 + 6 + 2 + 3 + 2 + 6)},
      {"extended sound, float coords",
       {{"FTEX", kSoundDbl | kFloatCoords}},
       Msg().U8(55).U8(0x00).Fill(2 + 1 + 12)},
      {"REPLACEMENTDELTAS: extended sound with a three-byte entity",
       {{"FTE2", kReplacementDeltas}},
       Msg().U8(55).U8(0x08).U16(0x8001).Fill(1 + 1 + 1 + 6)},
      // The stat messages.
      {"CSQC: svcfte_updatestatstring",
       {{"FTEX", kCsqc}},
       Msg().U8(78).U8(32).Str("value")},
      {"CSQC: svcfte_updatestatfloat",
       {{"FTEX", kCsqc}},
       Msg().U8(79).U8(32).Fill(4)},
      {"REPLACEMENTDELTAS: svcfte_updatestatstring",
       {{"FTE2", kReplacementDeltas}},
       Msg().U8(78).U8(32).Str("")},
      {"REPLACEMENTDELTAS: svcfte_updatestatfloat",
       {{"FTE2", kReplacementDeltas}},
       Msg().U8(79).U8(32).Fill(4)},
      // Split screen: the seat list and the seat prefix.
      {"SPLITSCREEN: svcfte_splitscreenconfig",
       {{"FTEX", kSplitScreen}},
       Msg().U8(25).U8(3).Fill(3)},
      {"SPLITSCREEN: no seats", {{"FTEX", kSplitScreen}}, Msg().U8(25).U8(0)},
      {"SPLITSCREEN: a seat prefix ahead of a message",
       {{"FTEX", kSplitScreen}},
       Msg().U8(68).U8(1).U8(3).Fill(2)},
      {"SPLITSCREEN: a seat prefix ahead of a print",
       {{"FTEX", kSplitScreen}},
       Msg().U8(68).U8(1)},
  };
  for (const ExtensionCase& c : cases) ExpectSteppedOverWith(c);
}

TEST(QuakeWorldExtensions, FteTempEntitiesUnderTeBullet) {
  struct Case {
    const char* label;
    unsigned type;
    unsigned bytes;  // of 2-byte coordinates
    // The same message under FTEX 0x8000. Only the coordinates widen, so the difference is 6 for
    // one position and 12 for the two of a beam.
    unsigned floatBytes;
  };
  // Sizes are a position of 6 plus extras: TEQW_EXPLOSION2 has 2 more bytes, and the beam has an
  // entity number and a second position, 2 + 12 = 14. The extras stay the same under float
  // coordinates: 2 + 12 and 2 + 24.
  const Case cases[] = {
      {"TE_BULLET", 14, 6, 12},        {"TEQW_SUPERBULLET", 15, 6, 12},
      {"TEQW_BEAM", 18, 14, 26},       {"TEQW_EXPLOSION2", 19, 8, 14},
      {"TEQW_NQEXPLOSION", 20, 6, 12}, {"TEQW_NQGUNSHOT", 21, 6, 12},
  };
  for (const Case& c : cases) {
    ExpectSteppedOverWith({c.label,
                           {{"FTEX", kTeBullet}},
                           Msg().U8(23).U8(c.type).Fill(c.bytes)});
    ExpectSteppedOverWith({c.label,
                           {{"FTEX", kTeBullet | kFloatCoords}},
                           Msg().U8(23).U8(c.type).Fill(c.floatBytes)});
  }
  // The high bit in 0x8001 asks for a third byte of the entity number, so the beam's body is 3 +
  // 12 bytes: two from U16 and 13 from Fill.
  ExpectSteppedOverWith({"TEQW_BEAM with a three-byte entity",
                         {{"FTEX", kTeBullet}, {"FTE2", kReplacementDeltas}},
                         Msg().U8(23).U8(18).U16(0x8001).Fill(1 + 12)});
  // Without the bit each is a bad type; 16, 17 and 22 are bad with it too.
  struct BadCase {
    std::uint32_t fte;
    unsigned type;
  };
  // The first six still announce a pair, with FTEX bit 0x01. That shows it takes the right bit,
  // not just some extension, to open these types.
  const BadCase bad[] = {{0x01, 14},      {0x01, 15},      {0x01, 18},
                         {0x01, 19},      {0x01, 20},      {0x01, 21},
                         {kTeBullet, 16}, {kTeBullet, 17}, {kTeBullet, 22}};
  for (const BadCase& c : bad) {
    SCOPED_TRACE(c.type);
    Bytes demo =
        QwDemo({QwReadBlock(ExtendedServerData({{"FTEX", c.fte}})),
                QwReadBlock(Messages(
                    {Print("lost"), Msg().U8(23).U8(c.type).Fill(30)})),
                QwReadBlock(Print("never"))});
    // The bad type ends the file: "lost" goes with its block and the third block is not read. The
    // title from the first block is already in the log.
    ExpectRun(demo, "QWD v28\nCL_ParseTEnt: bad type", Title("map"));
  }
}

// A list part from index 250: with the bit of its kind the names run past
// 255 to an empty one; without it the part ends after the name at 255, and
// the next byte is the next part's index.
TEST(QuakeWorldExtensions, ListsPast255UnderModelDblAndSoundDbl) {
  // Builds one part that starts at index 250, so six names fill 250 to 255 and ten reach 259. The
  // closing byte comes last in either form.
  auto ListPart = [](unsigned opcode, unsigned names, bool emptyName) {
    ByteWriter list;
    list.U8(opcode).U8(250);
    for (unsigned i = 0; i < names; ++i) {
      list.Str("progs/m" + std::to_string(i) + ".mdl");
    }
    // Left out only for a part that must end by itself after the name at 255. If the reader ran on
    // there, it would take the closing 0 for the empty name and then eat the opcode of the print.
    if (emptyName) list.Str("");
    list.U8(0);
    return Bytes(list);
  };
  struct Case {
    const char* name;
    std::initializer_list<Extension> extensions;
    unsigned opcode;
    // True where the bit for this kind of list is set, so the names may go beyond index 255.
    bool pastByte;
  };
  // Each kind is also run with only the other kind's bit. This catches a reader that lets either
  // bit lengthen both lists.
  const Case cases[] = {
      {"model list without extensions", {}, 45, false},
      {"model list under MODELDBL", {{"FTEX", kModelDbl}}, 45, true},
      {"model list under SOUNDDBL alone", {{"FTEX", kSoundDbl}}, 45, false},
      {"sound list without extensions", {}, 46, false},
      {"sound list under SOUNDDBL", {{"FTEX", kSoundDbl}}, 46, true},
      {"sound list under MODELDBL alone", {{"FTEX", kModelDbl}}, 46, false},
  };
  for (const Case& c : cases) {
    // Ten names need the bit: a reader that stopped after the sixth would take the "p" of the
    // seventh name as the closing byte and "r" as an opcode. Six names without an empty one test
    // the opposite case.
    ExpectSteppedOverWith({c.name, c.extensions,
                           c.pastByte ? ListPart(c.opcode, 10, true)
                                      : ListPart(c.opcode, 6, false)});
    // A short part ends at its empty name either way.
    ExpectSteppedOverWith({c.name, c.extensions, ListPart(c.opcode, 3, true)});
  }
}

// FTE's client ends the packets it records at the start with svc_setpause
// and, where a spectator tracks a player, svc_setview.
TEST(QuakeWorldExtensions, RecordingsBeginningWithSetView) {
  // A setpause that is off, then a setview with the entity number 3. The first is known in any
  // demo; the second needs an extension pair.
  const Bytes start = Messages({Msg().U8(24).U8(0), Msg().U8(5).U16(3)});
  // In the last case the server data, setpause and setview share one block. The sum adds the block
  // header, the parts of the server data with its tail, the 2 bytes of setpause and the setview
  // opcode: 77, printed as 0x4D. The title is kept, while the print behind the unknown opcode is
  // not reached.
  const WalkCase cases[] = {
      {"after server data with an extension pair",
       QwDemo({QwReadBlock(ExtendedServerData({{"FTEX", 0x20000000}})),
               QwReadBlock(Messages({start, Print("tracking\n")}))}),
       "QWD v28\n", Title("map") + "tracking\n"},
      {"in the server data's own packet",
       QwDemo({QwReadBlock(Messages({ExtendedServerData({{"FTE2", 0x02}}),
                                     start, Print("tracking\n")}))}),
       "QWD v28\n", Title("map") + "tracking\n"},
      {"without any pair it is unknown",
       QwDemo({QwReadBlock(Messages(
           {ServerData(28, "map"), ServerDataTail(), start, Print("lost")}))}),
       "QWD v28\nunknown game msg = 0x05 @ 0x" +
           Hex("%X\n", 17 + 1 + 4 + 4 + 3 + 1 + 4 + 40 + 2 + 1),
       Title("map")},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRun(c.demo, c.console, c.log);
  }
}

TEST(QuakeWorldExtensions, OpcodesOfExtensionsNotNegotiatedStop) {
  struct Case {
    const char* name;
    std::initializer_list<Extension> extensions;
    unsigned opcode;
  };
  // Most cases announce a pair with an unrelated bit, so they show that the opcode depends on its
  // own bit and not on the presence of extensions. Only 5 and 83 use an empty list, because any
  // pair at all lets those two through.
  const Case cases[] = {
      // Any extension pair lets svc_setview through; none does not.
      {"setview without any extension pair", {}, 5},
      {"spawnstatic2", {{"FTEX", 0x1000}}, 21},
      {"nails2 outside a multi-view recording", {{"FTEX", 0x1000}}, 54},
      {"soundlistshort", {{"FTEX", 0x1000}}, 56},
      {"lightstylecol", {{"FTEX", 0x1000}}, 57},
      {"modellistshort", {{"FTEX", 0x00400000}}, 60},
      {"spawnbaseline2", {{"FTEX", 0x1000}}, 66},
      {"83 without any extension", {}, 83},
      {"voicechat", {{"FTEX", 0x1000}}, 84},
      {"setangledelta", {{"FTE2", 0x02}}, 85},
      {"updateentities without replacement deltas", {{"FTE2", 0x02}}, 86},
      {"splitscreenconfig", {{"FTEX", 0x1000}}, 25},
      {"soundextended", {{"FTEX", 0x1000}}, 55},
      {"choosesplitclient", {{"FTEX", 0x1000}}, 68},
      {"updatestatstring", {{"FTEX", 0x1000}}, 78},
      {"updatestatfloat", {{"FTE2", 0x02}}, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because its size, which changes with the pairs, goes into the expected
    // offset.
    Bytes first = ExtendedServerData(c.extensions);
    Bytes demo = QwDemo(
        {QwReadBlock(first),
         QwReadBlock(Messages({Msg().U8(c.opcode).Fill(40), Print("never")}))});
    // The second block's messages start 17 bytes behind the first's end.
    unsigned offset = 17 + static_cast<unsigned>(first.size()) + 17 + 1;
    // The offset is the byte behind the opcode. Without pairs the server data is 57 bytes, giving
    // 17 + 57 + 17 + 1 = 92 or 0x5C; one pair makes it 65 bytes and the offset 0x64. The offset is
    // printed without zero padding, the opcode with at least two digits.
    ExpectRun(demo,
              "QWD v28\n" + Hex("unknown game msg = 0x%02X @ ", c.opcode) +
                  Hex("0x%X\n", offset),
              Title("map"));
  }
}

TEST(QuakeWorldExtensions, ServerDataPairsAndSeatLists) {
  // The damage message serves as the probe for float coordinates: its body is 14 bytes with them
  // and 8 without. In the "ABCD" case 14 shows that the unknown tag did not disturb the FTEX pair
  // behind it; in the "negotiates afresh" case 8 shows that the first server data's bit is gone.
  // The vlen, MAXPLAYERS and seat cases spell out their bytes because ExtendedServerData cannot
  // build those forms.
  const WalkCase cases[] = {
      {"pairs in any order",
       QwDemo({QwReadBlock(
           Messages({ExtendedServerData(
                         {{"MVD1", 0}, {"FTE2", 0}, {"FTEX", kFloatCoords}}),
                     Msg().U8(19).Fill(14), Print("ok")}))}),
       "QWD v28\n", Title("map") + "ok\n"},
      {"an unknown tag is stepped over with its bits",
       QwDemo({QwReadBlock(Messages(
           {ExtendedServerData({{"ABCD", 0xFFFFFFFF}, {"FTEX", kFloatCoords}}),
            Msg().U8(19).Fill(14), Print("ok")}))}),
       "QWD v28\n", Title("map") + "ok\n"},
      {"vlen: an ident, a length and that many bytes",
       QwDemo({QwReadBlock(Messages({Msg()
                                         .U8(11)
                                         .Raw("vlen")
                                         .U32(1)
                                         .U32(3)
                                         .Fill(3, 0xEE)
                                         .I32(28)
                                         .U32(7)
                                         .Str("qw")
                                         .U8(0)
                                         .Str("map")
                                         .Fill(40),
                                     Print("ok")}))}),
       "QWD v28\n", Title("map") + "ok\n"},
      {"MAXPLAYERS: player count, seats and a player per seat",
       QwDemo({QwReadBlock(Messages({Msg()
                                         .U8(11)
                                         .Raw("FTE2")
                                         .U32(0x10)
                                         .I32(28)
                                         .U32(7)
                                         .Str("qw")
                                         .U8(32)
                                         .U8(0x82)
                                         .Fill(2)
                                         .Str("map")
                                         .Fill(40),
                                     Print("ok")}))}),
       "QWD v28\n", Title("map") + "ok\n"},
      {"SPLITSCREEN: more players up to 128",
       QwDemo({QwReadBlock(Messages({Msg()
                                         .U8(11)
                                         .Raw("FTEX")
                                         .U32(0x00100000)
                                         .I32(28)
                                         .U32(7)
                                         .Str("qw")
                                         .U8(0)
                                         .U8(1)
                                         .U8(2)
                                         .U8(128)
                                         .Str("map")
                                         .Fill(40),
                                     Print("ok")}))}),
       "QWD v28\n", Title("map") + "ok\n"},
      {"a second server data negotiates afresh",
       QwDemo({QwReadBlock(ExtendedServerData({{"FTEX", kFloatCoords}}, "one")),
               QwReadBlock(Messages({ExtendedServerData({}, "two"),
                                     Msg().U8(19).Fill(8), Print("ok")}))}),
       "QWD v28\n", Title("one") + Title("two") + "ok\n"},
      {"server data cut off inside its pairs writes nothing",
       QwDemo({QwReadBlock(Messages(
           {Print("a"), Msg().U8(11).Raw("FTEX").U32(kFloatCoords).U16(28)}))}),
       "", "a\n"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRun(c.demo, c.console, c.log);
  }
}

// Lines each recording is known to carry, its last print text among them,
// so that a walk that ends early cannot pass.
struct KnownRecording {
  // The bare file name, without a folder: the corpus test compares it with the last part of the
  // path.
  const char* file;
  // Substrings looked for in the log as it was written, so they carry their own "\r\n" and do not
  // go through CrLf().
  std::vector<std::string> lines;
};

// Has to stay above kKnownRecordings. That table copies this string while the program starts up,
// and objects of this kind within one source file are initialized in the order they are defined.
const std::string kEzQuakeBanner =
    "\x1d" + std::string(35, '\x1e') +
    "\x1f\r\nRecorded by ezQuake (http://www.ezquake.com/)\r\n"
    "Discord: http://discord.quake.world/\r\nForums: http://quakeworld.nu/\r\n"
    "\x1d" +
    std::string(35, '\x1e') + "\x1f\r\n";

// The literal for "Castle of the Damned" is split behind "\x02" because a hex escape takes as many
// hex digits as follow, and "C" and "a" are both hex digits. "HUD" and "Introduction" begin with
// letters that are not, so they can stay joined.
const KnownRecording kKnownRecordings[] = {
    {"psk_bps.qwd", {"\x02HUD testing by bps\r\n", kEzQuakeBanner}},
    {"qw_pext_ffa.qwd",
     {"\x02"
      "Castle of the Damned\r\n",
      "Recorder entered the game\r\n",
      "Recorder: hello everyone, extensions are on\r\n",
      "/ tincan was gibbed by / bro's rocket\r\n", kEzQuakeBanner}},
    {"qba_bug.qwd",
     {"\x02Introduction\r\n", "Mongoose: bug demo\r\n",
      "Biff sucks it down\r\n", "Biff accepts Mongoose's shaft\r\n",
      "Mongoose: later\r\n"}},
};

TEST(QuakeWorldCorpus, RecordingsOfProtocols24To28RunToTheirEnd) {
  std::vector<std::string> files = CorpusFiles("qwd");
  // The recordings are not part of the tests, so without the folder the test counts as skipped,
  // not as passed or failed.
  if (files.empty()) {
    GTEST_SKIP() << "no QuakeWorld recordings: set SCRIVEL_CORPUS to the "
                    "corpus folder";
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    DemoRun read = ReadDemoAt(file);
    RunResult& run = read.run;
    std::string log = read.log;
    // These three checks come ahead of the version filter, so they hold for every recording found,
    // including those of other protocols.
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string prefix = file + ": QWD v";
    // An ASSERT, unlike the EXPECTs around it, leaves the whole test, so later recordings are not
    // run after a failure here. The lines below read the version from right behind this prefix and
    // need it to be there.
    ASSERT_EQ(run.out.compare(0, prefix.size(), prefix), 0) << run.out;
    long version = std::strtol(run.out.c_str() + prefix.size(), nullptr, 10);
    // A text without digits parses as 0 and is filtered out here as well. Such recordings are only
    // listed, since the checks below assume a single plain version line.
    if (version < 24 || version > 28) {
      // Protocol-extension recordings announce something else first.
      std::printf("[ INFO     ] %s is not of protocols 24 to 28: %s",
                  file.c_str(), run.out.c_str());
      continue;
    }
    // The version line must be the entire console output. A walk that stopped at an unknown block
    // or message would have added its own text here.
    EXPECT_EQ(run.out, prefix + std::to_string(version) + "\n");
    // The separator is the first part of what Title() builds, so finding it shows that at least
    // one server data reached the log, whatever the map was called.
    EXPECT_NE(log.find(CrLf(Separator(2))), std::string::npos);
    std::string name = std::filesystem::path(file).filename().string();
    for (const KnownRecording& known : kKnownRecordings) {
      // Recordings that are not in the table simply match no entry and have passed with the
      // general checks above.
      if (name != known.file) continue;
      for (const std::string& line : known.lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace scrivel::test
