/*
 * Checks the Quake II demo reader by building recordings byte by byte, reading them and comparing
 * console text, exit status and log with what is expected. Small builders make single messages,
 * Q2Block and Q2Demo frame them, and ReadDemo or RunScrivel hands back what came out. The layout
 * tests put a print of "after" behind the message under test, so a wrong byte count shows as lost
 * or changed log text. Later tests cover stops in mid-file, the direct call of the walk, and real
 * recordings if a corpus folder has them. The tests share constants and helper functions only.
 */
#include "quake2_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "quake2_protocol.h"
#include "scrivel_run.h"
#include "string_stream.h"
#include "test_log.h"

namespace scrivel {
namespace {

using namespace q2;

using test::Bytes;
using test::Concat;
using test::CrLf;
using test::Msg;
using test::Q2Block;
using test::Q2BlockWithLength;
using test::Q2Demo;
using test::Q2EndMarker;
using test::ReadDemo;
using test::Separator;

// Skipped field bytes are filled with this value: it is no opcode, so a
// layout that consumes too little stops the file with a console message.
constexpr unsigned kJunk = 0xEE;

// The terminator that Str writes is part of the message: Print("b") takes 4 bytes, the opcode, the
// level, 'b' and NUL. Hand-made block lengths further down count on that size.
Bytes Print(std::string_view text, unsigned level = 2) {
  return Msg().U8(svc_print).U8(level).Str(text);
}

// Only the version and the level name show up in expected output. The fields between them hold
// fixed values, but each must keep its width, because the reader has to cross them to find the
// level name.
Bytes ServerData(std::int32_t version, std::string_view levelName) {
  return Msg()
      .U8(svc_serverdata)
      .I32(version)
      .U32(7)
      .U8(0)
      .Str("baseq2")
      .U16(1)
      .Str(levelName);
}

// An opcode without a body. Its notice is logged apart from print text, which lets the tests tell
// text already written from text still waiting for the end of its block.
Bytes Disconnect() { return Msg().U8(svc_disconnect); }
Bytes Reconnect() { return Msg().U8(svc_reconnect); }

// The entity bits with the continuation bits they need, then the number.
Bytes EntityHeader(std::uint32_t bits, unsigned number) {
  // The top bit of each of the first three bytes announces one more byte, so the highest bit
  // wanted decides how many are sent. Bits 0x100000 become 0x108080 and go out as 80 80 10, while
  // bits 0x20 stay a single byte.
  if (bits > 0xFF) bits |= 0x80;
  if (bits > 0xFFFF) bits |= 0x8000;
  if (bits > 0xFFFFFF) bits |= 0x800000;
  test::ByteWriter header;
  header.U8(bits & 0xFF);
  if (bits & 0x80) header.U8(bits >> 8 & 0xFF);
  if (bits & 0x8000) header.U8(bits >> 16 & 0xFF);
  if (bits & 0x800000) header.U8(bits >> 24);
  // Bit 0x100 widens the number to 16 bits. It lies in the second byte, and the first test above
  // has already made sure that this byte is sent.
  if (bits & 0x100) {
    header.U16(number);
  } else {
    header.U8(number);
  }
  return header;
}

// What the log holds for one server-data message.
std::string Title(std::string_view levelName) {
  // Uses plain line feeds, so callers pass the result through CrLf before they compare it with a
  // log.
  return Separator(2) + "\x02" + std::string(levelName) + "\n";
}

// One whole recording and what reading it must leave behind. The bytes are the complete file, so a
// row can leave out the end marker or cut a block short.
struct WalkCase {
  const char* name;
  Bytes demo;
  std::string console;  // after the file's prefix
  std::string log;      // with plain line feeds
};

TEST(Quake2Reader, WalksBlocksAndLogsWhatTheServerSaid) {
  // The 512 bytes an inventory message takes: a block length (4), a print (4), an end marker (4)
  // and 500 of filler. The row using them declares a block of 5 bytes, the print of "a" and the
  // inventory opcode, so the next block starts inside the inventory. Finding "b" in the log shows
  // that the walk goes on at the block's declared end, not where the last message stopped.
  Bytes inventoryHidingABlock =
      Msg().U32(4).Append(Print("b")).U32(0xFFFFFFFF).Fill(500, kJunk);
  // Print text is collected over a block and written at its end, with a line feed added if it
  // lacks one; notices and titles are written as they are met. So "hello" and " world" are joined
  // behind both notices. In the 2047-character row the string ends without a terminator, and the
  // bytes 6 and 0 are read as the opcodes svc_nop and svc_bad. Length 0xFFFFFFFE is one below the
  // end marker; added to a 32-bit offset it would point 2 bytes backwards.
  const WalkCase cases[] = {
      {"empty file", {}, "", ""},
      {"end marker first", Q2Demo({Q2EndMarker(), Q2Block(Print("never"))}), "",
       ""},
      {"nothing after the end marker is read",
       Q2Demo({Q2Block(Print("a")), Q2EndMarker(), Q2Block(Msg().U8(0x40)),
               Msg().Fill(3, kJunk)}),
       "", "a\n"},
      {"data ends at a block's end",
       Q2Demo({Q2Block(Print("a")), Q2Block(Print("b\n"))}), "", "a\nb\n"},
      {"a block of length 0", Q2Demo({Q2Block({}), Q2Block(Print("a"))}), "",
       "a\n"},
      {"prints of one block are joined",
       Q2Demo({Q2Block(Concat({Print("one "), Print(""), Print("two\n")}))}),
       "", "one two\n"},
      {"print text is never a format", Q2Demo({Q2Block(Print("100% %s %n\n"))}),
       "", "100% %s %n\n"},
      {"notices stand ahead of the block's print text",
       Q2Demo({Q2Block(Concat(
           {Print("hello"), Disconnect(), Print(" world"), Reconnect()}))}),
       "",
       "Server disconnected\nServer disconnected, reconnecting\nhello world\n"},
      {"separator and title stand ahead of the block's print text",
       Q2Demo({Q2Block(Concat({Print("first"), ServerData(34, "The Edge")}))}),
       "DM2 v34\n", Title("The Edge") + "first\n"},
      {"a level name is never a format",
       Q2Demo({Q2Block(ServerData(34, "50%s%d"))}), "DM2 v34\n",
       Title("50%s%d")},
      {"only the first version reaches the console",
       Q2Demo({Q2Block(ServerData(34, "one")), Q2Block(ServerData(35, "two"))}),
       "DM2 v34\n", Title("one") + Title("two")},
      {"version 0 is shown and then replaced",
       Q2Demo({Q2Block(ServerData(0, "one")), Q2Block(ServerData(31, "two"))}),
       "DM2 v0\nDM2 v31\n", Title("one") + Title("two")},
      // A later version must not change the layouts: under 34 this frame
      // would have one byte more.
      {"the first version rules the file",
       Q2Demo({Q2Block(ServerData(26, "one")), Q2Block(ServerData(34, "two")),
               Q2Block(Concat({Msg().U8(svc_frame).U32(5).U32(4).U8(0),
                               Print("after")}))}),
       "DM2 v26\n", Title("one") + Title("two") + "after\n"},
      {"a message read past its block's end",
       Q2Demo({Q2BlockWithLength(5, Concat({Print("a"), Msg().U8(svc_inventory),
                                            inventoryHidingABlock}))}),
       "", "a\nb\n"},
      {"a string over 2047 characters goes on as messages",
       Q2Demo({Q2Block(
           Concat({Msg().U8(svc_print).U8(2).Fill(2047, 'x').U8(6).U8(0),
                   Print("after")}))}),
       "", std::string(2047, 'x') + "after\n"},
      {"a block longer than the data is walked as far as it goes",
       Q2Demo({Q2Block(Print("a")), Q2BlockWithLength(100, Print("b"))}), "",
       "a\nb\n"},
      {"a print cut off by the end of the data",
       Q2Demo({Q2Block(Print("a")),
               Q2BlockWithLength(
                   20, Concat({Print("b"),
                               Msg().U8(svc_print).U8(2).Raw("no end")}))}),
       "", "a\nb\n"},
      {"server data cut off writes nothing",
       Q2Demo({Q2Block(Print("a")),
               Q2BlockWithLength(40, Msg()
                                         .U8(svc_serverdata)
                                         .I32(34)
                                         .U32(7)
                                         .U8(0)
                                         .Str("baseq2")
                                         .U16(1)
                                         .Raw("lev"))}),
       "", "a\n"},
      {"a block header cut off by the end of the data",
       Q2Demo({Q2Block(Print("a")), Msg().U8(1).U8(0)}), "", "a\n"},
      {"a huge block length does not wrap",
       Q2Demo({Q2Block(Print("a")), Q2BlockWithLength(0xFFFFFFFE, Print("b"))}),
       "", "a\nb\n"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The name given here is also the prefix on the console, which is expected even for an empty
    // file.
    test::DemoRun result = ReadDemo("a.dm2", c.demo);
    EXPECT_EQ(result.run.out, "a.dm2: " + c.console);
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(result.run.status, 0);
    EXPECT_EQ(result.log, CrLf(c.log));
  }
}

// One message, whose bytes are exactly what its layout consumes, followed
// by a print: a layout that consumes too little meets a junk opcode, one
// that consumes too much eats the print.
struct LayoutCase {
  const char* name;
  std::int32_t version;  // of a server-data block ahead; 0 for none
  Bytes message;
};

// Puts the message and a print of "after" into one block, so that only the message's own layout
// can lead the walk to the print. A version other than 0 goes into a server-data block ahead,
// because the layout must be chosen before the message is reached. That block adds its version
// line and title to the expected output.
void ExpectSteppedOver(const LayoutCase& c) {
  SCOPED_TRACE(c.name);
  // Version 0 sends no server data at all, so such a case runs on the layout the reader starts
  // with.
  Bytes demo = c.version != 0 ? Q2Block(ServerData(c.version, "m")) : Bytes();
  demo = Concat(
      {demo, Q2Block(Concat({c.message, Print("after")})), Q2EndMarker()});
  test::DemoRun result = ReadDemo("a.dm2", demo);
  std::string console =
      c.version != 0 ? "DM2 v" + std::to_string(c.version) + "\n" : "";
  std::string log = c.version != 0 ? Title("m") : "";
  EXPECT_EQ(result.run.out, "a.dm2: " + console);
  EXPECT_EQ(result.run.status, 0);
  EXPECT_EQ(result.log, CrLf(log + "after\n"));
}

TEST(Quake2Reader, StepsOverEachMessageByItsLayout) {
  // Messages that depend on the version appear on both sides of a change. At 26 a frame has 8
  // bytes ahead of its count of area bytes, in the other rows 9. At 31 a download is its header
  // alone, at 32 its data follows. The counts 255 and 0xFFFF would turn negative if they were read
  // as signed numbers.
  const LayoutCase cases[] = {
      {"bad", 0, Msg().U8(svc_bad)},
      {"muzzle flash", 0, Msg().U8(svc_muzzleflash).Fill(3, kJunk)},
      {"monster muzzle flash", 0, Msg().U8(svc_muzzleflash2).Fill(3, kJunk)},
      {"layout", 0, Msg().U8(svc_layout).Str("xv 0 yv 0")},
      {"inventory", 0, Msg().U8(svc_inventory).Fill(512, kJunk)},
      {"nop", 0, Msg().U8(svc_nop)},
      {"stuff text", 0, Msg().U8(svc_stufftext).Str("cmd")},
      {"config string", 0, Msg().U8(svc_configstring).U16(kJunk).Str("name")},
      {"center print", 0, Msg().U8(svc_centerprint).Str("centre")},
      {"frame under 26", 26,
       Msg().U8(svc_frame).Fill(8, kJunk).U8(3).Fill(3, kJunk)},
      {"frame before any version", 0,
       Msg().U8(svc_frame).Fill(9, kJunk).U8(3).Fill(3, kJunk)},
      {"frame under 34", 34, Msg().U8(svc_frame).Fill(9, kJunk).U8(0)},
      {"frame with 255 area bytes", 34,
       Msg().U8(svc_frame).Fill(9, kJunk).U8(255).Fill(255, kJunk)},
      {"download under 31", 31, Msg().U8(svc_download).U16(10).U8(kJunk)},
      {"download before any version", 0,
       Msg().U8(svc_download).U16(10).U8(kJunk)},
      {"download under 32", 32,
       Msg().U8(svc_download).U16(10).U8(kJunk).Fill(10, kJunk)},
      {"download under 34", 34,
       Msg().U8(svc_download).U16(10).U8(kJunk).Fill(10, kJunk)},
      {"download of 0xFFFF bytes", 34,
       Msg().U8(svc_download).U16(0xFFFF).U8(kJunk).Fill(0xFFFF, kJunk)},
      {"print at another level", 0, Print("", kJunk)},
  };
  for (const LayoutCase& c : cases) ExpectSteppedOver(c);
}

// The layout a version chooses, at each version where a layout changes.
TEST(Quake2Reader, EachVersionChoosesItsLayout) {
  // Version 26 is the only row without the suppress count, and 25 and 27 on either side show that
  // just this one version differs. Download data begins between 31 and 32.
  const struct {
    std::int32_t version;
    bool frameSuppressCount;
    bool downloadData;
  } cases[] = {
      {0, true, false},  {25, true, false}, {26, false, false},
      {27, true, false}, {31, true, false}, {32, true, true},
      {34, true, true},  {56, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Quake2Layout layout = Quake2LayoutOf(c.version);
    EXPECT_EQ(layout.frameSuppressCount, c.frameSuppressCount);
    EXPECT_EQ(layout.downloadData, c.downloadData);
  }
  // Layout cases with version 0 send no server data, so they count on a fresh state having the
  // same layout as version 0.
  EXPECT_EQ(Quake2State{}.layout, Quake2LayoutOf(0));
}

TEST(Quake2Reader, StepsOverSoundsByTheirFlags) {
  // The flags and one more byte are there in each case. Volume, attenuation and offset then add 1
  // byte each, the entity 2 and the position 6, so all flags together bring 11. The three high
  // bits announce nothing, which both 0xE0 and 0xFF exercise.
  const LayoutCase cases[] = {
      {"no flags", 0, Msg().U8(svc_sound).U8(0).U8(kJunk)},
      {"SND_VOLUME", 0,
       Msg().U8(svc_sound).U8(SND_VOLUME).U8(kJunk).Fill(1, kJunk)},
      {"SND_ATTENUATION", 0,
       Msg().U8(svc_sound).U8(SND_ATTENUATION).U8(kJunk).Fill(1, kJunk)},
      {"SND_POS", 0, Msg().U8(svc_sound).U8(SND_POS).U8(kJunk).Fill(6, kJunk)},
      {"SND_ENT", 0, Msg().U8(svc_sound).U8(SND_ENT).U8(kJunk).Fill(2, kJunk)},
      {"SND_OFFSET", 0,
       Msg().U8(svc_sound).U8(SND_OFFSET).U8(kJunk).Fill(1, kJunk)},
      {"unused flags", 0, Msg().U8(svc_sound).U8(0xE0).U8(kJunk)},
      {"every flag", 0, Msg().U8(svc_sound).U8(0xFF).U8(kJunk).Fill(11, kJunk)},
  };
  for (const LayoutCase& c : cases) ExpectSteppedOver(c);
}

TEST(Quake2Reader, StepsOverTempEntitiesByTheirType) {
  // Bytes after the type byte for types 0 to 29; higher types carry none.
  const unsigned sizes[] = {7, 7,  7, 12, 7,  6, 6, 6, 6,  7,  9, 12, 7, 7, 7,
                            9, 14, 6, 6,  14, 6, 6, 6, 12, 20, 9, 12, 7, 6, 9};
  // All types share a single block, each followed by a print of its own number. One wrong size can
  // therefore cost the whole text: junk met as an opcode stops the file, and the text of that
  // block is dropped.
  test::ByteWriter messages;
  std::string log;
  // Adds a message and the text expected from it in one step, which keeps the demo and the
  // expected log in the same order.
  auto add = [&](unsigned type, unsigned size) {
    messages.U8(svc_temp_entity).U8(type).Fill(size, kJunk);
    messages.Append(Print(std::to_string(type) + " "));
    log += std::to_string(type) + " ";
  };
  for (unsigned type = 0; type < std::size(sizes); ++type) {
    add(type, sizes[type]);
  }
  // The first type past the table and the highest one a byte can hold.
  add(30, 0);
  add(255, 0);
  test::DemoRun result = ReadDemo("a.dm2", Q2Demo({Q2Block(messages)}));
  EXPECT_EQ(result.run.out, "a.dm2: ");
  // The collected text ends in a space, so the line feed expected here is the one added at the end
  // of the block.
  EXPECT_EQ(result.log, CrLf(log + "\n"));
}

// Bits and the bytes of the fields they announce.
struct DeltaCase {
  const char* name;
  // Continuation bits need not be listed, as EntityHeader adds them.
  std::uint32_t bits;
  // Counts neither the bytes of the bits nor the entity number.
  unsigned fieldBytes;
};

// For skin, effects and render effects, the 8-bit and the 16-bit flag together mean one 32-bit
// field: 4 bytes, not 3. The frame has no such pairing, so its two flags give 1 + 2 bytes. The
// last row's sum, 38, is made up that way.
constexpr DeltaCase kDeltaCases[] = {
    {"no fields", 0, 0},
    {"U_MODEL", 0x800, 1},
    {"U_MODEL2", 0x100000, 1},
    {"U_MODEL3", 0x200000, 1},
    {"U_MODEL4", 0x400000, 1},
    {"U_FRAME8", 0x10, 1},
    {"U_FRAME16", 0x20000, 2},
    {"U_SKIN8", 0x10000, 1},
    {"U_SKIN16", 0x2000000, 2},
    {"both skin bits", 0x2010000, 4},
    {"U_EFFECTS8", 0x4000, 1},
    {"U_EFFECTS16", 0x80000, 2},
    {"both effects bits", 0x84000, 4},
    {"U_RENDERFX8", 0x1000, 1},
    {"U_RENDERFX16", 0x40000, 2},
    {"both render bits", 0x41000, 4},
    {"U_ORIGIN1", 0x1, 2},
    {"U_ORIGIN2", 0x2, 2},
    {"U_ORIGIN3", 0x200, 2},
    {"U_ANGLE1", 0x400, 1},
    {"U_ANGLE2", 0x4, 1},
    {"U_ANGLE3", 0x8, 1},
    {"U_OLDORIGIN", 0x1000000, 6},
    {"U_SOUND", 0x4000000, 1},
    {"U_EVENT", 0x20, 1},
    {"U_SOLID", 0x8000000, 2},
    {"U_REMOVE and unused bits", 0xF0002040, 0},
    {"U_NUMBER16", 0x100, 0},
    {"four bytes of bits, every field", 0xFFFFFFFF,
     1 + 1 + 1 + 1 + 1 + 2 + 4 + 4 + 4 + 2 + 2 + 2 + 1 + 1 + 1 + 6 + 1 + 1 + 2},
};

TEST(Quake2Reader, StepsOverSpawnBaselinesByTheirBits) {
  for (const DeltaCase& d : kDeltaCases) {
    // A baseline is one entity and not a list, so number 0 has no special meaning here and the
    // announced fields must still be read.
    ExpectSteppedOver({d.name, 0,
                       Msg()
                           .U8(svc_spawnbaseline)
                           .Append(EntityHeader(d.bits, 0))
                           .Fill(d.fieldBytes, kJunk)});
  }
}

TEST(Quake2Reader, StepsOverPacketEntitiesUpToNumberZero) {
  for (const DeltaCase& d : kDeltaCases) {
    // The list has three headers: an entity with the fields under test, a second one with a 2-byte
    // field to show that the list goes on, and number 0. The last header repeats the field bits
    // with no field bytes behind it, so the walk must look at the number before it reads any
    // fields.
    ExpectSteppedOver({d.name, 0,
                       Msg()
                           .U8(svc_packetentities)
                           .Append(EntityHeader(d.bits, 1))
                           .Fill(d.fieldBytes, kJunk)
                           .Append(EntityHeader(0x8000000, 2))
                           .Fill(2, kJunk)
                           .Append(EntityHeader(d.bits, 0))});
  }
  // The bits announce a 16-bit number and a model byte, but with number 0 the model byte is not
  // there.
  ExpectSteppedOver(
      {"16-bit number 0 ends the list", 0,
       Msg().U8(svc_packetentities).Append(EntityHeader(0x800 | 0x100, 0))});
}

TEST(Quake2Reader, StepsOverPlayerStatesByTheirFlags) {
  struct Flag {
    std::uint16_t flag;
    unsigned bytes;
  };
  // Each of the 16 bits has its row, so everyFlag, summed up in the loop, reaches 49 and gives the
  // size for the case with 0xFFFF.
  const Flag flags[] = {
      {0x0001, 1}, {0x0002, 6}, {0x0004, 6}, {0x0008, 1},
      {0x0010, 1}, {0x0020, 2}, {0x0040, 6}, {0x0080, 3},
      {0x0100, 6}, {0x0200, 3}, {0x0400, 4}, {0x0800, 1},
      {0x1000, 1}, {0x2000, 7}, {0x4000, 1}, {0x8000, 0},
  };
  unsigned everyFlag = 0;
  for (const Flag& f : flags) {
    everyFlag += f.bytes;
    // LayoutCase keeps just a pointer to the name, whose temporary string lives until this call
    // has returned; a case built like this must not be stored for later. The closing U32 is the
    // mask of statistics, which is sent whatever the flags are, and 0 means that no values follow.
    ExpectSteppedOver(
        {("flag " + std::to_string(f.flag)).c_str(), 0,
         Msg().U8(svc_playerinfo).U16(f.flag).Fill(f.bytes, kJunk).U32(0)});
  }
  // Each bit of the mask brings a 2-byte value, so 32 statistics take 64 bytes.
  ExpectSteppedOver({"every flag and every statistic", 0,
                     Msg()
                         .U8(svc_playerinfo)
                         .U16(0xFFFF)
                         .Fill(everyFlag, kJunk)
                         .U32(0xFFFFFFFF)
                         .Fill(64, kJunk)});
  // Bits 0 and 31 stand for two values, 4 bytes. This catches a loop over the mask that starts or
  // ends one bit off.
  ExpectSteppedOver(
      {"the first and the last statistic", 0,
       Msg().U8(svc_playerinfo).U16(0).U32(0x80000001).Fill(4, kJunk)});
}

TEST(Quake2Reader, GivesUpAFileAtAnUnknownOpcode) {
  test::ScratchDir dir;
  // The opcode byte lands at file offset 0x20.
  Bytes first = Q2Block(Print("kept"));
  Bytes stopped = Concat({Disconnect(), Print("dropped"), Msg().Fill(6, 6)});
  // The sum by hand: the first block has 4 + 7 bytes, the second block's length 4, then come the
  // notice (1), the print (10) and six nops, together 32. If a builder changes its size, the test
  // stops here and not at a puzzling offset below.
  ASSERT_EQ(first.size() + 4 + stopped.size(), 0x20u);
  // Four more bytes follow the opcode, so the block does not end with it.
  stopped = Concat({stopped, Msg().U8(0x15).Fill(4, 6)});
  test::WriteFileBytes(dir.Path("a.dm2"),
                       Q2Demo({first, Q2Block(stopped), Q2Block(Print("no"))}));
  test::WriteFileBytes(dir.Path("b.dm2"), Q2Demo({Q2Block(Print("next"))}));
  test::RunResult run =
      test::RunScrivel({"a.dm2", "b.dm2", "out.log"}, dir.path);
  // The console gives 0x21, the offset just behind the opcode at 0x20. The run then goes on with
  // the next file and ends with status 0.
  EXPECT_EQ(run.out, "a.dm2: unknown game msg = 0x15 @ 0x21\nb.dm2: ");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // The stopped block leaves its notice in the log but not its print text, which was still waiting
  // for the end of the block.
  EXPECT_EQ(test::ReadFileBytes(dir.Path("out.log")),
            CrLf("kept\nServer disconnected\nnext\n"));
}

TEST(Quake2Reader, EndsTheRunAtADeltaPacketKeepingTheLog) {
  test::ScratchDir dir;
  // The first block is complete, so its title and text must survive. The second has a print and a
  // notice ahead of the delta packet, which shows what was already written and what was still
  // waiting.
  Bytes demo = Q2Demo({
      Q2Block(Concat({Print("kept"), ServerData(34, "The Edge")})),
      Q2Block(Concat({Print("dropped"), Reconnect(),
                      Msg().U8(svc_deltapacketentities), Print("never")})),
      Q2Block(Print("never")),
  });
  test::WriteFileBytes(dir.Path("a.dm2"), demo);
  test::WriteFileBytes(dir.Path("b.dm2"), Q2Demo({Q2Block(Print("next"))}));
  test::RunResult run =
      test::RunScrivel({"a.dm2", "b.dm2", "out.log"}, dir.path);
  // Nothing about b.dm2 appears, because this message ends the whole run, where an unknown opcode
  // ends only its file.
  EXPECT_EQ(run.out, "a.dm2: DM2 v34\n");
  EXPECT_EQ(run.err, "ASSERT at scrivel:1286\n");
  EXPECT_EQ(run.status, 1);
  // What was logged before the stop must reach the file although the run ends with an error.
  EXPECT_EQ(
      test::ReadFileBytes(dir.Path("out.log")),
      CrLf(Title("The Edge") + "kept\nServer disconnected, reconnecting\n"));
}

// The walk itself returns on message 19, so a caller that must not end
// (a fuzzer) can go on.
TEST(Quake2Reader, TheWalkReturnsOnADeltaPacket) {
  test::ScratchDir dir;
  test::WriteFileBytes(
      dir.Path("a.dm2"),
      Q2Demo({Q2Block(Print("kept")),
              Q2Block(Concat(
                  {Print("dropped"), Msg().U8(svc_deltapacketentities)}))}));
  test::WriteFileBytes(dir.Path("b.dm2"), Q2Demo({Q2Block(Print("fine"))}));
  // The order matters: both demos go to the same log, and the second must start with no text left
  // over from the first, or "dropped" would turn up ahead of "fine".
  const struct {
    const char* file;
    ReadOutcome outcome;
  } cases[] = {{"a.dm2", ReadOutcome::AssertionFailed},
               {"b.dm2", ReadOutcome::Finished}};
  LogStream log;
  ASSERT_TRUE(test::OpenLog(log, dir.Path("out.log").c_str()));
  for (const auto& c : cases) {
    FileHandle demo(std::fopen(dir.Path(c.file).c_str(), "rb"));
    ASSERT_TRUE(demo);
    EXPECT_EQ(test::LoadAndRead(c.file, demo.get(), log), c.outcome) << c.file;
  }
  // The log is closed before it is read back, so that text still buffered is in the file.
  EXPECT_EQ(CloseLog(log), 0);
  EXPECT_EQ(test::ReadFileBytes(dir.Path("out.log")), CrLf("kept\nfine\n"));
}

// Real recordings: the level title and a line of print text each carries
// (both stand in the file's bytes), and how the walk ends. The protocol 25
// recording uses an older opcode numbering, and protocol 56 wider entity
// fields, so both are given up where the layouts part.
struct CorpusCase {
  const char* file;
  // All the text behind the file's prefix, so an extra console line fails the row.
  const char* console;
  const char* levelName;  // nullptr: no server data is recognised
  // With nullptr no line is looked for.
  const char* printLine;
};

// The row without a title stops at 0x6, just behind an opcode at offset 5. Ahead of it lie the
// four length bytes and one message, which is taken for a disconnect; the notice from that message
// is the line the row looks for.
constexpr CorpusCase kCorpusCases[] = {
    {"aq2_AQtion-bandaging-guide.dm2", "DM2 v34\n", "Terminal",
     "AQtion Guide: Welcome to bandaging tutorial, I'll be your guide.\n"},
    {"aq2_AQtion-demo-guide.dm2", "DM2 v34\n", "Terminal",
     "AQtion Guide: Welcome to demo watching tutorial, I'll be your guide.\n"},
    {"aq2_AQtion-doors-guide.dm2", "DM2 v34\n", "(THE CITY) by ruskprick",
     "AQtion Guide: Welcome to door opening tutorial, I'll be your guide.\n"},
    {"aq2_AQtion-double-jumping-guide.dm2", "DM2 v34\n", "Terminal",
     "AQtion Guide: Welcome to double-jumping tutorial, I'll be your guide.\n"},
    {"aq2_AQtion-jumping-guide.dm2", "DM2 v34\n", "Terminal",
     "AQtion Guide: Welcome to basic jumping tutorial, I'll be your guide.\n"},
    {"aq2_AQtion-ladder-guide.dm2", "DM2 v34\n", "urbanjungle",
     "AQtion Guide: Welcome to ladder climbing tutorial, I'll be your "
     "guide.\n"},
    {"aq2_AQtion-ramp-jumping-guide.dm2", "DM2 v34\n", "Terminal",
     "AQtion Guide: Welcome to ramp-jumping tutorial, I'll be your guide.\n"},
    {"lq2_test.dm2", "DM2 v34\n", "The Edge", "claire: hi\n"},
    {"lq2_testduel.dm2", "DM2 v34\n", "The Chastity Belt Duel  -  by JaLisK0",
     "lolek?-papuga: german, packetflinger where is purri now\n"},
    {"m64_demo1.dm2", "DM2 v56\nunknown game msg = 0x88 @ 0x188E\n",
     "Welcome to Mission 64", nullptr},
    {"q2ba_3zb2ctfdemo_3zb2ctf.dm2", "DM2 v34\n", "Stronghold Opposition",
     "Evil Zeep joined the RED team.\n"},
    {"q2ba_3zb2dm2x_3zb2dmx.dm2", "DM2 v34\n", "Upper Palace",
     "claw finger entered the game\n"},
    {"q2ba_adionbot_bots3.dm2", "DM2 v34\n", "CtC - StonHenge",
     "Adion was blasted by TRex\n"},
    {"q2ba_aq2botpreview.dm2", "DM2 v34\n", "Bot Testing in Gerbil!s Urban",
     nullptr},
    {"q2ba_chaos_demo2.dm2", "DM2 v33\n", "Jailhouse Frag for Chaos DM",
     "Psycho: No I'm not on your team, Athena!\n"},
    {"q2ba_lights.dm2", "DM2 v34\n", "Comm Center",
     "qudos: the night is coming\n"},
    {"q2ts_demo1.dm2", "unknown game msg = 0x19 @ 0x6\n", nullptr,
     "Server disconnected\n"},
    {"qase_q2dm1.dm2", "DM2 v34\n", "The Edge", "SimpleBot-01 timed out\n"},
};

// Returns nullptr for a recording that has no row, which the caller then holds to looser checks.
const CorpusCase* FindCorpusCase(const std::string& file) {
  for (const CorpusCase& c : kCorpusCases) {
    if (file == c.file) return &c;
  }
  return nullptr;
}

TEST(Quake2Reader, ReadsTheRealRecordings) {
  std::vector<std::string> files = test::CorpusFiles("dm2");
  // The recordings are optional, so a checkout without them reports a skipped test, not a failure.
  if (files.empty()) GTEST_SKIP() << "no dm2 recordings in the corpus folder";
  for (const std::string& path : files) {
    std::string file = std::filesystem::path(path).filename().string();
    SCOPED_TRACE(file);
    test::DemoRun read = test::ReadDemoAt(path);
    test::RunResult& run = read.run;
    std::string log = read.log;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const CorpusCase* expected = FindCorpusCase(file);
    if (expected == nullptr) {
      // A recording without a row of its own: one of protocols 26 to 34 must
      // be read to its end, with nothing on the console but the version.
      std::string versionLine = path + ": DM2 v";
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // test for a prefix.
      if (run.out.rfind(versionLine, 0) == 0) {
        // atoi stops at the line feed behind the number. The whole output is compared afterwards,
        // so any stop message behind the version line fails the test.
        int version = std::atoi(run.out.c_str() + versionLine.size());
        if (version >= 26 && version <= 34) {
          EXPECT_EQ(run.out, versionLine + std::to_string(version) + "\n");
        }
      }
      continue;
    }
    EXPECT_EQ(run.out, path + ": " + expected->console);
    // The title must open the log, with nothing written ahead of it.
    if (expected->levelName != nullptr) {
      EXPECT_EQ(log.rfind(CrLf(Title(expected->levelName)), 0), 0u);
    }
    // The line may stand anywhere in the log, and its line end is part of the match.
    if (expected->printLine != nullptr) {
      EXPECT_NE(log.find(CrLf(expected->printLine)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace scrivel
