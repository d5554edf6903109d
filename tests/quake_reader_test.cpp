// Quake ".dem" demos end to end: demo bytes in, console and log out.
#include <gtest/gtest.h>

#include <string>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

enum : unsigned {
  svc_bad = 0,
  svc_nop = 1,
  svc_disconnect = 2,
  svc_updatestat = 3,
  svc_version = 4,
  svc_setview = 5,
  svc_sound = 6,
  svc_time = 7,
  svc_print = 8,
  svc_stufftext = 9,
  svc_setangle = 10,
  svc_serverinfo = 11,
  svc_lightstyle = 12,
  svc_updatename = 13,
  svc_updatefrags = 14,
  svc_clientdata = 15,
  svc_stopsound = 16,
  svc_updatecolors = 17,
  svc_particle = 18,
  svc_damage = 19,
  svc_spawnstatic = 20,
  svc_spawnbaseline = 22,
  svc_temp_entity = 23,
  svc_setpause = 24,
  svc_signonnum = 25,
  svc_centerprint = 26,
  svc_killedmonster = 27,
  svc_foundsecret = 28,
  svc_spawnstaticsound = 29,
  svc_intermission = 30,
  svc_finale = 31,
  svc_cdtrack = 32,
  svc_sellscreen = 33,
  svc_cutscene = 34,
};

ByteWriter Print(const std::string& text) {
  return Msg().U8(svc_print).Str(text);
}

ByteWriter ServerInfo(std::int32_t version, const std::string& title) {
  return Msg()
      .U8(svc_serverinfo)
      .I32(version)
      .U8(8)
      .U8(1)
      .Str(title)
      .Str("maps/e1m1.bsp")
      .Str("progs/player.mdl")
      .Str("")
      .Str("weapons/r_exp3.wav")
      .Str("");
}

std::string Title(const std::string& title) {
  return Separator(1) + "\x02" + title + "\n";
}

struct QuakeCase {
  const char* name;
  Bytes demo;
  std::string console;  // after the file's prefix
  std::string log;      // before the CR LF translation
};

void Check(const QuakeCase& c) {
  SCOPED_TRACE(c.name);
  DemoRun result = RunDemo("a.dem", c.demo);
  EXPECT_EQ(result.run.out, "a.dem: " + c.console);
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.status, 0);
  EXPECT_EQ(result.log, CrLf(c.log));
}

TEST(QuakeReader, BlocksAndPrintText) {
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
  for (const QuakeCase& c : cases) Check(c);
}

TEST(QuakeReader, ServerInfoAndVersion) {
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

// Each message is stepped over by its own layout: the filler 0x7F would be
// an unknown message if a layout were too short, and the print behind it
// would be lost if one were too long.
TEST(QuakeReader, StepsOverEveryMessageByItsLayout) {
  struct Layout {
    const char* name;
    Bytes message;
  };
  auto fill = [](unsigned opcode, std::size_t bytes) {
    return Msg().U8(opcode).Fill(bytes, 0x7F);
  };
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
       Msg().U8(svc_sound).U8(0x03).Fill(11, 0x7F)},
      {"sound with neither", Msg().U8(svc_sound).U8(0xFC).Fill(9, 0x7F)},
      {"time", fill(svc_time, 4)},
      {"stufftext", Msg().U8(svc_stufftext).Str("bf\n")},
      {"setangle", fill(svc_setangle, 3)},
      {"lightstyle",
       Msg().U8(svc_lightstyle).U8(0x7F).Str("mmnmmommommnonmmonqnmmo")},
      {"updatename", Msg().U8(svc_updatename).U8(0x7F).Str("player")},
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
      {"temp entity 0", Msg().U8(svc_temp_entity).U8(0).Fill(6, 0x7F)},
      {"temp entity 5", Msg().U8(svc_temp_entity).U8(5).Fill(14, 0x7F)},
      {"temp entity 12", Msg().U8(svc_temp_entity).U8(12).Fill(8, 0x7F)},
      {"temp entity 13", Msg().U8(svc_temp_entity).U8(13).Fill(14, 0x7F)},
      {"temp entity 14 carries nothing", Msg().U8(svc_temp_entity).U8(14)},
      {"temp entity 255 carries nothing", Msg().U8(svc_temp_entity).U8(255)},
      // Client data: the 4-byte items field is there whatever SU_ITEMS says.
      {"client data, ungated bits only",
       Msg().U8(svc_clientdata).U16(0x8D00).Fill(12, 0x7F)},
      {"client data, every field",
       Msg().U8(svc_clientdata).U16(0xFFFF).Fill(23, 0x7F)},
      {"client data, items bit alone",
       Msg().U8(svc_clientdata).U16(0x0200).Fill(12, 0x7F)},
      {"entity update, first byte only", Msg().U8(0x80).U8(0x7F)},
      {"entity update, every field", Msg().U8(0xFF).U8(0x7F).Fill(16, 0x7F)},
      {"entity update, every bit", Msg().U8(0xFF).U8(0xFF).Fill(16, 0x7F)},
      {"entity update, long entity only",
       Msg().U8(0x81).U8(0x40).Fill(2, 0x7F)},
      {"entity update, second byte fields",
       Msg().U8(0x81).U8(0x3F).Fill(7, 0x7F)},
  };
  for (const Layout& layout : layouts) {
    Check({layout.name,
           QuakeDemo(
               {QuakeBlock(Msg().Append(layout.message).Append(Print("ok")))}),
           "", "ok\n"});
  }
}

