// Quake ".dem" demos end to end: demo bytes in, console and log out.
#include "quake_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "quake_block_check.h"
#include "quake_protocol.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

using namespace quake;

// Skipped field bytes are filled with this value: it is no opcode, so a
// layout that consumes too little stops the file with a console message, and
// one that consumes too much loses the print behind it.
constexpr unsigned kJunk = 0x7F;

// One svc_print message: the opcode, then the text with its terminator, so Print("long") takes 1 +
// 4 + 1 = 6 bytes. Offsets worked out by hand further down rely on that size. The writer comes
// back by value, so a caller can chain more bytes or messages onto it.
ByteWriter Print(const std::string& text) {
  return Msg().U8(svc_print).Str(text);
}

// A 999 server info carries the protocol flags after the version.
ByteWriter ServerInfo(std::int32_t version, const std::string& title,
                      std::uint32_t flags = 0) {
  // The flags go out for PROTOCOL_RMQ alone; for another version the argument is silently ignored,
  // because four extra bytes there would be read as the client count, the game type and the start
  // of the title.
  ByteWriter info = Msg().U8(svc_serverinfo).I32(version);
  if (version == PROTOCOL_RMQ) info.U32(flags);
  // Behind the title come two string lists, models and then sounds, each closed by an empty
  // string. Leaving out either empty string would make the reader take the bytes behind the
  // message as further names.
  return info
      .U8(8)  // maximum clients
      .U8(1)  // game type
      .Str(title)
      .Str("maps/e1m1.bsp")
      .Str("progs/player.mdl")
      .Str("")
      .Str("weapons/r_exp3.wav")
      .Str("");
}

// The log text a server info produces when its title has no line feed of its own: the separator, a
// 0x02 byte, the title and one line feed. An empty title still gives the 0x02 byte and the line
// feed. Don't use it for a title that already ends in a line feed, since the reader adds no second
// one.
std::string Title(const std::string& title) {
  return Separator(1) + "\x02" + title + "\n";
}

// One demo and what reading it must produce. The name is a borrowed pointer, so its text has to
// outlive the call to Check; cases with names built at run time keep the strings elsewhere.
struct QuakeCase {
  const char* name;
  Bytes demo;
  std::string console;  // after the file's prefix
  std::string log;      // before the CR LF translation
};

// Runs the demo under the fixed name a.dem, which is why the expected console text starts with
// that prefix. Standard error must stay empty and the status must be 0 in all cases that come
// through here, including those where an unknown message stops the file: that is reported on the
// console and is not a failing exit.
void Check(const QuakeCase& c) {
  SCOPED_TRACE(c.name);
  DemoRun result = ReadDemo("a.dem", c.demo);
  EXPECT_EQ(result.run.out, "a.dem: " + c.console);
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.status, 0);
  EXPECT_EQ(result.log, CrLf(c.log));
}

// The prints of a block are gathered and written together at its end, with a line feed added only
// if the text lacks one. So "a" and "b\n" in one block give "ab\n", while "one" and "two\n" in two
// blocks give two lines. A block whose text is empty writes nothing, not even a blank line.
TEST(QuakeReader, BlocksAndPrintText) {
  // In the case over 2047 characters, the string read stops after 2047 without looking for a
  // terminator, and svc_nop and svc_bad behind it are then taken as messages. Their values are 1
  // and 0, so a reader with a larger limit would log a 0x01 byte before the "!" and treat the 0 as
  // the terminator. In the case of block length 1, the length covers just the opcode, yet the
  // print is still read whole.
  const QuakeCase cases[] = {
      {"empty file", {}, "", ""},
      {"no leading text line", Msg().Raw("no line feed here"), "", ""},
      {"data ends after the text line", QuakeDemo({}), "", ""},
      {"any text line",
       QuakeDemo({QuakeBlock(Print("x"))}, "track 7 \x01\xff\n"), "", "x\n"},
      {"empty block, then a print",
       QuakeDemo({QuakeBlock({}), QuakeBlock(Print("hello"))}), "", "hello\n"},
      {"prints of a block are joined",
       QuakeDemo({QuakeBlock(Print("a").Append(Print("b\n")))}), "", "ab\n"},
      {"one line per block",
       QuakeDemo({QuakeBlock(Print("one")), QuakeBlock(Print("two\n"))}), "",
       "one\ntwo\n"},
      {"empty print changes nothing",
       QuakeDemo(
           {QuakeBlock(Print("")), QuakeBlock(Print("").Append(Print("x")))}),
       "", "x\n"},
      {"inner line feeds and control bytes pass",
       QuakeDemo({QuakeBlock(Print("\x02"
                                   "a\nb%s%d\x80\xff"))}),
       "",
       "\x02"
       "a\nb%s%d\x80\xff\n"},
      {"block text beyond 255 characters is kept whole",
       QuakeDemo({QuakeBlock(Print(std::string(2000, 'a'))
                                 .Append(Print(std::string(2000, 'b'))))}),
       "", std::string(2000, 'a') + std::string(2000, 'b') + "\n"},
      {"a print over 2047 characters: the rest is read as messages",
       QuakeDemo({QuakeBlock(
           Msg().U8(svc_print).Fill(2047, 'x').U8(svc_nop).U8(svc_bad).Append(
               Print("!")))}),
       "", std::string(2047, 'x') + "!\n"},
      {"a message running past its block: the next block is found by its "
       "length",
       QuakeDemo(
           {QuakeBlockWithLength(1, Print("long")), QuakeBlock(Print("next"))}),
       "", "long\nnext\n"},
  };
  // Check reports through non-fatal expectations, so one failing case does not hide the others.
  for (const QuakeCase& c : cases) Check(c);
}

// The reader remembers a version that starts at 0, and a server info shows its "DEM v" line only
// while that is 0. A server info or a version message then replaces it. Hence 15 followed by 16
// shows one line, a version message of 15 ahead suppresses the line, and a version message of 0
// brings it back for the next server info.
TEST(QuakeReader, ServerInfoAndVersion) {
  // The separator and title have their own rule: they are written for each server info, whether or
  // not a version line is due. A server info in the middle of a block also ends the text gathered
  // before it, so "before" gets its line feed ahead of the separator. The "%s" cases show that
  // game text is never used as a format string.
  const QuakeCase cases[] = {
      {"separator and title",
       QuakeDemo({QuakeBlock(ServerInfo(15, "The Slipgate"))}), "DEM v15\n",
       Title("The Slipgate")},
      {"print before and after in one block",
       QuakeDemo({QuakeBlock(Print("before")
                                 .Append(ServerInfo(15, "Map"))
                                 .Append(Print("after")))}),
       "DEM v15\n", "before\n" + Title("Map") + "after\n"},
      {"two server infos show the version once",
       QuakeDemo({QuakeBlock(ServerInfo(15, "One")),
                  QuakeBlock(ServerInfo(16, "Two"))}),
       "DEM v15\n", Title("One") + Title("Two")},
      {"a version message first shows no version line",
       QuakeDemo({QuakeBlock(
           Msg().U8(svc_version).I32(15).Append(ServerInfo(15, "Map")))}),
       "", Title("Map")},
      {"a version message of 0 lets the next server info show its version",
       QuakeDemo({QuakeBlock(ServerInfo(15, "One")),
                  QuakeBlock(Msg().U8(svc_version).I32(0)),
                  QuakeBlock(ServerInfo(-3, "Two"))}),
       "DEM v15\nDEM v-3\n", Title("One") + Title("Two")},
      {"version 0 is shown and then replaced",
       QuakeDemo({QuakeBlock(ServerInfo(0, "One")),
                  QuakeBlock(ServerInfo(15, "Two"))}),
       "DEM v0\nDEM v15\n", Title("One") + Title("Two")},
      {"a title ending in a line feed gets no second one",
       QuakeDemo({QuakeBlock(ServerInfo(15, "Map\n"))}), "DEM v15\n",
       Separator(1) + "\x02Map\n"},
      {"an empty title", QuakeDemo({QuakeBlock(ServerInfo(15, ""))}),
       "DEM v15\n", Separator(1) + "\x02\n"},
      {"a title with a percent sign",
       QuakeDemo({QuakeBlock(ServerInfo(15, "100%s"))}), "DEM v15\n",
       Title("100%s")},
  };
  for (const QuakeCase& c : cases) Check(c);
}

