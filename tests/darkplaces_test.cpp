// DarkPlaces recordings: the protocol family's layouts, its messages and
// entity frames, the download ahead of the server info, the messages only
// the game's code can read, and protocols that are not read.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "darkplaces_protocol.h"
#include "demo_builder.h"
#include "log_formats.h"
#include "quake_block_check.h"
#include "quake_protocol.h"
#include "quake_reader.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

namespace dp = scrivel::darkplaces;
namespace q = scrivel::quake;

// Skipped field bytes are filled with this value: it is no opcode of the
// table, so a layout that consumes too little stops the file with a console
// message, and one that consumes too much loses the print behind it.
constexpr unsigned kJunk = 0x7F;

ByteWriter Print(const std::string& text) {
  return Msg().U8(q::svc_print).Str(text);
}

ByteWriter ServerInfo(std::int32_t version, const std::string& title) {
  return Msg()
      .U8(q::svc_serverinfo)
      .I32(version)
      .U8(8)  // maximum clients
      .U8(1)  // game type
      .Str(title)
      .Str("maps/e1m1.bsp")
      .Str("")
      .Str("weapons/r_exp3.wav")
      .Str("");
}

// The bytes of ServerInfo with a title of three characters.
constexpr std::uint64_t kServerInfoBytes = 46;

std::string Title(const std::string& title) {
  return Separator(1) + "\x02" + title + "\n";
}

// The widths and layouts of each protocol of the family, as DarkPlaces'
// client reads them.
struct Protocol {
  const char* name;
  std::int32_t number;
  unsigned coord;
  unsigned angle;
  // Client data: per punch angle, punch vector and velocity field; whether
  // the items come whatever SU_ITEMS says; status fields' width (0: none),
  // the weapon's, the view zoom's.
  unsigned punchAngle, punchVector, velocity;
  bool itemsAlways;
  unsigned status, weapon, viewZoom;
  // Sound numbers always [short]s; model numbers [short]s in baselines.
  bool shortSounds, shortModels;
  unsigned lmpPosition;
};

const Protocol kFamily[] = {
    {"DP1", dp::PROTOCOL_DARKPLACES1, 4, 1, 2, 2, 1, true, 1, 1, 2, false,
     false, 2},
    {"DP2", dp::PROTOCOL_DARKPLACES2, 2, 1, 2, 2, 1, true, 1, 1, 1, false,
     false, 2},
    {"DP3", dp::PROTOCOL_DARKPLACES3, 2, 1, 2, 2, 1, true, 1, 1, 1, false,
     false, 2},
    {"DP4", dp::PROTOCOL_DARKPLACES4, 2, 1, 2, 2, 1, true, 1, 1, 1, false,
     false, 2},
    {"DP5", dp::PROTOCOL_DARKPLACES5, 4, 2, 2, 4, 4, true, 2, 2, 2, false,
     false, 2},
    {"DP6", dp::PROTOCOL_DARKPLACES6, 4, 2, 2, 4, 4, false, 0, 0, 2, false,
     false, 2},
    {"DP7", dp::PROTOCOL_DARKPLACES7, 4, 2, 2, 4, 4, false, 0, 0, 2, false,
     false, 2},
    {"NEHAHRAMOVIE", dp::PROTOCOL_NEHAHRAMOVIE, 2, 1, 1, 4, 1, true, 1, 1, 2,
     false, false, 1},
    {"NEHAHRABJP", dp::PROTOCOL_NEHAHRABJP, 2, 1, 1, 4, 1, true, 1, 2, 2, false,
     true, 2},
    {"NEHAHRABJP2", dp::PROTOCOL_NEHAHRABJP2, 2, 1, 1, 4, 1, true, 1, 2, 2,
     true, true, 2},
    {"NEHAHRABJP3", dp::PROTOCOL_NEHAHRABJP3, 2, 1, 1, 4, 1, true, 1, 2, 2,
     true, true, 2},
};

bool IsDp1To3(const Protocol& p) {
  return p.number == dp::PROTOCOL_DARKPLACES1 ||
         p.number == dp::PROTOCOL_DARKPLACES2 ||
         p.number == dp::PROTOCOL_DARKPLACES3;
}

struct MessageCase {
  std::string name;
  Bytes message;
};