TEST(QuakeReader, UnknownMessagesStopTheFile) {
  // The leading line, the first block, the second block's header and its
  // print put the opcode at offset 0x100.
  std::string line = std::string(0x100 - 22 - 16 - 9 - 1, '-') + "\n";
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
}

// A message cut off by the end of the data has no effect; the complete
// messages of its block reach the log and the walk ends quietly.
TEST(QuakeReader, TruncatedData) {
  Bytes full =
      QuakeDemo({QuakeBlock(Print("first")), QuakeBlock(Print("second"))});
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
       QuakeDemo({QuakeBlock(Print("kept").U8(0xFF).U8(0xFF).Fill(3))}), "",
       "kept\n"},
      {"the largest block length",
       QuakeDemo({QuakeBlock(Print("one")),
                  QuakeBlockWithLength(0xFFFFFFFF, Print("two"))}),
       "", "one\ntwo\n"},
  };
  for (const QuakeCase& c : cases) Check(c);
}

// The real recordings: every one runs to its end, and the text of its print
// messages is in the log.
TEST(QuakeCorpus, EveryRecordingRunsToItsEnd) {
  std::vector<std::string> files = CorpusFiles("dem");
  if (files.empty())
    GTEST_SKIP()
        << "no Quake recordings: set SCRIVEL_CORPUS to the corpus folder";
  ScratchDir dir;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    RunResult run = RunScrivel({file, "out.log"}, dir.path);
    EXPECT_EQ(run.out, file + ": DEM v15\n");
    EXPECT_EQ(run.status, 0);
    std::string log = ReadFileBytes(dir.Path("out.log"));
    EXPECT_NE(log.find(CrLf(Separator(1) + "\x02")), std::string::npos);
    EXPECT_EQ(log.find("\n"), log.find("\r\n") + 1)
        << "a line feed without its CR";
  }
}

TEST(QuakeCorpus, KnownRecordingsHoldTheirText) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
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
  ScratchDir dir;
  for (const Known& k : known) {
    SCOPED_TRACE(k.file);
    std::string path = CorpusDir() + "/" + k.file;
    RunResult run = RunScrivel({path, "out.log"}, dir.path);
    EXPECT_EQ(run.out, path + ": DEM v15\n");
    std::string log = ReadFileBytes(dir.Path("out.log"));
    std::string start = CrLf(k.logStart), end = CrLf(k.logEnd);
    EXPECT_EQ(log.substr(0, start.size()), start);
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
  }
}

}  // namespace
}  // namespace scrivel::test