// A protocol number with no layout of its own: every server info writes the
// separator and the title, the version line follows the version messages,
// and protocol 15's layout reads the rest (the 18-byte entity update below
// is read otherwise by 666's layout, whose flags go on in a third byte).
// With options, standard error and JSON Lines say so once per file.
TEST(QuakeReader, ProtocolsWithNoLayoutOfTheirOwnAreReadWith15s) {
  // Under 666's layout, the second 0xFF would announce a third flags byte. The filler 0x7F would
  // be taken for it and would announce all five one-byte extended fields, so 1 + 5 = 6 bytes too
  // many would be consumed. These would come out of the print, and "hello" would be missing from
  // the log.
  const ByteWriter rest =
      Msg().U8(0xFF).U8(0xFF).Fill(16, kJunk).Append(Print("hello\n"));
  auto version = [](std::int32_t v) { return Msg().U8(svc_version).I32(v); };
  // The numbers cover zero, a negative one, a small one, a neighbour of 666, a large one and the
  // largest 32-bit value. A number that has a layout must not be added here, as the expected
  // notice would then be wrong.
  for (std::int32_t p : {0, -1, 3, 667, 10003, INT32_MAX}) {
    std::string shown = "DEM v" + std::to_string(p) + "\n";
    // The second number has to differ from p and also have no layout, so that protocol 15's layout
    // still applies to the entity update after the level change.
    std::int32_t other = p == 3 ? 667 : 3;
    // The version lines differ for p == 0 because a remembered 0 counts as no version yet. A
    // version message of 0 therefore leaves the server info's line in place, and a server info of
    // 0 lets the next one show its line too, giving "DEM v0" and then "DEM v3".
    const QuakeCase shapes[] = {
        {"a server info",
         QuakeDemo({QuakeBlock(ServerInfo(p, "Title")), QuakeBlock(rest)}),
         shown, Title("Title") + "hello\n"},
        {"a version message ahead",
         QuakeDemo({QuakeBlock(version(p).Append(ServerInfo(p, "Title"))),
                    QuakeBlock(rest)}),
         p == 0 ? shown : "", Title("Title") + "hello\n"},
        {"a second server info of another number",
         QuakeDemo({QuakeBlock(ServerInfo(p, "One")),
                    QuakeBlock(ServerInfo(other, "Two")), QuakeBlock(rest)}),
         shown + (p == 0 ? "DEM v" + std::to_string(other) + "\n" : ""),
         Title("One") + Title("Two") + "hello\n"},
    };
    for (const QuakeCase& shape : shapes) {
      SCOPED_TRACE(shown + shape.name);
      // With default options the guess is not mentioned anywhere: standard error is empty and the
      // log holds just the game's text.
      ReadResult plain = ReadBytes(shape.demo);
      EXPECT_EQ(plain.outcome, ReadOutcome::Finished);
      EXPECT_EQ(plain.console, shape.console);
      EXPECT_EQ(plain.errors, "");
      EXPECT_EQ(plain.log, CrLf(shape.log));

      // The second read of the same bytes turns on JSON Lines and warnings. The console text must
      // not change with them; only standard error and the log may say more.
      OutputSettings options;
      options.format = MakeJsonlFormat;
      options.warnings = true;
      ReadResult json = ReadBytes(shape.demo, options);
      EXPECT_EQ(json.console, shape.console);
      // 0 names no protocol: nothing was guessed.
      std::string said =
          p == 0 ? ""
                 : "protocol " + std::to_string(p) +
                       " is not known; read with protocol 15's layout";
      // The message names p also in the shape where a second server info brings another number, so
      // it is the first number without a layout that is reported, and it is reported once.
      EXPECT_EQ(json.errors,
                said.empty() ? "" : "scrivel: a.dem: " + said + "\n");
      // Counts the notice events by searching for the start of their JSON object. Each search
      // resumes one character past the last hit; without that step the loop would find the same
      // event forever.
      std::size_t notices = 0;
      for (std::size_t at = json.log.find("{\"event\":\"notice\"");
           at != std::string::npos;
           at = json.log.find("{\"event\":\"notice\"", at + 1)) {
        ++notices;
        EXPECT_NE(json.log.find(said, at), std::string::npos);
      }
      EXPECT_EQ(notices, said.empty() ? 0u : 1u);
      // The entity update was stepped over correctly in this format as well. The JSON text holds
      // "hello" without the line feed that ends it in the plain log.
      EXPECT_NE(json.log.find("\"text\":\"hello\""), std::string::npos);
    }
  }
}

// The smallest such file, and the options' status: the notice is no failure.
TEST(QuakeReader, AProtocolWithNoLayoutKeepsTheStatus) {
  // Both string lists are empty here, so each is a lone terminator right behind the title. The
  // print follows in the same block and is lost if either list is read wrongly.
  Bytes demo = QuakeDemo({QuakeBlock(Msg()
                                         .U8(svc_serverinfo)
                                         .I32(3)
                                         .U8(8)
                                         .U8(0)
                                         .Str("Title")
                                         .Str("")
                                         .Str("")
                                         .Append(Print("hello\n")))});
  Check({"protocol 3", demo, "DEM v3\n", Title("Title") + "hello\n"});
  // With an option (here -o), standard error says that it guessed; the
  // program's status stays 0.
  ScratchDir dir;
  // The program runs inside the scratch folder with relative names, so the console and standard
  // error show plain "d.dem" and the expected text does not depend on where the folder lies.
  WriteFileBytes(dir.Path("d.dem"), demo);
  RunResult run = RunScrivel({"-o", "out.log", "d.dem"}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "d.dem: DEM v3\n");
  EXPECT_EQ(run.err,
            "scrivel: d.dem: protocol 3 is not known; read with protocol 15's "
            "layout\n");
  // The log file named by -o must hold the same bytes as a run without options: the notice belongs
  // to standard error and must not leak into the plain log.
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")),
            CrLf(Title("Title") + "hello\n"));
}