// Messages whose bodies follow from the protocol's widths.
std::vector<MessageCase> MessagesOf(const Protocol& p) {
  unsigned c = p.coord, a = p.angle;
  unsigned model = p.shortModels ? 2 : 1;
  unsigned staticSound = p.shortSounds ? 2 : 1;
  std::vector<MessageCase> cases = {
      {"setangle", Msg().U8(q::svc_setangle).Fill(3 * a, kJunk)},
      {"particle", Msg().U8(q::svc_particle).Fill(3 * c + 5, kJunk)},
      {"damage", Msg().U8(q::svc_damage).Fill(2 + 3 * c, kJunk)},
      {"spawnstatic",
       Msg().U8(q::svc_spawnstatic).Fill(model + 3 + 3 * (c + a), kJunk)},
      {"spawnbaseline",
       Msg().U8(q::svc_spawnbaseline).Fill(2 + model + 3 + 3 * (c + a), kJunk)},
      {"spawnstaticsound",
       Msg().U8(q::svc_spawnstaticsound).Fill(3 * c + staticSound + 2, kJunk)},
      {"showlmp", Msg()
                      .U8(dp::svc_showlmp)
                      .Str("slot")
                      .Str("gfx/p")
                      .Fill(2 * p.lmpPosition, kJunk)},
      {"hidelmp", Msg().U8(dp::svc_hidelmp).Str("slot")},
      {"skybox", Msg().U8(dp::svc_skybox).Str("sky")},
      {"downloaddata",
       Msg().U8(dp::svc_downloaddata).U32(0).U16(5).Fill(5, q::svc_print)},
      {"updatestatubyte", Msg().U8(dp::svc_updatestatubyte).Fill(2, kJunk)},
      {"effect", Msg().U8(dp::svc_effect).Fill(3 * c + 4, kJunk)},
      {"effect2", Msg().U8(dp::svc_effect2).Fill(3 * c + 6, kJunk)},
      {"spawnbaseline2",
       Msg().U8(dp::svc_spawnbaseline2).Fill(2 + 6 + 3 * (c + a), kJunk)},
      {"spawnstatic2",
       Msg().U8(dp::svc_spawnstatic2).Fill(6 + 3 * (c + a), kJunk)},
      {"spawnstaticsound2",
       Msg().U8(dp::svc_spawnstaticsound2).Fill(3 * c + 4, kJunk)},
      {"trailparticles",
       Msg().U8(dp::svc_trailparticles).Fill(4 + 6 * c, kJunk)},
      {"pointparticles",
       Msg().U8(dp::svc_pointparticles).Fill(2 + 6 * c + 2, kJunk)},
      {"pointparticles1",
       Msg().U8(dp::svc_pointparticles1).Fill(2 + 3 * c, kJunk)},
      {"sound, no flags",
       Msg()
           .U8(q::svc_sound)
           .U8(0)
           .Fill(2 + (p.shortSounds ? 2 : 1) + 3 * c, kJunk)},
      {"sound, every flag",
       Msg().U8(q::svc_sound).U8(0x3F).Fill(1 + 1 + 2 + 3 + 2 + 3 * c, kJunk)},
  };
  if (IsDp1To3(p)) {
    cases.push_back({"sound2 (54)", Msg()
                                        .U8(dp::svc_precache)
                                        .U8(q::SND_VOLUME)
                                        .Fill(1 + 2 + 2 + 3 * c, kJunk)});
  } else {
    cases.push_back({"precache (54)",
                     Msg().U8(dp::svc_precache).U16(1).Str("progs/a.mdl")});
  }
  struct TempEntity {
    const char* name;
    unsigned type, coords, otherBytes;
  };
  const TempEntity temps[] = {
      {"TE_SPIKE", q::TE_SPIKE, 3, 0},
      {"TE_LIGHTNING1", q::TE_LIGHTNING1, 6, 2},
      {"TE_EXPLOSION2", q::TE_EXPLOSION2, 3, 2},
      {"TE_BEAM", q::TE_BEAM, 6, 2},
      {"TE_EXPLOSION3", dp::TE_EXPLOSION3, 6, 0},
      {"TE_BLOOD", dp::TE_BLOOD, 3, 4},
      {"TE_BLOODSHOWER", dp::TE_BLOODSHOWER, 7, 2},
      {"TE_EXPLOSIONRGB", dp::TE_EXPLOSIONRGB, 3, 3},
      {"TE_PARTICLECUBE", dp::TE_PARTICLECUBE, 10, 4},
      {"TE_PARTICLESNOW", dp::TE_PARTICLESNOW, 9, 3},
      {"TE_SUPERSPIKEQUAD", dp::TE_SUPERSPIKEQUAD, 3, 0},
      {"TE_CUSTOMFLASH", dp::TE_CUSTOMFLASH, 3, 5},
      {"TE_FLAMEJET", dp::TE_FLAMEJET, 6, 1},
      {"TE_TEI_G3", dp::TE_TEI_G3, 9, 0},
      {"TE_TEI_PLASMAHIT", dp::TE_TEI_PLASMAHIT, 6, 1},
  };
  for (const TempEntity& t : temps) {
    cases.push_back({std::string("temp entity ") + t.name,
                     Msg()
                         .U8(q::svc_temp_entity)
                         .U8(t.type)
                         .Fill(t.coords * c + t.otherBytes, kJunk)});
  }
  cases.push_back(
      {"temp entity TE_LIGHTNING4NEH", Msg()
                                           .U8(q::svc_temp_entity)
                                           .U8(dp::TE_LIGHTNING4NEH)
                                           .Str("progs/bolt.mdl")
                                           .Fill(2 + 6 * c, kJunk)});
  return cases;
}

// Client data with every field, and with SU_ITEMS clear.
std::vector<MessageCase> ClientDataOf(const Protocol& p) {
  unsigned fields = 1 + 1 + 3 * (p.punchAngle + p.punchVector + p.velocity) +
                    2 * p.status + p.weapon + p.viewZoom;
  unsigned always = (p.itemsAlways ? 4 : 0) + (p.status ? 2 + 6 * p.status : 0);
  // Bits 0 to 15 but 8 (no field), then 16 to 19 and SU_EXTEND2, then none.
  ByteWriter every =
      Msg()
          .U8(q::svc_clientdata)
          .U16(0xFEFF)
          .U8(0x8F)
          .U8(0)
          .Fill(fields + (p.itemsAlways ? 0 : 4) + always, kJunk);
  ByteWriter fewest = Msg().U8(q::svc_clientdata).U16(0).Fill(always, kJunk);
  return {{"client data, every field", every},
          {"client data, no flags", fewest}};
}

// Entity frames and Quake-style updates.
std::vector<MessageCase> EntitiesOf(const Protocol& p) {
  std::vector<MessageCase> cases;
  unsigned c = p.coord, a = p.angle;
  if (p.number == dp::PROTOCOL_NEHAHRAMOVIE) {
    // U_EXTEND1 brings floats: a kind of 2 announces a third.
    ByteWriter update = Msg()
                            .U8(q::U_SIGNAL | q::U_MOREBITS | q::U_ORIGIN1)
                            .U8((q::U_EXTEND1 | q::U_MODEL) >> 8)
                            .Fill(1 + 1 + c, kJunk)
                            .U32(0x40000000)  // 2.0f
                            .Fill(8, kJunk);
    cases.push_back({"Nehahra update with its floats", update});
    // A kind that is not a number announces no third float.
    ByteWriter notANumber = Msg()
                                .U8(q::U_SIGNAL | q::U_MOREBITS)
                                .U8(q::U_EXTEND1 >> 8)
                                .Fill(1, kJunk)
                                .U32(0x7FC00000)  // not a number
                                .Fill(4, kJunk);
    cases.push_back({"Nehahra update whose kind is not a number", notANumber});
  } else {
    // Every flags byte, each field of the third and fourth.
    ByteWriter update =
        Msg()
            .U8(0xFF)  // U_SIGNAL and its bits
            .U8(0xFF)  // to U_EXTEND1
            .U8(0xFF)  // U_DELTA to U_EXTEND2
            .U8(0x1F)  // U_GLOWTRAIL to U_EXTERIORMODEL
            .Fill(2 + (p.shortModels ? 2 : 1) + 4 + 3 * c + 3 * a + 6 + 2,
                  kJunk);
    cases.push_back({"update with every flag", update});
  }
  ByteWriter frame = Msg().U8(dp::svc_entities);
  if (IsDp1To3(p)) {
    bool dp2 = p.number == dp::PROTOCOL_DARKPLACES2;
    // Origins, angles, model; the flags; frame; light.
    unsigned origins = dp2 ? 2 : 4;
    frame.Fill(4 + 4 + 12, kJunk).U16(1).U8(0xFF).U8(0xC1).U8(0x20);
    if (!dp2) frame.U8(0);  // flags: full precision
    frame.Fill(3 * origins + 3 + 1 + 1 + 8 + (dp2 ? 1 : 0), kJunk);
    if (!dp2) {
      // A low-precision entity keeps [short] origins in a later update
      // without its flags byte.
      frame.U16(2)
          .U8(0x80 | 0x01)
          .U8(0x40)
          .U8(dp::RENDER_LOWPRECISION)
          .Fill(2, kJunk);
      frame.U16(2).U8(0x02).Fill(2, kJunk);
    }
    frame.U16(0x8003).U16(0xFFFF);
    cases.push_back({"entity frame", frame});
  } else if (p.number == dp::PROTOCOL_DARKPLACES4) {
    frame.Fill(4 + 4, kJunk)
        .U16(1)
        .U16(1)
        .U8(0xFF)
        .U8(0xC1)
        .U8(0x20)
        .U8(0)
        .Fill(3 * 4 + 3 + 1 + 1 + 8, kJunk)
        .U16(2)
        .U8(0x80 | 0x01)
        .U8(0x40)
        .U8(dp::RENDER_LOWPRECISION)
        .Fill(2, kJunk)
        .U16(0x8003)
        .U16(0x8000)
        .Fill(2, kJunk)  // the last number
        // A later frame: entity 2 keeps its [short] origins.
        .U8(dp::svc_entities)
        .Fill(4 + 4, kJunk)
        .U16(2)
        .U16(2)
        .U8(0x02)
        .Fill(2, kJunk)
        .U16(0x8000)
        .Fill(2, kJunk);
    cases.push_back({"entity frame", frame});
  } else {
    bool moveSequence = p.number == dp::PROTOCOL_DARKPLACES7 ||
                        p.number >= dp::PROTOCOL_NEHAHRABJP;
    frame.Fill(moveSequence ? 8 : 4, kJunk)
        .U16(1)
        .U8(0xFE)
        .U8(0xFF)
        .U8(0xFF)
        .U8(0x07)
        // origin, angles, model, frame, skin, effects; flags, alpha, scale,
        // colormap; attachment, light, glow, colour, glow colour
        .Fill(12 + 6 + 2 + 2 + 1 + 4 + 4 + 3 + 10 + 2 + 3 + 3, kJunk)
        .U8(1)  // an animation of two frames
        .Fill(10, kJunk)
        .Fill(2, kJunk)  // trail effect
        .U16(2)
        .U8(0x80)
        .U8(0x00)
        .U16(3)
        .U8(0x80)
        .U8(0x80)
        .U8(0x80)
        .U8(0x02)
        .U8(4)  // a skeleton of two bones
        .Fill(2, kJunk)
        .U8(2)
        .Fill(2 * 14, kJunk)
        .U16(0x8004)
        .U16(0x8000);
    cases.push_back({"entity frame", frame});
  }
  return cases;
}