// Each message is stepped over by its own layout (see kJunk).
TEST(QuakeReader, StepsOverEveryMessageByItsLayout) {
  // One message, opcode included, without the print that the loop puts behind it.
  struct Layout {
    const char* name;
    Bytes message;
  };
  // For messages whose size is fixed: the opcode and then that many filler bytes. The count leaves
  // out the opcode, so fill(svc_time, 4) makes five bytes.
  auto fill = [](unsigned opcode, std::size_t bytes) {
    return Msg().U8(opcode).Fill(bytes, kJunk);
  };
  // Coordinates take 2 bytes and angles 1 in protocol 15, and the counts follow from that:
  // spawnstatic is 4 + 3 * (2 + 1) = 13, spawnbaseline adds a 2-byte entity for 15, and particle
  // is 3 * 2 + 5 = 11. The full entity update is a 2-byte entity number, 5 one-byte fields, 3
  // origins of 2 bytes and 3 angles, which makes 16.
  const Layout layouts[] = {
      {"bad, nop, disconnect and the other empty ones",
       Msg()
           .U8(svc_bad)
           .U8(svc_nop)
           .U8(svc_disconnect)
           .U8(svc_killedmonster)
           .U8(svc_foundsecret)
           .U8(svc_intermission)
           .U8(svc_sellscreen)},
      {"updatestat", fill(svc_updatestat, 5)},
      {"setview", fill(svc_setview, 2)},
      {"sound with volume and attenuation",
       Msg().U8(svc_sound).U8(SND_VOLUME | SND_ATTENUATION).Fill(11, kJunk)},
      // Protocol 15 reads no field for the other flags.
      {"sound with neither",
       Msg().U8(svc_sound).U8(~(SND_VOLUME | SND_ATTENUATION)).Fill(9, kJunk)},
      {"time", fill(svc_time, 4)},
      {"stufftext", Msg().U8(svc_stufftext).Str("bf\n")},
      {"setangle", fill(svc_setangle, 3)},
      {"lightstyle",
       Msg().U8(svc_lightstyle).U8(kJunk).Str("mmnmmommommnonmmonqnmmo")},
      {"updatename", Msg().U8(svc_updatename).U8(kJunk).Str("player")},
      {"updatefrags", fill(svc_updatefrags, 3)},
      {"stopsound", fill(svc_stopsound, 2)},
      {"updatecolors", fill(svc_updatecolors, 2)},
      {"particle", fill(svc_particle, 11)},
      {"damage", fill(svc_damage, 8)},
      {"spawnstatic", fill(svc_spawnstatic, 13)},
      {"spawnbaseline", fill(svc_spawnbaseline, 15)},
      {"setpause", fill(svc_setpause, 1)},
      {"signonnum", fill(svc_signonnum, 1)},
      {"centerprint is not logged", Msg().U8(svc_centerprint).Str("centre")},
      {"spawnstaticsound", fill(svc_spawnstaticsound, 9)},
      {"finale is not logged", Msg().U8(svc_finale).Str("the end")},
      {"cdtrack", fill(svc_cdtrack, 2)},
      {"cutscene is not logged", Msg().U8(svc_cutscene).Str("scene")},
      {"temp entity spike",
       Msg().U8(svc_temp_entity).U8(TE_SPIKE).Fill(6, kJunk)},
      {"temp entity lightning",
       Msg().U8(svc_temp_entity).U8(TE_LIGHTNING1).Fill(14, kJunk)},
      {"temp entity explosion2",
       Msg().U8(svc_temp_entity).U8(TE_EXPLOSION2).Fill(8, kJunk)},
      {"temp entity beam",
       Msg().U8(svc_temp_entity).U8(TE_BEAM).Fill(14, kJunk)},
      {"temp entity 14 carries nothing",
       Msg().U8(svc_temp_entity).U8(TE_BEAM + 1)},
      {"temp entity 255 carries nothing", Msg().U8(svc_temp_entity).U8(255)},
      // Client data: the 4-byte items field is there whatever SU_ITEMS says;
      // protocol 15 reads no third flags byte.
      {"client data, ungated bits only",
       Msg()
           .U8(svc_clientdata)
           .U16(SU_EXTEND1 | SU_INWATER | SU_ONGROUND | 0x0100)
           .Fill(12, kJunk)},
      {"client data, every field",
       Msg().U8(svc_clientdata).U16(0xFFFF).Fill(23, kJunk)},
      {"client data, items bit alone",
       Msg().U8(svc_clientdata).U16(SU_ITEMS).Fill(12, kJunk)},
      {"entity update, first byte only", Msg().U8(U_SIGNAL).U8(kJunk)},
      {"entity update, every field",
       Msg()
           .U8(0xFF)
           .U8((U_LONGENTITY | U_EFFECTS | U_SKIN | U_COLORMAP | U_MODEL |
                U_ANGLE3 | U_ANGLE1) >>
               8)
           .Fill(16, kJunk)},
      // Protocol 15 reads no third flags byte.
      {"entity update, every bit", Msg().U8(0xFF).U8(0xFF).Fill(16, kJunk)},
      {"entity update, long entity only",
       Msg().U8(U_SIGNAL | U_MOREBITS).U8(U_LONGENTITY >> 8).Fill(2, kJunk)},
      {"entity update, second byte fields",
       Msg()
           .U8(U_SIGNAL | U_MOREBITS)
           .U8((U_EFFECTS | U_SKIN | U_COLORMAP | U_MODEL | U_ANGLE3 |
                U_ANGLE1) >>
               8)
           .Fill(7, kJunk)},
  };
  // The print sits in the same block, directly behind the message. In a block of its own it would
  // be found through the block length, and a message read with the wrong size could go unnoticed.
  for (const Layout& layout : layouts) {
    Check({layout.name,
           QuakeDemo(
               {QuakeBlock(Msg().Append(layout.message).Append(Print("ok")))}),
           "", "ok\n"});
  }
}

// An unknown opcode ends the reading for good, since its size, and so the start of the next
// message, can't be known. Text gathered in that block is discarded ("dropped"), while blocks
// already finished keep theirs ("kept"). The title in the last case survives because a server info
// writes it at once and does not wait for the end of the block.
TEST(QuakeReader, UnknownMessagesStopTheFile) {
  // The leading line, the first block, the second block's header and its
  // print put the opcode at offset 0x100.
  std::string line = std::string(0x100 - 22 - 16 - 9 - 1, '-') + "\n";
  // The line is 256 - 22 - 16 - 9 - 1 = 208 dashes and a line feed, 209 bytes. The first block
  // takes 16 + 6 = 22, the second header 16 and Print("dropped") 9, which puts the opcode at 256.
  // The console shows 0x101 because the reader reports the offset after it has consumed the opcode
  // byte.
  const QuakeCase cases[] = {
      {"opcode 21 at offset 0x100",
       QuakeDemo({QuakeBlock(Print("kept")),
                  QuakeBlock(Print("dropped").U8(21).Append(Print("never"))),
                  QuakeBlock(Print("not read"))},
                 line),
       "unknown game msg = 0x15 @ 0x101\n", "kept\n"},
      {"opcode 35", QuakeDemo({QuakeBlock(Msg().U8(35))}),
       "unknown game msg = 0x23 @ 0x14\n", ""},
      {"opcode 127 after the version line",
       QuakeDemo({QuakeBlock(ServerInfo(15, "Map").U8(127))}),
       // The opcode stands behind the text line, the block header and the
       // server info.
       "DEM v15\nunknown game msg = 0x7F @ " +
           Hex(3 + 16 + Bytes(ServerInfo(15, "Map")).size() + 1) + "\n",
       Title("Map")},
  };
  for (const QuakeCase& c : cases) Check(c);
  // FitzQuake's messages are unknown in protocol 15.
  for (unsigned opcode :
       {svc_skybox, svc_bf, svc_fog, svc_spawnbaseline2, svc_spawnstatic2,
        svc_spawnstaticsound2, svc_achievement, svc_localsound}) {
    // The offset is the same for each opcode: 3 bytes of text line, 16 of block header and the
    // opcode itself make 20, or 0x14. The message has 31 characters, so it fits the buffer with
    // its terminator.
    char console[40];
    std::snprintf(console, sizeof console, "unknown game msg = 0x%02X @ 0x14\n",
                  opcode);
    // The expected message doubles as the name of the case, so a failure shows which opcode it
    // was.
    Check({console, QuakeDemo({QuakeBlock(Msg().U8(opcode))}), console, ""});
  }
}