struct Outcome {
  std::string console;
  std::string log;
};

Outcome RunOf(const Bytes& demo) {
  DemoRun result = ReadDemo("a.dem", demo);
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.status, 0);
  return {result.run.out, result.log};
}

// Each message is stepped over by its protocol's layout (see kJunk).
TEST(DarkPlacesReader, StepsOverEveryMessageByItsProtocolsLayout) {
  for (const Protocol& p : kFamily) {
    std::vector<MessageCase> cases = MessagesOf(p);
    for (auto more : {ClientDataOf(p), EntitiesOf(p)})
      cases.insert(cases.end(), more.begin(), more.end());
    for (const MessageCase& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      Outcome run =
          RunOf(QuakeDemo({QuakeBlock(ServerInfo(p.number, "Map")),
                           QuakeBlock(Print("before ").Append(c.message).Append(
                               Print("after")))}));
      EXPECT_EQ(run.console, "a.dem: DEM v" + std::to_string(p.number) + "\n");
      EXPECT_EQ(run.log, CrLf(Title("Map") + "before after\n"));
    }
  }
}

// A body that only the game's client code can read ends its block: the text
// before it is kept, the console stays quiet, the walk goes on.
TEST(DarkPlacesReader, GameCodeEndsItsBlockQuietly) {
  const MessageCase cases[] = {
      {"game code's entities",
       Msg().U8(dp::svc_csqcentities).U16(1).Fill(9, kJunk)},
      {"game code's temporary entity",
       Msg().U8(q::svc_temp_entity).U8(110).Fill(9, kJunk)},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = RunOf(QuakeDemo(
        {QuakeBlock(ServerInfo(dp::PROTOCOL_DARKPLACES7, "Map")),
         QuakeBlock(Print("kept ").Append(c.message).Append(Print("lost"))),
         QuakeBlock(Print("next"))}));
    EXPECT_EQ(run.console, "a.dem: DEM v3504\n");
    EXPECT_EQ(run.log, CrLf(Title("Map") + "kept \nnext\n"));
  }
}

// The game's client code downloaded ahead of the server info.
TEST(DarkPlacesReader, StepsOverTheDownloadAheadOfTheServerInfo) {
  Bytes demo = QuakeDemo({
      QuakeBlock(Msg()
                     .U8(q::svc_stufftext)
                     .Str("\ncl_downloadbegin 10 csprogs.dat\n")),
      QuakeBlock(Msg()
                     .U8(dp::svc_downloaddata)
                     .U32(0)
                     .U16(6)
                     .Fill(6, q::svc_print)
                     .U8(dp::svc_downloaddata)
                     .U32(6)
                     .U16(4)
                     .Fill(4, kJunk)),
      QuakeBlock(
          Msg().U8(q::svc_stufftext).Str("\ncl_downloadfinished 10 1234\n")),
      QuakeBlock(Print("Server: banner\n")
                     .Append(ServerInfo(dp::PROTOCOL_DARKPLACES7, "Map"))),
      QuakeBlock(Msg().U8(q::svc_time).U32(0).Append(Print("hi\n"))),
  });
  Outcome run = RunOf(demo);
  EXPECT_EQ(run.console, "a.dem: DEM v3504\n");
  EXPECT_EQ(run.log, CrLf("Server: banner\n" + Title("Map") + "hi\n"));
  // Without the download's start, its messages are unknown in 15.
  Outcome plain = RunOf(QuakeDemo({QuakeBlock(
      Msg().U8(dp::svc_downloaddata).U32(0).U16(1).Fill(1, kJunk))}));
  EXPECT_EQ(plain.console, "a.dem: unknown game msg = 0x32 @ 0x14\n");
  // Nor does the command switch tables once a server info has come.
  Outcome late =
      RunOf(QuakeDemo({QuakeBlock(ServerInfo(15, "Map")),
                       QuakeBlock(Msg()
                                      .U8(q::svc_stufftext)
                                      .Str("cl_downloadbegin 1 csprogs.dat\n")
                                      .U8(dp::svc_downloaddata))}));
  EXPECT_EQ(late.console, "a.dem: DEM v15\nunknown game msg = 0x32 @ " +
                              Hex(3 + 16 + kServerInfoBytes + 16 + 33 + 1) +
                              "\n");
}

// A protocol that is not read says so where it is the first named, and
// after keep-going went on past a stop; no level starts from it.
TEST(DarkPlacesReader, AProtocolNotReadSaysSo) {
  // The file's first protocol is read with 15's layout, as any number that
  // has no layout of its own.
  Outcome first = RunOf(QuakeDemo({QuakeBlock(Print("banner\n")),
                                   QuakeBlock(ServerInfo(3505, "Map")),
                                   QuakeBlock(Print("read"))}));
  EXPECT_EQ(first.console, "a.dem: DEM v3505\n");
  EXPECT_EQ(first.log, CrLf("banner\n" + Title("Map") + "read\n"));
  // Later too, as it always has.
  Outcome later = RunOf(QuakeDemo({QuakeBlock(ServerInfo(15, "One")),
                                   QuakeBlock(ServerInfo(3505, "Two")),
                                   QuakeBlock(Print("read"))}));
  EXPECT_EQ(later.console, "a.dem: DEM v15\n");
  EXPECT_EQ(later.log, CrLf(Title("One") + Title("Two") + "read\n"));
  // After a stop that keep-going went on past.
  OutputSettings keepGoing;
  keepGoing.keepGoing = true;
  keepGoing.warnings = true;
  DemoRun read = ReadDemo(
      "a.dem",
      QuakeDemo({QuakeBlock(ServerInfo(15, "One")), QuakeBlock(Msg().U8(0x7F)),
                 QuakeBlock(ServerInfo(3505, "Two").Append(Print("skipped"))),
                 QuakeBlock(Print("read"))}),
      keepGoing);
  const RunResult& kept = read.run;
  EXPECT_EQ(kept.out,
            "a.dem: DEM v15\nunknown game msg = 0x7F @ " +
                Hex(3 + 16 + kServerInfoBytes + 16 + 1) +
                ", rest of block skipped\nprotocol 3505 is not read, rest of "
                "block skipped\n");
  EXPECT_EQ(read.log, CrLf(Title("One") + "read\n"));
}