// A message cut off by the end of the data has no effect; the complete
// messages of its block reach the log and the walk ends quietly.
TEST(QuakeReader, TruncatedData) {
  // Two whole blocks, to which the cases below add the start of a third: 7 bytes of its 16-byte
  // header in one, a single byte of its length field in the other.
  Bytes full =
      QuakeDemo({QuakeBlock(Print("first")), QuakeBlock(Print("second"))});
  // A cut message differs from an unknown one: the text gathered before it is kept and the console
  // stays silent. The cut server info has its version and title complete, yet neither is shown, so
  // the reader must take in the whole message before it acts on it. The length 0xFFFFFFFF guards
  // the end-of-block sum: added in 32 bits it would wrap and point backwards, and as a signed
  // number it would be -1.
  const QuakeCase cases[] = {
      {"a print cut off",
       QuakeDemo({QuakeBlock(Print("kept").U8(svc_print).Raw("cut"))}), "",
       "kept\n"},
      {"a block longer than the data",
       QuakeDemo({QuakeBlock(Print("one")),
                  QuakeBlockWithLength(1000, Print("two"))}),
       "", "one\ntwo\n"},
      {"a block header cut off", Concat({full, Msg().U32(5).Fill(3)}), "",
       "first\nsecond\n"},
      {"a length field cut off", Concat({full, Msg().U8(5)}), "",
       "first\nsecond\n"},
      {"a server info cut off in its sound list",
       QuakeDemo({QuakeBlock(Print("kept").Append(Msg()
                                                      .U8(svc_serverinfo)
                                                      .I32(15)
                                                      .U8(8)
                                                      .U8(1)
                                                      .Str("Map")
                                                      .Str("")
                                                      .Raw("sound")))}),
       "", "kept\n"},
      {"an entity update cut off",
       QuakeDemo({QuakeBlock(Print("kept").U8(0xFF).U8(0xFF).Fill(3, kJunk))}),
       "", "kept\n"},
      {"the largest block length",
       QuakeDemo({QuakeBlock(Print("one")),
                  QuakeBlockWithLength(0xFFFFFFFF, Print("two"))}),
       "", "one\ntwo\n"},
  };
  for (const QuakeCase& c : cases) Check(c);
}

// ---- FitzQuake 666 and RMQ 999 ---------------------------------------------

// An entity update's flag bytes for `bits`, with U_MOREBITS, U_EXTEND1 and
// U_EXTEND2 set where the bits need the further bytes.
ByteWriter EntityUpdate(std::uint32_t bits) {
  // The flag that announces a further byte sits in the byte before it, so a bit in a high byte
  // needs all the lower bytes as well. For 0x600000, U_EXTEND1 and U_MOREBITS are added and the
  // bytes are 0x81, 0x80 and 0x60. A value above 0xFFFFFF passes all three tests and gets all four
  // bytes.
  if (bits > 0xFFFFFF) bits |= U_EXTEND2;
  if (bits > 0xFFFF) bits |= U_EXTEND1;
  if (bits > 0x7F) bits |= U_MOREBITS;
  ByteWriter update;
  // The high bit is what tells an entity update from an opcode, so it is always set and only seven
  // bits of the first byte carry flags. That is why the full set used below is 0xFFFFFF7F.
  update.U8(U_SIGNAL | (bits & 0x7F));
  // These tests look at the flags and not at the size of the number, so a caller may also pass
  // U_MOREBITS or an extend flag itself and gets the byte it announces, even if that byte is zero.
  if (bits & U_MOREBITS) update.U8(bits >> 8 & 0xFF);
  if (bits & U_EXTEND1) update.U8(bits >> 16 & 0xFF);
  if (bits & U_EXTEND2) update.U8(bits >> 24);
  return update;
}

// Client data's flags for `bits`, with SU_EXTEND1 and SU_EXTEND2 set where
// the bits need the further bytes.
ByteWriter ClientData(std::uint32_t bits) {
  // Unlike an entity update, client data always carries its first 16 flags, so only the third and
  // fourth bytes need announcing. SU_WEAPON2 is bit 16: SU_EXTEND1 is added, the 16-bit part is
  // sent as 0x8000 and the third byte is 1.
  if (bits > 0xFFFFFF) bits |= SU_EXTEND2;
  if (bits > 0xFFFF) bits |= SU_EXTEND1;
  ByteWriter data;
  data.U8(svc_clientdata).U16(bits & 0xFFFF);
  if (bits & SU_EXTEND1) data.U8(bits >> 16 & 0xFF);
  if (bits & SU_EXTEND2) data.U8(bits >> 24);
  return data;
}

// Items and the status fields, which every client data carries.
constexpr std::size_t kClientDataBytes = 4 + 8;

// One message of a protocol, stepped over by its layout (see kJunk).
struct VariantCase {
  // The name is an owned string because the callers put it together from the version or the flags;
  // CheckVariant lends its characters to Check for the length of the call.
  std::string name;
  std::int32_t version;
  std::uint32_t flags;
  Bytes message;
};

// The server info has a block to itself, so the protocol and its flags are in force before the
// message is read. The message and the print then share a block, which makes the print depend on
// the message's exact size. The flags matter only when the version is PROTOCOL_RMQ.
void CheckVariant(const VariantCase& c) {
  Check({c.name.c_str(),
         QuakeDemo({QuakeBlock(ServerInfo(c.version, "Map", c.flags)),
                    QuakeBlock(Msg().Append(c.message).Append(Print("ok")))}),
         "DEM v" + std::to_string(c.version) + "\n", Title("Map") + "ok\n"});
}

// Each message is built once and then checked under both protocols, so a layout change meant for
// only one of them will fail here under the other.
TEST(QuakeReader, FitzQuakeFieldsAndMessages) {
  // Filler without an opcode, to be appended behind flag bytes that the case has already written.
  auto junk = [](std::size_t bytes) { return Msg().Fill(bytes, kJunk); };
  // The sums list the fields in groups. The full entity update has a 2-byte entity number, 5
  // one-byte fields, 3 origins of 2 bytes, 3 angles and 5 extended bytes. The full sound has
  // volume, attenuation, 3 bytes of entity and channel, a 2-byte sound number and 3 coordinates.
  // Each known bit of the second baseline form adds one byte to 13, so all four give 17, and its
  // other bits add nothing.
  const std::pair<const char*, Bytes> messages[] = {
      {"update, the third byte's unused bits",
       EntityUpdate(0x600000).Append(junk(1))},
      {"update U_EXTEND2, whose byte announces nothing",
       EntityUpdate(0xFF000000).Append(junk(1))},
      {"update, every field",
       EntityUpdate(0xFFFFFF7F).Append(junk(2 + 5 + 3 * 2 + 3 * 1 + 5))},
      {"client data, the fourth byte's bits without fields",
       ClientData(0xFC000000).Append(junk(kClientDataBytes))},
      {"client data, every field",
       ClientData(0xFFFFFFFF).Append(junk(8 + kClientDataBytes + 3 + 9))},
      // Sound: a byte of channel beside the large entity; a short sound.
      {"sound SND_LARGEENTITY",
       Msg().U8(svc_sound).U8(SND_LARGEENTITY).Append(junk(3 + 1 + 6))},
      {"sound SND_LARGESOUND",
       Msg().U8(svc_sound).U8(SND_LARGESOUND).Append(junk(2 + 2 + 6))},
      {"sound, every flag",
       Msg().U8(svc_sound).U8(0xFF).Append(junk(1 + 1 + 3 + 2 + 6))},
      {"skybox", Msg().U8(svc_skybox).Str("sky1")},
      {"bf", Msg().U8(svc_bf)},
      {"fog", Msg().U8(svc_fog).Append(junk(4 + 2))},
      {"spawnbaseline2, no bits",
       Msg().U8(svc_spawnbaseline2).U16(1).U8(0).Append(junk(13))},
      {"spawnbaseline2 B_LARGEMODEL",
       Msg().U8(svc_spawnbaseline2).U16(1).U8(B_LARGEMODEL).Append(junk(14))},
      {"spawnbaseline2 B_LARGEFRAME",
       Msg().U8(svc_spawnbaseline2).U16(1).U8(B_LARGEFRAME).Append(junk(14))},
      {"spawnbaseline2 B_ALPHA",
       Msg().U8(svc_spawnbaseline2).U16(1).U8(B_ALPHA).Append(junk(14))},
      {"spawnbaseline2 B_SCALE",
       Msg().U8(svc_spawnbaseline2).U16(1).U8(B_SCALE).Append(junk(14))},
      {"spawnbaseline2, every bit",
       Msg().U8(svc_spawnbaseline2).U16(1).U8(0xFF).Append(junk(17))},
      {"spawnstatic2, no bits",
       Msg().U8(svc_spawnstatic2).U8(0).Append(junk(13))},
      {"spawnstatic2, every bit",
       Msg().U8(svc_spawnstatic2).U8(0xFF).Append(junk(17))},
      {"spawnstaticsound2",
       Msg().U8(svc_spawnstaticsound2).Append(junk(6 + 4))},
      {"achievement", Msg().U8(svc_achievement).Str("ACH_BEAT_E1")},
      {"localsound", Msg().U8(svc_localsound).U8(0).Append(junk(1))},
      {"localsound SND_LARGESOUND",
       Msg().U8(svc_localsound).U8(SND_LARGESOUND).Append(junk(2))},
  };
  // Fields of one byte each: the entity update's third flags byte announces
  // them behind the entity number, client data's third and fourth behind its
  // fixed fields.
  const std::pair<const char*, std::uint32_t> updateFields[] = {
      {"U_ALPHA", U_ALPHA},   {"U_FRAME2", U_FRAME2},
      {"U_MODEL2", U_MODEL2}, {"U_LERPFINISH", U_LERPFINISH},
      {"U_SCALE", U_SCALE},
  };
  // Each flag is tried alone, which the case with all fields can't replace: with all bits set, two
  // flags that were mixed up would still give the right total.
  const std::pair<const char*, std::uint32_t> clientDataFields[] = {
      {"SU_WEAPON2", SU_WEAPON2},
      {"SU_ARMOR2", SU_ARMOR2},
      {"SU_AMMO2", SU_AMMO2},
      {"SU_SHELLS2", SU_SHELLS2},
      {"SU_NAILS2", SU_NAILS2},
      {"SU_ROCKETS2", SU_ROCKETS2},
      {"SU_CELLS2", SU_CELLS2},
      {"SU_WEAPONFRAME2", SU_WEAPONFRAME2},
      {"SU_WEAPONALPHA", SU_WEAPONALPHA},
  };
  // Starts from a copy of the fixed table and adds the single-field cases, so the loop over the
  // protocols has one list to walk. The names become strings here because the added ones are
  // joined at run time.
  std::vector<std::pair<std::string, Bytes>> all(std::begin(messages),
                                                 std::end(messages));
  // Two filler bytes follow the flags: the one-byte entity number and the field under test. If the
  // flag were ignored, the second byte would be read as the unknown opcode 0x7F and stop the file.
  for (const auto& [name, bit] : updateFields)
    all.push_back(
        {std::string("update ") + name, EntityUpdate(bit).Append(junk(1 + 1))});
  for (const auto& [name, bit] : clientDataFields)
    all.push_back({std::string("client data ") + name,
                   ClientData(bit).Append(junk(kClientDataBytes + 1))});
  // 999 without width flags has the same layout.
  for (std::int32_t version : {PROTOCOL_FITZQUAKE, PROTOCOL_RMQ}) {
    // The flags are 0 for both versions: 666 has no such field, and in 999 that means 2-byte
    // coordinates and 1-byte angles, the widths the table's sums are built on.
    for (const auto& [name, message] : all) {
      CheckVariant(
          {std::to_string(version) + ": " + name, version, 0, message});
    }
  }
}

// Every message with a [coord] or an [angle], under each width that the
// protocol flags can give them.
TEST(QuakeReader, RmqWidthsByProtocolFlags) {
  // A set of protocol flags and the number of bytes that one coordinate and one angle must then
  // take.
  struct Widths {
    std::uint32_t flags;
    std::size_t coord;
    std::size_t angle;
  };
  // The rows with two flags of one kind fix which wins: a 4-byte coordinate beats the 24-bit one,
  // and a float angle beats a short one. Coordinate and angle widths are chosen independently, as
  // the mixed rows show, and the last row has flags that must leave both widths alone.
  const Widths widths[] = {
      {0, 2, 1},
      {PRFL_24BITCOORD, 3, 1},
      {PRFL_INT32COORD, 4, 1},
      {PRFL_FLOATCOORD, 4, 1},
      {PRFL_INT32COORD | PRFL_24BITCOORD, 4, 1},
      {PRFL_FLOATCOORD | PRFL_24BITCOORD, 4, 1},
      {PRFL_SHORTANGLE, 2, 2},
      {PRFL_FLOATANGLE, 2, 4},
      {PRFL_FLOATANGLE | PRFL_SHORTANGLE, 2, 4},
      {PRFL_INT32COORD | PRFL_SHORTANGLE, 4, 2},
      {PRFL_24BITCOORD | PRFL_FLOATANGLE, 3, 4},
      {PRFL_EDICTSCALE | PRFL_ALPHASANITY | PRFL_MOREFLAGS, 2, 1},
  };
  for (const Widths& w : widths) {
    auto junk = [](std::size_t bytes) { return Msg().Fill(bytes, kJunk); };
    // The part shared by static entities and baselines: four one-byte fields and three pairs of
    // coordinate and angle. Without flags it is 4 + 3 * (2 + 1) = 13; with 32-bit coordinates and
    // short angles it is 4 + 3 * (4 + 2) = 22.
    std::size_t statics = 4 + 3 * (w.coord + w.angle);
    // Only coordinates and angles may scale with the widths; the constants in the sums are fields
    // of fixed size. With 24-bit coordinates and float angles, the entity update takes 1 + 3 * 3 +
    // 3 * 4 = 22 bytes. The U_LERPFINISH case has neither kind of field, so it must stay at 2
    // bytes in each row.
    const std::pair<const char*, Bytes> messages[] = {
        {"setangle", Msg().U8(svc_setangle).Append(junk(3 * w.angle))},
        {"particle", Msg().U8(svc_particle).Append(junk(3 * w.coord + 5))},
        {"damage", Msg().U8(svc_damage).Append(junk(2 + 3 * w.coord))},
        {"spawnstatic", Msg().U8(svc_spawnstatic).Append(junk(statics))},
        {"spawnbaseline",
         Msg().U8(svc_spawnbaseline).Append(junk(2 + statics))},
        {"spawnstatic2",
         Msg().U8(svc_spawnstatic2).U8(0).Append(junk(statics))},
        {"spawnbaseline2",
         Msg().U8(svc_spawnbaseline2).U16(1).U8(0).Append(junk(statics))},
        {"spawnstaticsound",
         Msg().U8(svc_spawnstaticsound).Append(junk(3 * w.coord + 3))},
        {"spawnstaticsound2",
         Msg().U8(svc_spawnstaticsound2).Append(junk(3 * w.coord + 4))},
        {"sound", Msg().U8(svc_sound).U8(0).Append(junk(3 + 3 * w.coord))},
        {"temp entity gunshot",
         Msg().U8(svc_temp_entity).U8(TE_GUNSHOT).Append(junk(3 * w.coord))},
        {"temp entity lightning", Msg()
                                      .U8(svc_temp_entity)
                                      .U8(TE_LIGHTNING2)
                                      .Append(junk(2 + 6 * w.coord))},
        {"temp entity explosion2", Msg()
                                       .U8(svc_temp_entity)
                                       .U8(TE_EXPLOSION2)
                                       .Append(junk(3 * w.coord + 2))},
        {"entity update, origins and angles",
         EntityUpdate(U_ORIGIN1 | U_ORIGIN2 | U_ORIGIN3 | U_ANGLE1 | U_ANGLE2 |
                      U_ANGLE3)
             .Append(junk(1 + 3 * w.coord + 3 * w.angle))},
        {"entity update U_LERPFINISH",
         EntityUpdate(U_LERPFINISH).Append(junk(2))},
    };
    for (const auto& [name, message] : messages) {
      // Sixteen characters hold "0x", up to eight hex digits and the terminator. The flags go into
      // the name because the same message names come back for each row.
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%X", w.flags);
      // The version has to be PROTOCOL_RMQ, the one for which ServerInfo writes the flags; with
      // another, all rows would be read at the default widths.
      CheckVariant({std::string("flags ") + flags + ": " + name, PROTOCOL_RMQ,
                    w.flags, message});
    }
  }
}