// The scoreboard's messages are Quake's in every protocol of the family:
// the players' names, colours and frags make the same player table as in
// protocol 15, so the speakers, --player and the scores read the same.
TEST(DarkPlacesReader, ReportsThePlayersAsProtocol15Does) {
  auto demoOf = [](std::int32_t protocol) {
    return QuakeDemo(
        {QuakeBlock(ServerInfo(protocol, "Map")),
         QuakeBlock(Msg()
                        .U8(q::svc_updatename)
                        .U8(0)
                        .Str("Bob")
                        .U8(q::svc_updatecolors)
                        .U8(0)
                        .U8(0x4D)
                        .U8(q::svc_updatefrags)
                        .U8(0)
                        .U16(7)
                        .U8(q::svc_updatename)
                        .U8(1)
                        .Str("Eve")
                        .U8(q::svc_updatefrags)
                        .U8(1)
                        .U16(0xFFFE)  // -2
                        .Append(Print("\x01"
                                      "Bob: hi\n"))
                        .Append(Print("Eve was ax-murdered by Bob\n"))
                        .Append(Print("\x01"
                                      "Eve: gg\n")))});
  };
  OutputSettings summary;
  summary.format = MakeSummaryFormat;
  OutputSettings player;
  player.format = MakeTextFormat;
  player.players = {"Bob"};
  const Bytes quake = demoOf(q::PROTOCOL_NETQUAKE);
  const ReadResult quakeSummary = ReadBytes(quake, summary);
  const ReadResult quakePlayer = ReadBytes(quake, player);
  EXPECT_NE(quakeSummary.log.find("  Bob: 7 frags"), std::string::npos)
      << quakeSummary.log;
  EXPECT_NE(quakeSummary.log.find("  Eve: -2 frags"), std::string::npos)
      << quakeSummary.log;
  EXPECT_NE(quakePlayer.log.find("] Bob: hi\n"), std::string::npos)
      << quakePlayer.log;
  EXPECT_EQ(quakePlayer.log.find("Eve: gg"), std::string::npos);
  auto withProtocol = [](std::string text, std::int32_t protocol) {
    const std::string from = "protocol 15";
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + 1)) {
      text.replace(at, from.size(), "protocol " + std::to_string(protocol));
    }
    return text;
  };
  for (const Protocol& p : kFamily) {
    SCOPED_TRACE(p.name);
    const Bytes demo = demoOf(p.number);
    EXPECT_EQ(ReadBytes(demo, summary).log,
              withProtocol(quakeSummary.log, p.number));
    EXPECT_EQ(ReadBytes(demo, player).log, quakePlayer.log);
  }
}