TEST(QuakeReader, TheLayoutFollowsTheVersion) {
  // Bytes that only the 666 layout reads to the end. Protocol 15 would take the third flags byte
  // as data, stop two filler bytes short and meet 0x7F as an unknown opcode. The svc_bf at the end
  // is a second trap, as protocol 15 does not know it.
  Bytes fitzQuakeStep =
      ClientData(SU_WEAPON2).Fill(kClientDataBytes + 1, kJunk).U8(svc_bf);
  // In protocol 15, SU_EXTEND1 and U_EXTEND1 announce nothing.
  Bytes netQuakeStep = Msg()
                           .U8(svc_clientdata)
                           .U16(SU_EXTEND1)
                           .Fill(kClientDataBytes, kJunk)
                           .U8(U_SIGNAL | U_MOREBITS)
                           .U8(U_EXTEND1 >> 8)
                           .U8(kJunk);
  // Kept as bytes because its size is also needed for the expected offset of an unknown message.
  Bytes info666 = ServerInfo(PROTOCOL_FITZQUAKE, "Map");
  // In the other direction, 666 would read the first filler byte of netQuakeStep as client data
  // flags, take 1 + 7 = 8 bytes too many and lose the print. A version message changes the layout
  // at once, within its own block, but not the widths: after 999 with 32-bit coordinates and short
  // angles, svc_version 15 still leaves setangle at 6 bytes and damage at 2 + 12. Level changes
  // show no new version line, as the remembered version is not 0.
  const QuakeCase cases[] = {
      {"a level change from 15 to 666",
       QuakeDemo({QuakeBlock(ServerInfo(15, "One")),
                  QuakeBlock(Msg().Append(netQuakeStep).Append(Print("a"))),
                  QuakeBlock(ServerInfo(PROTOCOL_FITZQUAKE, "Two")),
                  QuakeBlock(Msg().Append(fitzQuakeStep).Append(Print("b")))}),
       "DEM v15\n", Title("One") + "a\n" + Title("Two") + "b\n"},
      {"a level change from 666 to 15",
       QuakeDemo({QuakeBlock(info666),
                  QuakeBlock(Msg().Append(fitzQuakeStep).Append(Print("a"))),
                  QuakeBlock(ServerInfo(15, "Two")),
                  QuakeBlock(Msg().Append(netQuakeStep).Append(Print("b")))}),
       "DEM v666\n", Title("Map") + "a\n" + Title("Two") + "b\n"},
      {"svc_version 666 switches to 666",
       QuakeDemo({QuakeBlock(ServerInfo(15, "Map")),
                  QuakeBlock(Msg()
                                 .U8(svc_version)
                                 .I32(PROTOCOL_FITZQUAKE)
                                 .Append(fitzQuakeStep)
                                 .Append(Print("ok")))}),
       "DEM v15\n", Title("Map") + "ok\n"},
      {"svc_version 15 after 999 keeps the flags' widths",
       QuakeDemo({QuakeBlock(ServerInfo(PROTOCOL_RMQ, "Map",
                                        PRFL_INT32COORD | PRFL_SHORTANGLE)),
                  QuakeBlock(Msg()
                                 .U8(svc_version)
                                 .I32(15)
                                 .U8(svc_setangle)
                                 .Fill(3 * 2, kJunk)
                                 .U8(svc_damage)
                                 .Fill(2 + 3 * 4, kJunk)
                                 .Append(netQuakeStep)
                                 .Append(Print("ok")))}),
       "DEM v999\n", Title("Map") + "ok\n"},
      {"svc_version 15 after 666: FitzQuake's messages are unknown",
       QuakeDemo({QuakeBlock(info666),
                  QuakeBlock(Msg().U8(svc_version).I32(15).U8(svc_bf))}),
       "DEM v666\nunknown game msg = 0x28 @ " +
           Hex(3 + 16 + info666.size() + 16 + 5 + 1) + "\n",
       Title("Map")},
      {"a protocol without a layout is read as 15",
       QuakeDemo({QuakeBlock(ServerInfo(3504, "Map")),
                  QuakeBlock(Msg().Append(netQuakeStep).Append(Print("ok")))}),
       "DEM v3504\n", Title("Map") + "ok\n"},
      {"a protocol without a layout has no FitzQuake messages",
       QuakeDemo({QuakeBlock(ServerInfo(3504, "Map")),
                  QuakeBlock(Msg().U8(svc_fog))}),
       "DEM v3504\nunknown game msg = 0x29 @ " +
           Hex(3 + 16 + Bytes(ServerInfo(3504, "Map")).size() + 16 + 1) + "\n",
       Title("Map")},
  };
  // Each demo is read by a run of its own, so the layout one case ends with can't carry over into
  // the next.
  for (const QuakeCase& c : cases) Check(c);
}

// Repeats the stop on unknown opcodes and the quiet end of cut data for the places that only the
// newer protocols have: opcodes between the known ones, a third flags byte, the protocol flags and
// wide coordinates.
TEST(QuakeReader, FitzQuakeUnknownAndCutMessages) {
  Bytes info666 = ServerInfo(PROTOCOL_FITZQUAKE, "Map");
  std::vector<QuakeCase> cases;
  // Owns the text behind the names of the cases, entry by entry in the same order. Growing this
  // vector moves its strings, and short ones move their characters too, so no pointer into it may
  // be taken before the last name is added.
  std::vector<std::string> names;
  // Names of the re-release's messages that no client parses, and the first
  // opcode past the last.
  for (unsigned opcode : {35, 36, 38, 39, 45, 51, 53, 55, 57, 127}) {
    // The opcode directly follows the server info in the first block, so the reported offset is 3
    // + 16 + the size of the server info + 1.
    char console[64];
    std::snprintf(console, sizeof console, "unknown game msg = 0x%02X @ %s\n",
                  opcode, Hex(3 + 16 + info666.size() + 1).c_str());
    names.push_back("opcode " + std::to_string(opcode) + " in 666");
    // The name stays null until the loop at the end fills it in. The title is expected although
    // the opcode stops this very block, because the server info has already written it.
    cases.push_back({nullptr,
                     QuakeDemo({QuakeBlock(Msg().Append(info666).U8(opcode))}),
                     std::string("DEM v666\n") + console, Title("Map")});
  }
  // The second byte announces a third and the data ends there. The flag bytes are part of the
  // message, so running out among them must be handled like running out in a field.
  names.push_back("an update cut in its third flags byte");
  cases.push_back(
      {nullptr,
       QuakeDemo(
           {QuakeBlock(info666),
            QuakeBlock(
                Print("kept").U8(U_SIGNAL | U_MOREBITS).U8(U_EXTEND1 >> 8))}),
       "DEM v666\n", Title("Map") + "kept\n"});
  // Two of the four flag bytes are there. The version has been read by then, but no "DEM v999" may
  // appear, since the server info is incomplete.
  names.push_back("a 999 server info cut in its flags");
  cases.push_back(
      {nullptr,
       QuakeDemo({QuakeBlock(
           Print("kept").U8(svc_serverinfo).I32(PROTOCOL_RMQ).U16(0))}),
       "", "kept\n"});
  // With 32-bit coordinates a damage message has 2 + 3 * 4 = 14 bytes behind its opcode, and 13
  // are given.
  names.push_back("a 999 damage cut in its last coordinate");
  cases.push_back(
      {nullptr,
       QuakeDemo(
           {QuakeBlock(ServerInfo(PROTOCOL_RMQ, "Map", PRFL_INT32COORD)),
            QuakeBlock(Print("kept").U8(svc_damage).Fill(2 + 3 * 4 - 1))}),
       "DEM v999\n", Title("Map") + "kept\n"});
  // Both vectors are complete now, so the pointers into the names stay valid while Check runs.
  // This needs one name pushed for each case above.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].name = names[i].c_str();
    Check(cases[i]);
  }
}

// The check sees a message that runs past its block.
TEST(QuakeReader, BlockEndCheckSeesAMessagePastItsBlock) {
  // The test for the check itself: the corpus test expects no misfits, and that means something
  // only if a misfit would be counted.
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"),
                 QuakeDemo({QuakeBlock(Print("fits")),
                            QuakeBlockWithLength(1, Print("long"))}));
  CheckedRead read = ReadCheckingBlockEnds(dir.Path("a.dem"));
  EXPECT_EQ(read.outcome, ReadOutcome::Finished);
  // The block that does not fit is counted as a block too. The walk goes on at its stated end,
  // where five bytes are left; that is less than a header, so no third block is counted.
  EXPECT_EQ(read.check.blocks, 2u);
  EXPECT_EQ(read.check.misfits, 1u);
  std::uint64_t longBlock = 3 + 16 + 6;
  // The text line, the first header and Print("fits") take 3 + 16 + 6 = 25 bytes. The second block
  // should end at 25 + 16 + 1 = 42 by its length, but its print ends at 25 + 16 + 6 = 47.
  EXPECT_EQ(read.check.firstMisfitEnd, longBlock + 16 + 1);
  EXPECT_EQ(read.check.firstMisfitAt, longBlock + 16 + 6);
}

// The real recordings: every one runs to its end, and the text of its print
// messages is in the log.
TEST(QuakeCorpus, EveryRecordingRunsToItsEnd) {
  std::vector<std::string> files = CorpusFiles("dem");
  // Real recordings are optional, so a machine without them skips the test and does not fail it.
  // The skip also leaves the test function.
  if (files.empty())
    GTEST_SKIP()
        << "no Quake recordings: set SCRIVEL_CORPUS to the corpus folder";
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    DemoRun read = ReadDemoAt(file);
    RunResult& run = read.run;
    // An unknown message would add a console line, so an exact match also shows that the recording
    // was not stopped early.
    EXPECT_EQ(run.out, file + ": DEM v15\n");
    EXPECT_EQ(run.status, 0);
    std::string log = read.log;
    EXPECT_NE(log.find(CrLf(Separator(1) + "\x02")), std::string::npos);
    // If the first line feed had no CR before it, the first CR LF would come later or not at all
    // and the two positions would differ. The comparison looks at the first line feed only.
    EXPECT_EQ(log.find("\n"), log.find("\r\n") + 1)
        << "a line feed without its CR";
  }
}

TEST(QuakeCorpus, KnownRecordingsHoldTheirText) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  // An empty start or end makes no demand: the empty string matches at either end of the log, so
  // such an entry checks just the other end and the console.
  struct Known {
    const char* file;
    std::string logStart;
    std::string logEnd;
  };
  // Three of these carry client data with SU_ITEMS clear; their text runs
  // on to the end of the match.
  const Known known[] = {
      {"dem/qsw_demo1.dem", Title("the Necropolis") + "You got the shells\n",
       ""},
      {"dem/qsw_demo2.dem", Title("the Grisly Grotto") + "You got the shells\n",
       ""},
      {"dem/qba_gvsbot.dem",
       "\x02\nVERSION 1.07 SERVER (46281 CRC)\n" + Title("Claustrophobopolis"),
       "Reaper3Bot2 turned into hot slag\nReaper3Bot4 was gibbed by georg's "
       "rocket\n"},
      {"dem/qba_rbot70_demo1.dem", "",
       "ColdKill rides NightSteal's rocket\nAurther accepts Hatchet's shaft\n"},
      {"dem/qba_rumble2_demo1.dem", "",
       "4540,4080,4200,4200\n\nR/87  222  Nl\n"},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(k.file);
    std::string path = CorpusDir() + "/" + k.file;
    DemoRun read = ReadDemoAt(path);
    RunResult& run = read.run;
    EXPECT_EQ(run.out, path + ": DEM v15\n");
    std::string log = read.log;
    std::string start = CrLf(k.logStart), end = CrLf(k.logEnd);
    // substr cuts the length down to what the log has, so a log that is too short fails the
    // comparison and needs no guard ahead of it.
    EXPECT_EQ(log.substr(0, start.size()), start);
    // The guard must be fatal: if the log were shorter than the expected end, the unsigned
    // subtraction below would wrap and substr would throw.
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
  }
}

// The recordings of today's engines: 666 and 999, 15 from newer servers, and
// DarkPlaces 3504. `blocks` counts the blocks walked whole.
struct ModernRecording {
  // The file name is relative to the folder that ModernFolders pairs with the table, so a
  // recording must stand in the table of the folder it lies in.
  const char* file;
  const char* console;  // after the path
  std::uint64_t blocks;
  std::vector<std::string> lines;  // in the log, each on a line of its own
  std::string logEnd;
};

const std::vector<ModernRecording>& ModernRecordings() {
  // Built on the first call and kept for the life of the program, so references to it can be
  // stored. An entry of lines ends with its line feed and is searched from the start of a line, so
  // it must match whole lines. One entry may span several, such as a banner that begins with a
  // line holding only 0x02, and these must then follow each other directly in the log.
  static const std::vector<ModernRecording> recordings = {
      {"lq_MEDSR.dem",
       "DEM v666\n",
       4051,
       {"\x02\nFITZQUAKE 0.85 SERVER (24778 CRC)\n", "You got the nailgun\n",
        "You got the Double-barrelled Shotgun\n", "You got the nails\n"},
       "\x02\nFITZQUAKE 0.85 SERVER (24778 CRC)\n" + Title("")},
      {"lq_demo1_lite_2024.dem",
       "DEM v15\n",
       4534,
       {Title("Baseless Base Banter"),
        "\x02\nVERSION 1.09 SERVER (22264 CRC)\n"},
       "\nexact time was 1:31.24548\n\n"},
      {"lq_demo2_2024.dem",
       "DEM v999\n",
       4510,
       {Title("Echoes of Decay"), "\x02\nVERSION 1.09 SERVER (22264 CRC)\n"},
       "\nexact time was 5:31.65906\n\n"},
      {"lq_demo2_2025.dem",
       "DEM v15\n",
       2284,
       {Title("Meeting of The Parasites")},
       "\x02\nFITZQUAKE 0.85 SERVER (26063 CRC)\n" +
           Title("Meeting of The Parasites")},
      {"lq_demo3_2025.dem",
       "DEM v999\n",
       1238,
       {},
       "\x02\nFITZQUAKE 0.85 SERVER (26063 CRC)\n" + Title("Hyperborea")},
      {"lq_demo3_2025a.dem",
       "DEM v15\n",
       1075,
       {},
       "\x02\nFITZQUAKE 0.85 SERVER (26063 CRC)\n" + Title("Hyperborea")},
      {"lq_demo_2020.dem",
       "DEM v666\n",
       1726,
       {"\x02\nFITZQUAKE 0.85 SERVER (39948 CRC)\n", "noclip ON\n",
        "notarget ON\n"},
       "player blew himself up\n"},
      {"lq_lav_LibreHades.dem",
       "DEM v666\n",
       7510,
       {Title("Libre Hades"), "You got armor\n", "You got the Quad Damage\n",
        "You receive 25 health\n", "Quad Damage is wearing off\n",
        "You got the nails\n"},
       "\x02\nFITZQUAKE 0.85 SERVER (59533 CRC)\n" + Title("")},
      {"lq_swamoy.dem",
       "DEM v666\n",
       291,
       {},
       "\x02\nFITZQUAKE 0.85 SERVER (24190 CRC)\n" +
           Title("Swampy, The Swamp Master: The Movie - The Game")},
      {"lq_swampy.dem",
       "DEM v666\n",
       907,
       {},
       "\x02\nFITZQUAKE 0.85 SERVER (24190 CRC)\n" +
           Title("Swampy, The Swamp Master: The Movie - The Game")},
      {"q1_coop_999.dem",
       "DEM v999\n",
       13250,
       {Title("the Slipgate Complex"), "Buddy entered the game\n",
        "\x01Recorder: hello coop protocol 999\n",
        "Buddy rides Recorder's rocket\n", "godmode ON\nnotarget ON\n",
        "Buddy left the game with 0 frags\n", Title("Castle of the Damned")},
       "\x01Recorder: that is all\n"},
      {"q1_dm_999.dem",
       "DEM v999\n",
       14371,
       {Title("the Necropolis"),
        "\x01Recorder: hello deathmatch protocol 999\n",
        "\x01Recorder: team line\n", "Recorder suicides\n",
        "Recorder paused the game\n", "\x01Recorder: done\n",
        Title("the Grisly Grotto")},
       "You got the nails\n"},
      {"q1_sp_666.dem",
       "DEM v666\n",
       9822,
       {Title("the Slipgate Complex"),
        "\x01Recorder: hello from quakespasm protocol 666\n",
        "noclip ON\nnoclip OFF\nYou receive 100 health\n",
        "You get 2 rockets\n", Title("Castle of the Damned")},
       "\x01Recorder: that is all\n"},
      // DarkPlaces 3504, with the game's client code downloaded ahead of the
      // server info; nearly every block ends at a message only that code
      // can read.
      {"rexuiz_cyberparcour01.dem",
       "DEM v3504\n",
       14114,
       {"\nServer: DarkPlacesRM Linux build 01:28:47 Mar 16 2023 - release, "
        "running Rexuiz (progs 58603 crc)\n",
        Title("CyberParcour01 by sev"), "^4^321ad^7^4#1 connected\n"},
       "\x01"
       "21ad's Rexuiz server^0#0^7: ^321ad^7^7 take place #1 with "
       "0:50.22 on cyberparcour01 \n"},
      {"rexuiz_piece-o-cake.dem",
       "DEM v3504\n",
       20674,
       {"\nServer: DarkPlacesRM Linux build 01:28:47 Mar 16 2023 - release, "
        "running Rexuiz (progs 46296 crc)\n",
        Separator(1) + "\x02\n", "^4^321ad^7^4#1 connected\n"},
       "\x01"
       "21ad's Rexuiz server^0#0^7: ^321ad^7^7 take place #1 with "
       "1:17.02 on nr_piece-o-cake \n"},
  };
  return recordings;
}