// Nexuiz colours a name in a death line other than in the scoreboard
// ("^1" + name + "^1 was telefragged by ..."): the line is still the
// player's, for --player and for the frag's slots.
TEST(DarkPlacesReader, ADeathLineNamesAPlayerInColoursOfItsOwn) {
  const Bytes demo = QuakeDemo(
      {QuakeBlock(ServerInfo(dp::PROTOCOL_DARKPLACES7, "Map")),
       QuakeBlock(Msg()
                      .U8(q::svc_updatename)
                      .U8(0)
                      .Str("^7mor^1far")
                      .U8(q::svc_updatename)
                      .U8(1)
                      .Str("[BOT]Lion")
                      .Append(Print("^1^7mor^1far^1 was telefragged by "
                                    "[BOT]Lion\n"))
                      .Append(Print("[BOT]Lion connected\n")))});
  OutputSettings player;
  player.format = MakeTextFormat;
  player.players = {"morfar"};
  std::string log = ReadBytes(demo, player).log;
  EXPECT_NE(log.find("] morfar was telefragged by [BOT]Lion\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("connected"), std::string::npos) << log;
  OutputSettings json;
  json.format = MakeJsonlFormat;
  std::string events = ReadBytes(demo, json).log;
  EXPECT_NE(events.find("\"killer_slot\":1,\"victim\":\"morfar\","
                        "\"victim_slot\":0,"),
            std::string::npos)
      << events;
}

// The DarkPlaces recordings of the corpus. `blocks` counts the blocks walked
// whole; `gameCodeEnds` those that a message only the game's client code can
// read ended, `reliableGameCodeEnds` those of them that are no unreliable
// block (which begins with its time), and `printsLost` those of them whose
// unread rest holds a print.
struct DarkPlacesRecording {
  const char* file;  // in the corpus
  const char* console;
  std::uint64_t blocks;
  std::uint64_t gameCodeEnds;
  std::uint64_t reliableGameCodeEnds;
  std::uint64_t printsLost;
  std::vector<std::string> lines;  // in the log, each on a line of its own
  std::string logEnd;
};

std::vector<std::string> DuelLines(const std::string& protocol) {
  return {
      "Server: DarkPlaces-Quake build ",
      Title("the Necropolis"),
      "Buddy entered the game\n",
      "\x01Recorder: hello from darkplaces " + protocol + ", a duel on e1m3\n",
      "\x01(Recorder): a team line from the recorder\n",
      "\x01"
      "Buddy: hi from buddy\n",
      "Buddy was gibbed by Recorder's rocket\n",
      "Recorder paused the game\n",
      "Recorder was gibbed by Buddy's rocket\n",
      "Recorder suicides\n",
      Title("the Grisly Grotto"),
      "\x01"
      "Buddy: buddy leaves\n"};
}

std::vector<std::string> SinglePlayerLines(const std::string& protocol) {
  return {
      "Server: DarkPlaces-Quake build ",
      Title("the Slipgate Complex"),
      "\x01Recorder: hello from darkplaces " + protocol + " single player\n",
      "You got the Double-barrelled Shotgun\n",
      "Recorder was shot by a Grunt\n",
      Title("Castle of the Damned")};
}

const std::string kDuelEnd =
    "Buddy left the game with 0 frags\n\x01Recorder: that is all\n";
const std::string kSinglePlayerEnd =
    "Recorder was destroyed by an Ogre\n\x01Recorder: that is all\n";

const std::vector<DarkPlacesRecording>& Recordings() {
  static const std::vector<DarkPlacesRecording> recordings = {
      {"dem-dp/q1dp_duel_DP3.dem", "DEM v3500\n", 9158, 0, 0, 0,
       DuelLines("DP3"), kDuelEnd},
      {"dem-dp/q1dp_sp_DP4.dem", "DEM v3501\n", 7618, 0, 0, 0,
       SinglePlayerLines("DP4"), kSinglePlayerEnd},
      {"dem-dp/q1dp_sp_DP5.dem", "DEM v3502\n", 7659, 0, 0, 0,
       SinglePlayerLines("DP5"), kSinglePlayerEnd},
      {"dem-dp/q1dp_duel_DP6.dem", "DEM v3503\n", 9105, 0, 0, 0,
       DuelLines("DP6"), kDuelEnd},
      {"dem-dp/q1dp_duel_DP7.dem", "DEM v3504\n", 9110, 0, 0, 0,
       DuelLines("DP7"), kDuelEnd},
      {"dem-dp/q1dp_duel_QUAKEDP.dem", "DEM v15\n", 9144, 0, 0, 0,
       DuelLines("QUAKEDP"), kDuelEnd},
      {"dem-dp/q1dp_sp_NEHAHRAMOVIE.dem", "DEM v250\n", 7624, 0, 0, 0,
       SinglePlayerLines("NEHAHRAMOVIE"), kSinglePlayerEnd},
      {"dem-dp/nexuiz_demo1.dem",
       "DEM v3504\n",
       1919,
       0,
       0,
       0,
       {"Server: Nexuiz build 04:31:17 Jun  8 2006 (progs 36282 crc)\n",
        Title("Stabilized Warfare: Resurrection - by Tymo"),
        "^1[BOT]Roadkill^1 drew first blood\n",
        "^1[BOT]Darkness^1 was gunned by [BOT]Roadkill\n"},
       "^1NexPlayer^1 ended it all with a 4 kill spree\n"
       "^1[BOT]Lion^1 was gunned by [BOT]Death\n"},
      {"dem-dp/nexuiz_demo2.dem",
       "DEM v3504\n",
       939,
       0,
       0,
       0,
       {Title("Farewell - by Tymo"), "^4Spellbinder^4 connected\n"},
       "^1Spellbinder^1 has 3 frags in a row\n"
       "Spellbinder^7 made a ^1TRIPLE FRAG\n"},
      {"dem-dp/nexuiz_demo4.dem",
       "DEM v3504\n",
       4677,
       0,
       0,
       0,
       {Title("RUINER by ^7Strah^2l^7emann^2"),
        "^4^7mor^1far^4 is spectating now\n"},
       "^1[BOT]Gator^1 was gunned by [BOT]Toxic\n"
       "^1[BOT]Gator's ^13 kill spree was ended by [BOT]Toxic\n"},
      {"dem-dp/nexuiz_bench1.dem",
       "DEM v3504\n",
       3120,
       2732,
       2,
       1,
       {"Server: Nexuiz build 21:31:04 Mar 29 2009 8831 release (progs 27233 "
        "crc)\n",
        Title("Strength by ^7Strah^2l^7emann"),
        "^4^x260#affro ^xDFDmor^xBB0far^7^4 connected\n",
        "nexuiz-csqc protocol 22\n", "^4[BOT]Frosty^4 connected\n"},
       "^1[BOT]Darkness^1 was gunned by [BOT]Discovery\n"
       "^1[BOT]Gator^1 was pummeled by [BOT]Discovery\n"},
      {"dem-modern/rexuiz_cyberparcour01.dem",
       "DEM v3504\n",
       14114,
       14094,
       7039,
       2,
       {Title("CyberParcour01 by sev")},
       ""},
      {"dem-modern/rexuiz_piece-o-cake.dem",
       "DEM v3504\n",
       20674,
       20654,
       10288,
       2,
       {"^4^321ad^7^4#1 connected\n"},
       ""},
  };
  return recordings;
}

// Every DarkPlaces recording runs to its end with its text, every block's
// messages end exactly at its end, or at a message of the game's code.
TEST(DarkPlacesCorpus, EveryRecordingRunsToItsEndBlockByBlock) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  for (const DarkPlacesRecording& r : Recordings()) {
    SCOPED_TRACE(r.file);
    CheckedRead read = ReadCheckingBlockEnds(CorpusDir() + "/" + r.file);
    EXPECT_EQ(read.outcome, ReadOutcome::Finished);
    EXPECT_EQ(read.console, r.console);
    EXPECT_EQ(read.check.blocks, r.blocks);
    EXPECT_EQ(read.check.misfits, 0u)
        << "first in the block ending at " << read.check.firstMisfitEnd;
    EXPECT_EQ(read.check.gameCodeEnds, r.gameCodeEnds);
    EXPECT_EQ(read.check.gameCodeEndsInReliable, r.reliableGameCodeEnds);
    EXPECT_EQ(read.check.gameCodeEndsBeforePrint, r.printsLost);
    std::string log = "\r\n" + read.log;
    for (const std::string& line : r.lines) {
      EXPECT_NE(log.find(CrLf("\n" + line)), std::string::npos) << line;
    }
    std::string end = CrLf(r.logEnd);
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
  }
}

// --player Recorder finds the recorder's chat in the Quake recordings of
// DarkPlaces, and their summaries list the players.
TEST(DarkPlacesCorpus, ThePlayerTableNamesTheSpeakers) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  OutputSettings player;
  player.format = MakeTextFormat;
  player.players = {"Recorder"};
  OutputSettings summary;
  summary.format = MakeSummaryFormat;
  unsigned recordings = 0;
  for (const DarkPlacesRecording& r : Recordings()) {
    const std::string said = "\x01Recorder: hello from darkplaces ";
    bool recorderSpeaks = false;
    for (const std::string& line : r.lines)
      recorderSpeaks |= line.rfind(said, 0) == 0;
    if (!recorderSpeaks) continue;
    ++recordings;
    SCOPED_TRACE(r.file);
    std::string file = ReadFileBytes(CorpusDir() + "/" + r.file);
    Bytes demo(file.begin(), file.end());
    std::string log = ReadBytes(demo, player).log;
    EXPECT_NE(log.find("] Recorder: hello from darkplaces "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Buddy: hi from buddy"), std::string::npos) << log;
    std::string scores = ReadBytes(demo, summary).log;
    EXPECT_NE(scores.find("players:\n  Recorder: "), std::string::npos)
        << scores;
  }
  EXPECT_EQ(recordings, 7u);  // the duels and the single player games
}

// The program itself: no stop line, the same log in chunks on several cores.
TEST(DarkPlacesCorpus, RunsInChunksAsInOneWalk) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  ScratchDir dir;
  for (const DarkPlacesRecording& r : Recordings()) {
    SCOPED_TRACE(r.file);
    std::string path = CorpusDir() + "/" + r.file;
    RunResult one = RunScrivel({path, "one.log"}, dir.path);
    EXPECT_EQ(one.out, path + ": " + r.console);
    EXPECT_EQ(one.status, 0);
    ScopedEnv chunks("SCRIVEL_CHUNK_BYTES", "65536");
    RunResult chunked =
        RunScrivel({"-j", "3", "-o", "chunked.log", path}, dir.path);
    EXPECT_EQ(chunked.out, one.out);
    EXPECT_EQ(ReadFileBytes(dir.Path("chunked.log")),
              ReadFileBytes(dir.Path("one.log")));
  }
}

}  // namespace
}  // namespace scrivel::test