// The Quake re-release's game code on today's engines: Quake's messages
// with the re-release's svc_achievement (52) and, in the file named "...ls",
// svc_localsound (56). Its prints are the game's localisation keys.
const std::vector<ModernRecording>& RereleaseRecordings() {
  static const std::string kFitzQuakeBanner =
      "\x02\nFITZQUAKE 0.85 SERVER (22753 CRC)\n";
  // What the single-player recordings have in common. An entry such as the two cheat replies
  // demands two adjacent lines. Being static, the list can be used in the lambda below without a
  // capture.
  static const std::vector<std::string> kSinglePlayer = {
      Title("Rats behind bars"),           "godmode ON\nnotarget ON\n",
      "$qc_got_item$qc_shells\n",          "$qc_item_armor\n",
      "\x01Recorder: found the secrets\n", "Recorder paused the game\n",
      "\x01Recorder: intermission\n",      Title("The Feudal Anomaly"),
      "\x01Recorder: now on e1m2\n"};
  // Copies the shared lines and adds the two that differ by engine. They can go at the end because
  // each line is looked up in the whole log, so the order of the list does not matter.
  auto singlePlayer = [](const std::string& banner, const std::string& hello) {
    std::vector<std::string> lines = kSinglePlayer;
    lines.push_back(banner);
    lines.push_back(hello);
    return lines;
  };
  // Initialised after the banner and the shared lines, which it is built from; static variables in
  // a function are set up in the order the code reaches them, so it has to stay below both.
  static const std::vector<ModernRecording> recordings = {
      {"rr_ironwail_sp_999.dem", "DEM v999\n", 5330,
       singlePlayer(kFitzQuakeBanner,
                    "\x01Recorder: hello from ironwail 999 with the "
                    "re-release progs\n"),
       "\x01Recorder: that is all\n"},
      {"rr_quakespasm_sp_666.dem", "DEM v666\n", 5330,
       singlePlayer(kFitzQuakeBanner,
                    "\x01Recorder: hello from quakespasm 666 with the "
                    "re-release progs\n"),
       "\x01Recorder: that is all\n"},
      {"rr_vkquake_dm_666.dem",
       "DEM v666\n",
       7584,
       {"\x02\nvkQuake 1.35.1 Server (22753 CRC)\n", Title("Corpse army"),
        "\x01Recorder: hello deathmatch vkquake 666 with the re-release "
        "progs\n",
        "$qc_suicidesRecorder\n", "\x01Recorder: a team line\n",
        "$qc_enteredBuddy\n",
        "\x01"
        "Buddy: hi from buddy\n",
        "$qc_death_lava2Buddy\n", "\x01Recorder: time is up\n"},
       "\x01Recorder: intermission\n\x01Recorder: that is all\n"},
      {"rr_vkquake_sp_999ls.dem", "DEM v999\n", 5330,
       singlePlayer("\x02\nvkQuake 1.35.1 Server (4754 CRC)\n",
                    "\x01Recorder: hello from vkquake 999ls with the "
                    "re-release progs\n"),
       "\x01Recorder: that is all\n"},
  };
  return recordings;
}

// The recordings of today's engines, by their folder.
struct RecordingFolder {
  const char* folder;
  // A reference and not a copy, so it must name a table that outlives this struct. The two tables
  // qualify because they are static inside their functions.
  const std::vector<ModernRecording>& recordings;
};
std::vector<RecordingFolder> ModernFolders() {
  // A new folder of recordings is added here, and both corpus tests that walk the modern folders
  // then pick it up.
  return {{"dem-modern", ModernRecordings()},
          {"dem-rr", RereleaseRecordings()}};
}

TEST(QuakeCorpus, ModernRecordingsRunToTheirEndWithTheirText) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  // The vector is a temporary, which the range-based for keeps alive until the loop ends.
  for (const auto& [folder, recordings] : ModernFolders()) {
    for (const ModernRecording& r : recordings) {
      SCOPED_TRACE(r.file);
      std::string path = CorpusDir() + "/" + folder + "/" + r.file;
      DemoRun read = ReadDemoAt(path);
      RunResult& run = read.run;
      EXPECT_EQ(run.out, path + ": " + r.console);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
      // The fatal assertion inside this helper leaves only the helper, so the loop still goes on
      // to the next recording.
      ExpectKnownLines(read.log, r.lines, r.logEnd);
    }
  }
}

// A layout that is wrong by a byte rarely stops a file at once, but it
// moves where a block's last message ends: in every real recording, each
// block's messages end exactly at the block's end.
TEST(QuakeCorpus, EveryBlocksMessagesEndAtTheBlocksEnd) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  for (const auto& [folder, recordings] : ModernFolders()) {
    for (const ModernRecording& r : recordings) {
      SCOPED_TRACE(r.file);
      // This read happens in process, so the console text has no path in front of it, unlike the
      // runs in the test above.
      CheckedRead read =
          ReadCheckingBlockEnds(CorpusDir() + "/" + folder + "/" + r.file);
      EXPECT_EQ(read.console, r.console);
      // The exact count is needed beside the misfits: a walk that gave up early could report none
      // simply because it had seen few blocks.
      EXPECT_EQ(read.check.blocks, r.blocks);
      EXPECT_EQ(read.check.misfits, 0u)
          << "first in the block ending at " << read.check.firstMisfitEnd;
    }
  }
  // These recordings have no listed block count, so the outcome must be Finished and at least one
  // block must have been walked. Otherwise a file that was not read at all would pass with no
  // misfits.
  for (const std::string& path : CorpusFiles("dem")) {
    SCOPED_TRACE(path);
    CheckedRead read = ReadCheckingBlockEnds(path);
    EXPECT_EQ(read.outcome, ReadOutcome::Finished);
    EXPECT_GT(read.check.blocks, 0u);
    EXPECT_EQ(read.check.misfits, 0u)
        << "first in the block ending at " << read.check.firstMisfitEnd;
  }
}

}  // namespace
}  // namespace scrivel::test
