// Writes the seed inputs of the fuzz targets:
//   make_fuzz_seeds <out-dir> [corpus-dir]
// <out-dir>/dem, /qwd, /dm2 and /mvd get small demos built byte by byte
// (every message of each kind at least once, under the protocol versions and
// extensions whose layouts differ), and, from the real recordings in
// corpus-dir/dem, /qwd, /dm2 and /mvd, windows of whole blocks: the first
// blocks of each file, and the first blocks followed by blocks from its middle
// (so that the version is set as it is in the file). Windows stay below
// kWindowBytes, well inside the fuzzers' -max_len.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "darkplaces_protocol.h"
#include "demo_builder.h"
#include "demo_framing.h"
#include "fte_protocol.h"
#include "quake2_protocol.h"
#include "quake_protocol.h"

namespace scrivel::test {
namespace {

namespace fs = std::filesystem;

// The limit counts the bytes ahead of the first block too. A window may fill 32768 bytes exactly;
// a block that would take it to 32769 is left out.
constexpr std::uint64_t kWindowBytes = 32 * 1024;
// How many blocks a "-middle" seed takes from the start of the file before it jumps ahead. A file
// needs more than twice as many, so at least 9, to get such a seed.
constexpr std::size_t kHeadBlocks = 4;

// Binary mode keeps newline bytes as they are on every platform, and a seed of the same name from
// an earlier run is replaced. The folder must exist already, because the stream does not create
// it; main sees to that first.
void WriteSeed(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteSeed(const fs::path& path, const Bytes& bytes) {
  WriteSeed(path, std::string(bytes.begin(), bytes.end()));
}

// ---- Quake ----------------------------------------------------------------

// A 999 server info carries the protocol flags after the version.
Bytes QuakeServerInfo(std::int32_t version, std::uint32_t flags = 0) {
  ByteWriter info = Msg().U8(quake::svc_serverinfo).I32(version);
  // The word is written for 999 even when the flags are 0, because a reader of that version
  // expects it there. For the other versions `flags` has no effect.
  if (version == quake::PROTOCOL_RMQ) info.U32(flags);
  // The two lists of names each end with an empty string: first two models, then one sound.
  // Dropping either empty string would make the reader run on into what follows.
  return info.U8(8)
      .U8(1)
      .Str("The Slipgate Complex")
      .Str("maps/e1m1.bsp")
      .Str("progs/player.mdl")
      .Str("")
      .Str("weapons/r_exp3.wav")
      .Str("");
}

// Every message of protocol 15, as protocol `version` (with `flags`, in
// 999) lays it out: coordinates of `coord` bytes and angles of `angle`
// bytes (15 and 666: 2 and 1). Where SU_EXTEND1 announces a third flags
// byte (666, 999), client data's "every field" leaves it clear.
std::vector<Bytes> QuakeMessages(
    std::int32_t version = quake::PROTOCOL_NETQUAKE, std::uint32_t flags = 0,
    std::size_t coord = 2, std::size_t angle = 1) {
  // Decides whether client data below clears SU_EXTEND1. Left set under 666 or 999, that bit would
  // turn the first field byte into flags and shift all that follows; FitzQuakeMessages covers that
  // form with the right bytes behind it.
  bool extendedFlags = version != quake::PROTOCOL_NETQUAKE;
  using namespace quake;
  // Four single bytes, then three pairs of a coordinate and an angle. With widths 2 and 1 that is
  // 4 + 3 * 3 = 13 bytes; with 4 and 2 it is 22.
  std::size_t statics = 4 + 3 * (coord + angle);
  // A message's place in this list becomes the number in its seed's name, so an insertion renames
  // the seeds after it. The server info and svc_version in the list repeat the caller's version,
  // which keeps the layout unchanged for the messages behind them in the joined block. The last
  // update has 0x7F as its second flags byte: the top bit, U_EXTEND1, stays clear, so no third
  // flags byte is due.
  return {
      Msg().U8(svc_bad),
      Msg().U8(svc_nop),
      Msg().U8(svc_disconnect),
      Msg().U8(svc_updatestat).U8(1).I32(100),
      Msg().U8(svc_version).I32(version),
      Msg().U8(svc_setview).U16(1),
      Msg()
          .U8(svc_sound)
          .U8(SND_VOLUME | SND_ATTENUATION)
          .U8(255)
          .U8(64)
          .U16(0x0021)
          .U8(3)
          .Fill(3 * coord),
      Msg().U8(svc_sound).U8(0).U16(0x0021).U8(3).Fill(3 * coord),
      Msg().U8(svc_time).U32(0x3F800000),
      Msg().U8(svc_print).Str("Player picked up the rocket launcher\n"),
      Msg().U8(svc_stufftext).Str("bf\n"),
      Msg().U8(svc_setangle).Fill(3 * angle),
      QuakeServerInfo(version, flags),
      Msg().U8(svc_lightstyle).U8(0).Str("m"),
      Msg().U8(svc_updatename).U8(0).Str("player"),
      Msg().U8(svc_updatefrags).U8(0).U16(3),
      // Every view, items and status field present.
      Msg()
          .U8(svc_clientdata)
          .U16(extendedFlags ? 0xFFFF & ~SU_EXTEND1 : 0xFFFF)
          .Fill(8)
          .U32(1)
          .Fill(3)
          .U16(100)
          .Fill(6),
      Msg()
          .U8(svc_clientdata)
          .U16(SU_ITEMS | SU_ONGROUND | SU_INWATER)
          .U32(1)
          .U16(100)
          .Fill(6),
      Msg().U8(svc_stopsound).U16(0x0011),
      Msg().U8(svc_updatecolors).U8(1).U8(0x4F),
      Msg().U8(svc_particle).Fill(3 * coord + 5),
      Msg().U8(svc_damage).Fill(2 + 3 * coord),
      Msg().U8(svc_spawnstatic).Fill(statics),
      Msg().U8(svc_spawnbaseline).U16(1).Fill(statics),
      Msg().U8(svc_temp_entity).U8(TE_GUNSHOT).Fill(3 * coord),
      Msg().U8(svc_temp_entity).U8(TE_LIGHTNING1).U16(1).Fill(6 * coord),
      Msg().U8(svc_temp_entity).U8(TE_EXPLOSION2).Fill(3 * coord + 2),
      Msg().U8(svc_temp_entity).U8(TE_BEAM + 1),
      Msg().U8(svc_setpause).U8(1),
      Msg().U8(svc_signonnum).U8(2),
      Msg().U8(svc_centerprint).Str("Centre text"),
      Msg().U8(svc_killedmonster),
      Msg().U8(svc_foundsecret),
      Msg().U8(svc_spawnstaticsound).Fill(3 * coord + 3),
      Msg().U8(svc_intermission),
      Msg().U8(svc_finale).Str("The end"),
      Msg().U8(svc_cdtrack).U8(2).U8(2),
      Msg().U8(svc_sellscreen),
      Msg().U8(svc_cutscene).Str("cut"),
      // Entity updates: the shortest, and one with every field.
      Msg().U8(U_SIGNAL).U8(1),
      Msg().U8(0xFF).U8(0x7F).U16(1).Fill(5 + 3 * (coord + angle)),
  };
}

// The messages and fields that 666 and 999 add.
std::vector<Bytes> FitzQuakeMessages(std::size_t coord, std::size_t angle) {
  using namespace quake;
  // The same count as in QuakeMessages. The newer baseline adds one byte for each of its four
  // bits, hence `statics + 4` below, and the static with a large model alone adds one.
  std::size_t statics = 4 + 3 * (coord + angle);
  // Flags above the low byte are shifted down by 8 or 16 to the byte in which they travel, and
  // each further byte needs its announcing bit in an earlier one. In the short client data, 12
  // bytes are what the message carries with no optional field, and SU_WEAPON2 adds the one after
  // them. The values 300 and 600 do not fit a byte, so they need the large forms.
  return {
      // An update with all four flags bytes and every field.
      Msg().U8(0xFF).U8(0xFF).U8(0xFF).U8(0xFF).U16(1).Fill(
          5 + 3 * (coord + angle) + 5),
      Msg()
          .U8(U_SIGNAL | U_MOREBITS)
          .U8(U_EXTEND1 >> 8)
          .U8(U_LERPFINISH >> 16)
          .U8(1)
          .U8(10),
      // Client data with both further flags bytes and every high byte.
      Msg()
          .U8(svc_clientdata)
          .U16(0xFFFF)
          .U8(0xFF)
          .U8(0xFF)
          .Fill(8 + 12 + 3 + 9),
      Msg()
          .U8(svc_clientdata)
          .U16(SU_EXTEND1 | SU_ITEMS)
          .U8(SU_WEAPON2 >> 16)
          .Fill(12 + 1),
      Msg()
          .U8(svc_sound)
          .U8(SND_LARGEENTITY | SND_LARGESOUND)
          .U16(600)
          .U8(1)
          .U16(300)
          .Fill(3 * coord),
      Msg().U8(svc_skybox).Str("sky1"),
      Msg().U8(svc_bf),
      Msg().U8(svc_fog).U8(20).U8(128).U8(128).U8(128).U16(100),
      Msg().U8(svc_spawnbaseline2).U16(1).U8(0).Fill(statics),
      Msg()
          .U8(svc_spawnbaseline2)
          .U16(1)
          .U8(B_LARGEMODEL | B_LARGEFRAME | B_ALPHA | B_SCALE)
          .Fill(statics + 4),
      Msg().U8(svc_spawnstatic2).U8(B_LARGEMODEL).Fill(statics + 1),
      Msg().U8(svc_spawnstaticsound2).Fill(3 * coord).U16(300).U8(255).U8(64),
      Msg().U8(svc_achievement).Str("ACH_BEAT_E1"),
      Msg().U8(svc_localsound).U8(0).U8(5),
      Msg().U8(svc_localsound).U8(SND_LARGESOUND).U16(300),
  };
}

// Writes NAME-all, with every message in one block, and then NAME-0, NAME-1 and so on, one message
// each. Each demo begins with `start` in a block of its own, which sets the protocol before the
// messages are read. `messages` must be laid out for the protocol that `start` announces; nothing
// here checks it.
void WriteQuakeSeedSet(const fs::path& out, const std::string& name,
                       const Bytes& start, std::vector<Bytes> messages) {
  ByteWriter all;
  for (const Bytes& message : messages) all.Append(message);
  WriteSeed(out / (name + "-all"),
            QuakeDemo({QuakeBlock(start), QuakeBlock(all)}));
  // Each message gets a demo to itself, so one that ends the reading of the joined block cannot
  // keep the later ones from being read. The print behind it begins where the message ends: a
  // reader that takes the wrong length for the message loses the "after" too.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Bytes block = Msg().Append(messages[i]).U8(quake::svc_print).Str("after\n");
    WriteSeed(out / (name + "-" + std::to_string(i)),
              QuakeDemo({QuakeBlock(start), QuakeBlock(block)}));
  }
}

// A 999 server info as vkQuake and QuakeSpasm-Spiked send it: FTE's pairs
// ahead of the version, the game folder behind the flags (PREDINFO).
Bytes FteServerInfo(std::uint32_t fte, std::uint32_t fte2) {
  // The pairs come straight after the message byte, where a plain server info has its version. A
  // reader tells them apart by the four letters, so they must stay ahead of PROTOCOL_RMQ.
  ByteWriter info = Msg().U8(quake::svc_serverinfo);
  if (fte != 0) info.Raw("FTEX").U32(fte);
  // Unlike FTEX, the FTE2 pair is written whatever its value. The last word is the 999 flags
  // field, and it has to agree with the widths that FteMessages uses: 4 bytes for a coordinate, 2
  // for an angle.
  info.Raw("FTE2").U32(fte2).I32(quake::PROTOCOL_RMQ).U32(0x12);
  // The folder's name is there only when the bit is set in the pair just written. Written without
  // the bit, its letters would be read as the fields that follow.
  if (fte2 & fte::PEXT2_PREDINFO) info.Str("id1");
  return info.U8(8)
      .U8(1)
      .Str("the Necropolis")
      .Str("maps/e1m3.bsp")
      .Str("")
      .Str("misc/null.wav")
      .Str("");
}

// FTE's messages under float coordinates and short angles: entity updates
// with each bit group, baselines, statics, stats, sounds with FTE's fields.
std::vector<Bytes> FteMessages() {
  using namespace fte;
  // Each UF_EXTEND bit announces one more flags byte, and the flags in that byte are shifted down
  // by 8, 16 or 24. The fields then follow in a fixed order: in the first update `12 + 2` is a
  // three-float origin and one short angle, `4 + 2` the velocity and view angle that its
  // prediction byte announces. A word 0 closes each list of entries. In the baseline UF_16BIT
  // widens the frame and the model to words, which model 300 needs.
  return {
      Msg()
          .U8(svcfte_updateentities)
          .U16(7)
          .U32(0x40200000)
          .U16(1)
          .U8(UF_EXTEND1 | UF_ORIGINXY | UF_ORIGINZ | UF_ANGLESY | UF_PREDINFO)
          .U8((UF_MODEL | UF_COLORMAP) >> 8)
          .Fill(12 + 2)
          .U8(UFP_VELOCITYXY | UFP_VIEWANGLE)
          .Fill(4 + 2)
          .U8(3)
          .U8(0)
          .U16(kEntryRemove | 4)
          .U16(kEntryHighByte | 5)
          .U8(1)
          .U8(UF_EXTEND1 | UF_FRAME)
          .U8(UF_EXTEND2 >> 8)
          .U8(UF_EXTEND3 >> 16 | (UF_DRAWFLAGS | UF_TRAILEFFECT) >> 16)
          .U8((UF_GLOW | UF_EFFECTS2) >> 24)
          .U8(2)
          .U16(0)
          .U8(7)
          .U8(9)
          .U16(kTrailEmitter | 1)
          .U16(2)
          .Fill(5)
          .U16(0),
      Msg()
          .U8(svcfte_spawnbaseline2)
          .U16(9)
          .U8(UF_EXTEND1 | UF_FRAME | UF_ORIGINXY)
          .U8((UF_RESET | UF_16BIT | UF_MODEL | UF_SOLID) >> 8)
          .U16(1)
          .Fill(8)
          .U16(300)
          .U16(0x1234),
      Msg().U8(svcfte_spawnstatic2).U8(UF_ORIGINZ | UF_ANGLESXZ).Fill(4 + 4),
      Msg().U8(svcdp_updatestatbyte).U8(6).U8(100),
      Msg().U8(svcfte_updatestatfloat).U8(40).U32(0x3F800000),
      Msg().U8(svcfte_updatestatstring).U8(50).Str("text"),
      Msg().U8(quake::svc_time).U32(0x40000000).U16(8),
      Msg()
          .U8(quake::svc_sound)
          .U8(SND_FTE_PITCHADJ | SND_FTE_MOREFLAGS | quake::SND_VOLUME)
          .U8(0x01)
          .U8(255)
          .U8(90)
          .Fill(6)
          .U16(0x0011)
          .U8(3)
          .Fill(12),
      Msg().U8(svcfte_voicechat).U8(0).U8(0).U8(0).U16(2).U8(1).U8(2),
  };
}

void WriteFteQuakeSeeds(const fs::path& out) {
  // The 0 leaves the FTEX pair out, so this set has the FTE2 pair alone while the next one has
  // both. The messages are the same in the two sets, and only the server info differs.
  WriteQuakeSeedSet(
      out, "builtfte-vkquake",
      FteServerInfo(0, fte::PEXT2_REPLACEMENTDELTAS | fte::PEXT2_PREDINFO),
      FteMessages());
  WriteQuakeSeedSet(out, "builtfte-spiked", FteServerInfo(0x40000000, 0x2B),
                    FteMessages());
}

// DarkPlaces: each protocol of the family with its own messages, entity
// frames and client data; the download ahead of the server info; a message
// only the game's code reads; a protocol that is not read.
std::vector<Bytes> DarkPlacesMessages(std::int32_t protocol, std::size_t coord,
                                      std::size_t angle) {
  namespace dp = darkplaces;
  using namespace quake;
  // The entity frame has three layouts over the protocols, chosen below; the rest of the list is
  // shared and varies only by the widths.
  Bytes frame;
  if (protocol == dp::PROTOCOL_DARKPLACES1 ||
      protocol == dp::PROTOCOL_DARKPLACES2 ||
      protocol == dp::PROTOCOL_DARKPLACES3) {
    // Protocols 1 to 3: 20 bytes ahead of the entities, one update of entity 1, the removal of
    // entity 2 (0x8000 plus its number), and kFrameEnd as the closing word.
    frame = Msg()
                .U8(dp::svc_entities)
                .Fill(20)
                .U16(1)
                .U8(0xC7)
                .U8(0x40)
                .U8(0)
                .Fill(3 * 4 + 1)
                .U16(0x8002)
                .U16(dp::kFrameEnd);
  } else if (protocol == dp::PROTOCOL_DARKPLACES4) {
    frame = Msg()
                .U8(dp::svc_entities)
                .Fill(8)
                .U16(1)
                .U16(1)
                .U8(0x07)
                .Fill(3 * 4)
                .U16(dp::kEntityRemoved)
                .U16(3);
  } else {
    // The last branch takes protocols 5, 6 and 7, and the Nehahra one as well. Only 7 has the move
    // sequence, four more bytes ahead of the entities, so its frame starts with 8 bytes and the
    // others with 4.
    bool moveSequence = protocol == dp::PROTOCOL_DARKPLACES7;
    // Here kEntityRemoved closes the frame, where the first layout has kFrameEnd. The 0x8002
    // before it removes entity 2.
    frame = Msg()
                .U8(dp::svc_entities)
                .Fill(moveSequence ? 8 : 4)
                .U16(1)
                .U8(0x8E)
                .U8(0x08)
                .Fill(12 + 3 + 1)
                .U16(0x8002)
                .U16(dp::kEntityRemoved);
  }
  // The message for game code has to stay last: in the joined block whatever stands behind it
  // might not be reached. Its own print goes ahead of it so that there is text before that point.
  // The baseline is 4 + 3 * (coord + angle) bytes: 19 for protocol 1, 13 for 2 to 4 and 22 for 5
  // to 7. The second kind of static has two bytes more.
  return {
      frame,
      Msg().U8(svc_clientdata).U16(SU_ITEMS | SU_VIEWHEIGHT).Fill(24),
      Msg().U8(svc_sound).U8(0x3F).Fill(1 + 1 + 2 + 3 + 2 + 3 * coord),
      Msg().U8(svc_temp_entity).U8(dp::TE_CUSTOMFLASH).Fill(3 * coord + 5),
      Msg().U8(svc_spawnbaseline).U16(1).Fill(4 + 3 * (coord + angle)),
      Msg().U8(dp::svc_spawnstatic2).Fill(6 + 3 * (coord + angle)),
      Msg().U8(dp::svc_pointparticles).Fill(2 + 6 * coord + 2),
      Msg().U8(dp::svc_showlmp).Str("a").Str("b").Fill(4),
      Msg().U8(dp::svc_updatestatubyte).U8(1).U8(2),
      Msg().U8(0xFF).U8(0xFF).U8(0xFF).U8(0x1F).Fill(32),
      Msg()
          .U8(svc_print)
          .Str("text before game code\n")
          .U8(dp::svc_csqcentities),
  };
}

void WriteDarkPlacesSeeds(const fs::path& out) {
  namespace dp = darkplaces;
  // One protocol with the bytes that a coordinate and an angle take under it. The widths are not
  // derived from the protocol anywhere here, so a new row must state them correctly or its
  // messages come out with the wrong length.
  struct Variant {
    const char* name;
    std::int32_t protocol;
    std::size_t coord;
    std::size_t angle;
  };
  const Variant variants[] = {
      {"builtdp1", dp::PROTOCOL_DARKPLACES1, 4, 1},
      {"builtdp2", dp::PROTOCOL_DARKPLACES2, 2, 1},
      {"builtdp3", dp::PROTOCOL_DARKPLACES3, 2, 1},
      {"builtdp4", dp::PROTOCOL_DARKPLACES4, 2, 1},
      {"builtdp5", dp::PROTOCOL_DARKPLACES5, 4, 2},
      {"builtdp6", dp::PROTOCOL_DARKPLACES6, 4, 2},
      {"builtdp7", dp::PROTOCOL_DARKPLACES7, 4, 2},
      {"builtnehahra", dp::PROTOCOL_NEHAHRAMOVIE, 2, 1},
  };
  for (const Variant& v : variants) {
    WriteQuakeSeedSet(out, v.name, QuakeServerInfo(v.protocol),
                      DarkPlacesMessages(v.protocol, v.coord, v.angle));
  }
  // The stuffed command announces 4 bytes, the next block delivers them (offset 0, count 4, then
  // the bytes), and the server info comes last. The download message therefore has to be read
  // before the demo has named a protocol.
  WriteSeed(
      out / "builtdp-download",
      QuakeDemo(
          {QuakeBlock(Msg()
                          .U8(quake::svc_stufftext)
                          .Str("\ncl_downloadbegin 4 csprogs.dat\n")),
           QuakeBlock(Msg().U8(dp::svc_downloaddata).U32(0).U16(4).Fill(4)),
           QuakeBlock(QuakeServerInfo(dp::PROTOCOL_DARKPLACES7))}));
  // The print sits in a block of its own behind the server info, so its text appears only if a
  // reader carries on past protocol 3505.
  WriteSeed(out / "builtdp-not-read",
            QuakeDemo({QuakeBlock(QuakeServerInfo(3505)),
                       QuakeBlock(Msg().U8(quake::svc_print).Str("never"))}));
}

void WriteQuakeSeeds(const fs::path& out) {
  using namespace quake;
  // QuakeMessages() takes its defaults here: protocol 15, no flags, 2-byte coordinates and 1-byte
  // angles.
  WriteQuakeSeedSet(out, "built", QuakeServerInfo(PROTOCOL_NETQUAKE),
                    QuakeMessages());
  // 666 and 999 under each width: protocol 15's messages and their own.
  struct Variant {
    const char* name;
    std::int32_t version;
    std::uint32_t flags;
    std::size_t coord;
    std::size_t angle;
  };
  // The widths must follow from the flags: INT32COORD and FLOATCOORD mean 4 bytes, 24BITCOORD 3,
  // SHORTANGLE 2 and FLOATANGLE 4; without flags they are 2 and 1. In the 24-bit row a static thus
  // has 4 + 3 * (3 + 4) = 25 bytes.
  const Variant variants[] = {
      {"built666", PROTOCOL_FITZQUAKE, 0, 2, 1},
      {"built999", PROTOCOL_RMQ, 0, 2, 1},
      {"built999-int32-short", PROTOCOL_RMQ, PRFL_INT32COORD | PRFL_SHORTANGLE,
       4, 2},
      {"built999-24bit-float", PROTOCOL_RMQ, PRFL_24BITCOORD | PRFL_FLOATANGLE,
       3, 4},
      {"built999-float", PROTOCOL_RMQ, PRFL_FLOATCOORD, 4, 1},
  };
  for (const Variant& v : variants) {
    std::vector<Bytes> messages =
        QuakeMessages(v.version, v.flags, v.coord, v.angle);
    // The added messages go behind the common ones, so both lists share one numbering and the
    // common ones keep the numbers they have in the "built" set.
    for (Bytes& message : FitzQuakeMessages(v.coord, v.angle))
      messages.push_back(std::move(message));
    WriteQuakeSeedSet(out, v.name, QuakeServerInfo(v.version, v.flags),
                      messages);
  }
  WriteFteQuakeSeeds(out);
  Bytes fog = Msg().U8(svc_fog).U8(20).U8(128).U8(128).U8(128).U16(100);
  // Fog belongs to 666 and not to 15, so the last block can be read only if the second server info
  // has replaced the first one's protocol.
  WriteSeed(
      out / "built-level-change",
      QuakeDemo({QuakeBlock(QuakeServerInfo(PROTOCOL_NETQUAKE)),
                 QuakeBlock(Msg().U8(svc_print).Str("one\n")),
                 QuakeBlock(QuakeServerInfo(PROTOCOL_FITZQUAKE)),
                 QuakeBlock(Msg().Append(fog).U8(svc_print).Str("two"))}));
  // The second fog stops the file: svc_version 15 took FitzQuake's
  // messages away again.
  WriteSeed(out / "built-version-message",
            QuakeDemo({QuakeBlock(QuakeServerInfo(PROTOCOL_NETQUAKE)),
                       QuakeBlock(Msg()
                                      .U8(svc_version)
                                      .I32(PROTOCOL_FITZQUAKE)
                                      .Append(fog)
                                      .U8(svc_version)
                                      .I32(PROTOCOL_NETQUAKE)
                                      .Append(fog))}));
  // The print has a block of its own ahead of the unknown message 21, so there is complete output
  // before the reader meets it.
  WriteSeed(out / "built-unknown",
            QuakeDemo({QuakeBlock(Msg().U8(svc_print).Str("before")),
                       QuakeBlock(Msg().U8(21))}));
  WriteDarkPlacesSeeds(out);
  // The first block states a length of 2, but the print needs its message byte and the whole text
  // "runs on". The string therefore crosses the stated end, with an empty block behind it.
  WriteSeed(
      out / "built-past-block",
      QuakeDemo({QuakeBlockWithLength(2, Msg().U8(svc_print).Str("runs on")),
                 QuakeBlock({})}));
}

// ---- QuakeWorld -----------------------------------------------------------

Bytes QwServerData(std::int32_t version) {
  ByteWriter message;
  message.U8(11).I32(version).U32(1).Str("qw").U8(0).Str("The Abandoned Base");
  // From version 25 on, 40 more bytes follow the level's name; version 24 ends with the name.
  if (version >= 25) message.Fill(40);
  return message;
}

Bytes QwStringList(std::int32_t version) {
  // From version 26 on, a byte stands ahead of the names and another behind the empty string that
  // ends them. Read by the older layout, the leading 0 would pass for an empty name and end the
  // list at once.
  if (version >= 26)
    return Msg()
        .U8(0)
        .Str("maps/dm2.bsp")
        .Str("progs/player.mdl")
        .Str("")
        .U8(0);
  return Msg().Str("maps/dm2.bsp").Str("progs/player.mdl").Str("");
}

// A player-info message with every field, its command in the layout the
// version asks for.
Bytes QwPlayerInfo(std::int32_t version) {
  // The flags word sets nine bits, and the fields they announce follow in this order; the 7 bytes
  // between the flags and the first such field are sent whatever the flags say.
  ByteWriter message;
  message.U8(42).U8(0).U16(0x01FF).Fill(6).U8(0);
  message.U8(1);     // PF_MSEC
  message.U8(0xFF);  // every command bit
  // The three moves are words from version 27 on and bytes before it, and the newer command has
  // one closing byte less to make up: 6 + 3 * 2 + 3 = 15 bytes against 6 + 6 = 12.
  if (version >= 27)
    message.Fill(6).U16(0).U16(0).U16(0).U8(0).U8(0).U8(0);
  else
    message.Fill(6).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0);
  message.Fill(6);  // velocity
  message.Fill(4);  // model, skin, effects, weapon frame
  return message;
}

// A model and an angle byte; a removal; then every flag with its 14 bytes;
// then the word 0 that ends the list.
Bytes QwEntityDeltas() {
  // The low nine bits of a word are the entity's number and the bits above them flags. 0x8005 is
  // entity 5 with a further flags byte, here 0x05, and 0x4003 removes entity 3.
  return Msg()
      .U16(0x8005)
      .U8(0x05)
      .U8(1)
      .U8(0)
      .U16(0x4003)
      .U16(0xFE07)
      .U8(0x3F)
      .Fill(14)
      .U16(0);
}

std::vector<Bytes> QwMessages(std::int32_t version) {
  // Only the server data, the player info and the two name lists depend on the version. The two
  // sounds show how flags share a word with the channel: 0xC021 sets the two top bits and so has
  // volume and attenuation bytes, while 0x0021 has neither.
  return {
      Msg().U8(1),
      Msg().U8(2),
      Msg().U8(3).U8(1).U8(100),
      Msg().U8(6).U16(0xC021).U8(255).U8(64).U8(3).Fill(6),
      Msg().U8(6).U16(0x0021).U8(3).Fill(6),
      Msg().U8(8).U8(2).Str("Player was ax-murdered\n"),
      Msg().U8(9).Str("cmd spawn\n"),
      Msg().U8(10).Fill(3),
      QwServerData(version),
      Msg().U8(12).U8(0).Str("m"),
      Msg().U8(14).U8(0).U16(5),
      Msg().U8(16).U16(0x21),
      Msg().U8(19).Fill(8),
      Msg().U8(20).Fill(13),
      Msg().U8(22).U16(1).Fill(13),
      Msg().U8(23).U8(2).Fill(7),
      Msg().U8(23).U8(5).Fill(14),
      Msg().U8(23).U8(13).Fill(6),
      Msg().U8(26).Str("Centre text"),
      Msg().U8(27),
      Msg().U8(28),
      Msg().U8(29).Fill(9),
      Msg().U8(30).Fill(9),
      Msg().U8(31).Str("The end"),
      Msg().U8(32).U8(2),
      Msg().U8(33),
      Msg().U8(34),
      Msg().U8(35),
      Msg().U8(36).U8(0).U16(50),
      Msg().U8(37).U8(0).U32(0),
      Msg().U8(38).U8(0).I32(-1),
      Msg().U8(39).U16(1),
      Msg().U8(40).U8(0).I32(7).Str("\\name\\player"),
      Msg().U8(41).U16(5).U8(50).Fill(5),
      Msg().U8(41).U16(0xFFFF).U8(0),
      QwPlayerInfo(version),
      Msg().U8(42).U8(1).U16(0).Fill(6).U8(0),
      Msg().U8(43).U8(2).Fill(12),
      Msg().U8(44).U8(1),
      Msg().U8(45).Append(QwStringList(version)),
      Msg().U8(46).Append(QwStringList(version)),
      Msg().U8(47).Append(QwEntityDeltas()),
      Msg().U8(48).U8(1).Append(QwEntityDeltas()),
      Msg().U8(49).U32(0x43A00000),
      Msg().U8(50).U32(0x3F800000),
      Msg().U8(51).U8(0).Str("team").Str("red"),
      Msg().U8(52).Str("hostname").Str("server"),
      Msg().U8(53).U8(0).U8(5),
  };
}

void WriteQuakeWorldSeeds(const fs::path& out) {
  // The versions lie on both sides of each change in the helpers above: server data at 25, name
  // lists at 26, player commands at 27.
  for (std::int32_t version : {24, 25, 26, 27, 28}) {
    std::string name = "built-v" + std::to_string(version);
    std::vector<Bytes> messages = QwMessages(version);
    ByteWriter all;
    for (const Bytes& message : messages) all.Append(message);
    Bytes start = QwReadBlock(QwServerData(version));
    WriteSeed(out / (name + "-all"), QwDemo({QwSetBlock(), start, QwCmdBlock(),
                                             QwReadBlock(all), QwSetBlock()}));
    // The older versions get only their joined demo. The single-message demos are written for 28
    // alone.
    if (version != 28) continue;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      Bytes block = Msg().Append(messages[i]).U8(8).U8(2).Str("after\n");
      WriteSeed(out / (name + "-" + std::to_string(i)),
                QwDemo({start, QwReadBlock(block)}));
    }
  }
  Bytes print = Msg().U8(8).U8(2).Str("text\n");
  // The first block has 0xFFFFFFFF in place of an ordinary sequence number, the second the
  // default. Both hold the same print, so only the number tells them apart.
  WriteSeed(out / "built-skipped-sequence",
            QwDemo({QwReadBlock(print, 0xFFFFFFFF), QwReadBlock(print)}));
  // A block's time and then type 3, which is none of the command, read and set blocks used above.
  WriteSeed(out / "built-unknown-block",
            QwDemo({QwCmdBlock(), Msg().U32(0).U8(3)}));
  // A complete print comes first in the same block, so there is text ahead of the message 0. The
  // next seed does the same with a temp entity of type 14.
  WriteSeed(out / "built-unknown-message",
            QwDemo({QwReadBlock(Msg().Append(print).U8(0))}));
  WriteSeed(out / "built-bad-temp-entity",
            QwDemo({QwReadBlock(Msg().Append(print).U8(23).U8(14))}));
}

// Extension pairs and the messages whose layout they change, in .qwd and
// .mvd seeds alike.
Bytes ExtendedServerData(bool multiView, std::uint32_t fte, std::uint32_t fte2,
                         std::uint32_t mvd1) {
  ByteWriter message;
  message.U8(11);
  // A pair is written only when its value is not 0, and the pairs stand ahead of the version. With
  // three zeros the result has the plain layout.
  if (fte != 0) message.Raw("FTEX").U32(fte);
  if (fte2 != 0) message.Raw("FTE2").U32(fte2);
  if (mvd1 != 0) message.Raw("MVD1").U32(mvd1);
  message.I32(28).U32(1).Str("qw");
  // The two kinds of demo differ in this one field: four bytes for a multi-view demo, a single
  // byte otherwise. The wrong choice would shift the level's name by three bytes.
  if (multiView)
    message.U32(0x41A00000);  // the server's time
  else
    message.U8(0);
  message.Str("The Bad Place").Fill(40);
  return message;
}

std::vector<Bytes> ExtendedMessages(bool multiView) {
  // The layouts hold only under the pairs that the callers put in their server data, so the two
  // must be changed together. `multiView` picks another layout for player message 42, and another
  // message altogether for the entry after it.
  return {
      Msg().U8(21).U16(0x8001).U8(0x84).U8(0x0A).U8(1).U8(0x80),
      Msg().U8(66).U16(0x8002).U8(0x80).U8(0x80).U8(0x04).U8(1).U8(2).U8(3),
      Msg().U8(47).U16(0x8203).U8(0x81).U8(0x08).U16(300).U32(0).U8(0).U16(0),
      Msg().U8(48).U8(0).U16(0xC203).U8(0x80).U8(0x20).U16(0),
      Msg().U8(60).U16(256).Str("progs/a.mdl").Str("").U8(0),
      Msg().U8(84).U8(0).U8(0).U8(0).U16(2).U8(1).U8(2),
      Msg().U8(41).I32(-1).I32(0).Str("maps/x.bsp"),
      multiView ? Msg().U8(42).U8(1).U16(0x0FFF).U8(0).Fill(22)
                : Msg().U8(42).U8(1).U16(0x8001).U8(0x02).Fill(13 + 1 + 1),
      multiView ? Msg().U8(54).U8(1).Fill(7) : Msg().U8(83).Fill(34),
      Msg().U8(10).U8(0).Fill(3),
  };
}

void WriteExtendedQuakeWorldSeeds(const fs::path& out) {
  Bytes start = QwReadBlock(ExtendedServerData(false, 0x20487008, 0x2, 0x3));
  ByteWriter all;
  for (const Bytes& message : ExtendedMessages(false)) all.Append(message);
  // All the messages share one block behind the server data, so a wrong length for one upsets the
  // reading of those behind it.
  WriteSeed(out / "built-extensions", QwDemo({start, QwReadBlock(all)}));
  // FTE's replacement deltas in a ".qwd": the entity message has no ack.
  Bytes deltas = QwReadBlock(ExtendedServerData(
      false, 0x8000, fte::PEXT2_REPLACEMENTDELTAS | fte::PEXT2_PREDINFO, 0));
  // The time follows the message byte directly, where FteMessages has a word first. The 8 bytes
  // for UF_ORIGINXY are two 4-byte coordinates. Entity 2 is then removed, a word 0 ends the list,
  // and the print shows whether the reader stopped at the right byte.
  WriteSeed(out / "built-replacement-deltas",
            QwDemo({deltas, QwReadBlock(Msg()
                                            .U8(fte::svcfte_updateentities)
                                            .U32(0x40000000)
                                            .U16(1)
                                            .U8(fte::UF_ORIGINXY)
                                            .Fill(8)
                                            .U16(fte::kEntryRemove | 2)
                                            .U16(0)
                                            .U8(8)
                                            .U8(2)
                                            .Str("after\n"))}));
  Bytes floats = QwReadBlock(ExtendedServerData(false, 0x8000, 0, 0));
  // Message 19 has two bytes and three coordinates. With 2-byte coordinates that is 2 + 3 * 2 = 8,
  // as in QwMessages; with 4-byte ones it is 2 + 3 * 4 = 14.
  WriteSeed(out / "built-float-coords",
            QwDemo({floats, QwReadBlock(Msg().U8(19).Fill(14))}));
  // FTE's own messages: set-view, extended sound, stats, bullet temp
  // entities, seats, and a model list past 255.
  Bytes fte = QwReadBlock(ExtendedServerData(false, 0x400014D0, 0x8, 0));
  WriteSeed(
      out / "built-fte-messages",
      QwDemo({fte,
              QwReadBlock(Concat({
                  Msg().U8(5).U16(0x8001).U8(2),
                  Msg().U8(55).U8(0xFF).U8(0x01).Fill(24),
                  Msg().U8(78).U8(40).Str("value"),
                  Msg().U8(79).U8(41).Fill(4),
                  Msg().U8(23).U8(18).U16(3).Fill(12),
                  Msg().U8(23).U8(19).Fill(8),
                  Msg().U8(45).U8(254).Str("a").Str("b").Str("c").Str("").U8(0),
              }))}));
  // Built by hand because ExtendedServerData writes a single byte between the folder and the
  // level's name, and this layout has three: 0, 1 and 128.
  Bytes seats = ByteWriter()
                    .U8(11)
                    .Raw("FTEX")
                    .U32(0x00100000)
                    .I32(28)
                    .U32(1)
                    .Str("qw")
                    .U8(0)
                    .U8(1)
                    .U8(128)
                    .Str("The Bad Place")
                    .Fill(40);
  WriteSeed(out / "built-seats",
            QwDemo({QwReadBlock(seats),
                    QwReadBlock(Concat(
                        {Msg().U8(25).U8(2).U8(0).U8(1),
                         Msg().U8(68).U8(1).U8(8).U8(3).Str("seat\n")}))}));
}

// ---- QuakeWorld multi-view -----------------------------------------------

void WriteMultiViewSeeds(const fs::path& out) {
  Bytes print = Msg().U8(8).U8(3).Str("(a): go\n");
  // Starts the demos that need no extension. `extended` carries all three pairs and starts the
  // ones whose blocks depend on them.
  Bytes plain = MvdAll(ExtendedServerData(true, 0, 0, 0));
  Bytes extended = MvdAll(ExtendedServerData(true, 0x01487008, 0x1, 0x20));
  ByteWriter all;
  for (const Bytes& message : ExtendedMessages(true)) all.Append(message);
  // The command and set blocks are spelled out byte by byte, the others come from the builder. The
  // mask 3 of the multiple block has bits 0 and 1 set, so that print goes to two players at once.
  WriteSeed(out / "built-blocks",
            Concat({plain, Msg().U8(0).U8(kMvdCmd).Fill(36),
                    Msg().U8(0).U8(kMvdSet).Fill(8),
                    MvdBlock(1, kMvdRead, 0, print), MvdMultiple(3, print),
                    MvdBlock(0, kMvdStats, 1, Msg().U8(3).U8(1).U8(100)),
                    MvdAll(Msg().U8(2).Str("EndOfDemo"))}));
  // The same print goes to players 0, 1 and 2 and then to player 1 again, so there are copies for
  // different players and also a repeat for one of them.
  WriteSeed(out / "built-copies",
            Concat({plain, MvdSingle(0, print, 5), MvdSingle(1, print),
                    MvdSingle(2, print), MvdSingle(1, print)}));
  // A mask of 0 names no player. The first such block holds a 32-bit count of 2, a word, and then
  // two bytes that match the count. The second is three bytes in all, too short even for the
  // count, and the third has a count of 0 with a word still behind it.
  WriteSeed(
      out / "built-extensions",
      Concat({extended, MvdAll(all), MvdMultiple(0, Msg().U32(2).U16(7).U16(1)),
              MvdMultiple(0, Msg().U16(0x000A).U8(9)),
              MvdMultiple(0, Msg().U32(0).U16(0xFFFF).U16(3))}));
  WriteSeed(out / "built-unknown-block", Concat({plain, Msg().U8(0).U8(7)}));
  // Read blocks after each kind of target, hidden ones among them.
  WriteSeed(out / "built-read-targets",
            Concat({extended, MvdMultiple(0, {}),
                    MvdBlock(1, kMvdRead, 0, Msg().U32(1).U16(3).U8(0)),
                    Msg().U8(0).U8(kMvdSet).Fill(8),
                    MvdBlock(0, kMvdRead, 0, Msg().U16(0x000A).U8(9)),
                    MvdSingle(2, print), MvdBlock(0, kMvdRead, 0, print),
                    MvdBlock(0, kMvdStats, 1, Msg().U8(3).U8(1).U8(100)),
                    MvdBlock(0, kMvdRead, 0, print)}));
}

// ---- Quake II -------------------------------------------------------------

Bytes Q2ServerData(std::int32_t version) {
  // The layout is the same for all versions written here. Only the download and the frame in
  // Q2Messages look at the number.
  return Msg()
      .U8(q2::svc_serverdata)
      .I32(version)
      .I32(1)
      .U8(0)
      .Str("baseq2")
      .U16(0)
      .Str("The Edge");
}

// An entity header with every bit (four bytes of bits, a 16-bit number),
// and the 38 bytes of fields that those bits announce.
Bytes Q2FullEntity() {
  return Msg().U8(0xFF).U8(0xFF).U8(0xFF).U8(0x0F).U16(1).Fill(38);
}

std::vector<Bytes> Q2Messages(std::int32_t version) {
  // Indexed by temp entity type, each value being the bytes that follow the type; type 3, for
  // instance, has 12. It covers types 0 to 29, so the type 30 in the list below is the first one
  // past it.
  static constexpr std::uint8_t kTempEntityBytes[] = {
      7, 7,  7, 12, 7,  6, 6, 6, 6,  7,  9, 12, 7, 7, 7,
      9, 14, 6, 6,  14, 6, 6, 6, 12, 20, 9, 12, 7, 6, 9};
  // Two entries vary with the version: the download has its three data bytes only from 32 on, and
  // the frame has one more byte in all but 26. In the full player state 32 statistics of two bytes
  // make the 64. The entity list ends with a header whose bits and number are both 0.
  std::vector<Bytes> messages = {
      Msg().U8(q2::svc_bad),
      Msg().U8(q2::svc_muzzleflash).U16(1).U8(2),
      Msg().U8(q2::svc_muzzleflash2).U16(1).U8(2),
      Msg().U8(q2::svc_temp_entity).U8(30),
      Msg().U8(q2::svc_layout).Str("xv 0 yv 0 string \"score\""),
      Msg().U8(q2::svc_inventory).Fill(512),
      Msg().U8(q2::svc_nop),
      Msg().U8(q2::svc_disconnect),
      Msg().U8(q2::svc_reconnect),
      Msg()
          .U8(q2::svc_sound)
          .U8(0x1F)
          .U8(1)
          .U8(255)
          .U8(64)
          .U8(0)
          .U16(0x21)
          .Fill(6),
      Msg().U8(q2::svc_sound).U8(0x00).U8(1),
      Msg().U8(q2::svc_print).U8(q2::PRINT_HIGH).Str("Player was blasted\n"),
      Msg().U8(q2::svc_stufftext).Str("precache\n"),
      Q2ServerData(version),
      Msg().U8(q2::svc_configstring).U16(0).Str("The Edge"),
      Msg().U8(q2::svc_spawnbaseline).Append(Q2FullEntity()),
      Msg().U8(q2::svc_spawnbaseline).U8(0x00).U8(1),
      Msg().U8(q2::svc_centerprint).Str("Centre text"),
      Msg().U8(q2::svc_download).U16(3).U8(10).Fill(version >= 32 ? 3 : 0),
      // Every player-state field and all 32 statistics.
      Msg()
          .U8(q2::svc_playerinfo)
          .U16(0x7FFF)
          .Fill(49)
          .U32(0xFFFFFFFF)
          .Fill(64),
      Msg().U8(q2::svc_playerinfo).U16(0).U32(0),
      Msg()
          .U8(q2::svc_packetentities)
          .Append(Q2FullEntity())
          .U8(0x01)
          .U8(2)
          .Fill(2)
          .U8(0x00)
          .U8(0),
      Msg()
          .U8(q2::svc_frame)
          .I32(10)
          .I32(9)
          .Fill(version == 26 ? 0 : 1)
          .U8(2)
          .Fill(2),
  };
  // `sizeof` is the number of types only because each element is one byte; a wider element type
  // would run the loop past the table. These messages come after the fixed ones, so the numbers of
  // their seeds do too.
  for (unsigned type = 0; type < sizeof kTempEntityBytes; ++type) {
    messages.push_back(
        Msg().U8(q2::svc_temp_entity).U8(type).Fill(kTempEntityBytes[type]));
  }
  return messages;
}

void WriteQuake2Seeds(const fs::path& out) {
  // The three versions cover each combination that Q2Messages tells apart: 26 has neither the
  // extra frame byte nor the download data, 31 has the frame byte, 34 has both.
  for (std::int32_t version : {26, 31, 34}) {
    std::string name = "built-v" + std::to_string(version);
    std::vector<Bytes> messages = Q2Messages(version);
    ByteWriter all;
    for (const Bytes& message : messages) all.Append(message);
    Bytes start = Q2Block(Q2ServerData(version));
    WriteSeed(out / (name + "-all"),
              Q2Demo({start, Q2Block(all), Q2EndMarker()}));
    if (version != 34) continue;
    // As in the Quake sets, each message is followed by a print in the same block, which is read
    // properly only if the message's length was.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      Bytes block = Msg()
                        .Append(messages[i])
                        .U8(q2::svc_print)
                        .U8(q2::PRINT_HIGH)
                        .Str("after\n");
      WriteSeed(out / (name + "-" + std::to_string(i)),
                Q2Demo({start, Q2Block(block)}));
    }
  }
  Bytes print = Msg().U8(q2::svc_print).U8(q2::PRINT_HIGH).Str("text\n");
  // The delta message stands alone in the second block, without any fields, behind a block that
  // reads normally.
  WriteSeed(
      out / "built-assertion",
      Q2Demo({Q2Block(print), Q2Block(Msg().U8(q2::svc_deltapacketentities))}));
  WriteSeed(out / "built-unknown",
            Q2Demo({Q2Block(Msg().Append(print).U8(21))}));
  // A block with a print follows the end marker, so the file has more bytes than the demo.
  WriteSeed(out / "built-end-marker",
            Q2Demo({Q2Block(print), Q2EndMarker(), Q2Block(print)}));
}

// ---- Windows of real recordings ---------------------------------------------

std::string ReadAll(const fs::path& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

// Appends whole blocks from `first` on while the text stays below the window.
void AppendBlocks(std::string& window, const std::string& bytes,
                  const Framing& framing, std::size_t first,
                  std::uint64_t limit) {
  for (std::size_t i = first; i < framing.blocks.size(); ++i) {
    const Block& block = framing.blocks[i];
    // The first block that does not fit ends the copy, even if a smaller one comes later: the
    // window then holds a run of blocks without a gap. What `window` held before the call counts
    // towards the limit.
    if (window.size() + (block.end - block.start) > limit) break;
    window.append(bytes, block.start, block.end - block.start);
  }
}

int WriteCorpusWindows(const fs::path& corpus, const fs::path& out,
                       const char* folder) {
  int written = 0;
  std::error_code error;
  // With the error code, a missing folder gives an empty listing and a count of 0, so a corpus
  // need not have every folder.
  for (auto& entry : fs::directory_iterator(corpus / folder, error)) {
    DemoKind kind;
    if (!entry.is_regular_file() || !KindOfName(entry.path().string(), kind))
      continue;
    std::string bytes = ReadAll(entry.path());
    Framing framing = FramingOf(kind, bytes);
    // The bytes ahead of the first block open both windows, so that a window begins just as its
    // file does.
    std::string lead = bytes.substr(0, framing.firstBlock);
    // The extension is not part of a seed's name, so two recordings that share a stem and an
    // output folder end up as one seed, the later replacing the earlier.
    std::string stem = entry.path().stem().string();

    std::string head = lead;
    AppendBlocks(head, bytes, framing, 0, kWindowBytes);
    WriteSeed(out / (stem + "-head"), head);
    ++written;

    // With 9 blocks the second half starts at 9 / 2 = 4, right behind the head blocks 0 to 3. With
    // 8 or fewer the jump would skip nothing, or would repeat head blocks.
    if (framing.blocks.size() > 2 * kHeadBlocks) {
      std::string middle = lead;
      // The limit is a file offset used as a window size. That works because the window starts
      // with the lead, so while the blocks lie end to end its size equals the offset reached. With
      // a lead of 3 bytes and blocks of 100, block 4 starts at 403: four blocks fill the window to
      // 403 and the fifth would exceed it.
      AppendBlocks(middle, bytes, framing, 0,
                   framing.blocks[kHeadBlocks].start);
      AppendBlocks(middle, bytes, framing, framing.blocks.size() / 2,
                   kWindowBytes);
      WriteSeed(out / (stem + "-middle"), middle);
      ++written;
    }
  }
  return written;
}

}  // namespace
}  // namespace scrivel::test

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace scrivel::test;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <out-dir> [corpus-dir]\n");
    return 2;
  }
  fs::path out = argv[1];
  // The folders must be there before the first seed is written. "q3" gets no built demos and is
  // filled only from a corpus.
  for (const char* folder : {"dem", "qwd", "dm2", "mvd", "q3"})
    fs::create_directories(out / folder);
  WriteQuakeSeeds(out / "dem");
  WriteQuakeWorldSeeds(out / "qwd");
  // Shares its folder with the call before it, so the names of the two groups must stay distinct.
  WriteExtendedQuakeWorldSeeds(out / "qwd");
  WriteMultiViewSeeds(out / "mvd");
  WriteQuake2Seeds(out / "dm2");
  // A second argument that is not a folder is passed over without a message: the built seeds are
  // still written and the program returns 0.
  if (argc == 3 && fs::is_directory(argv[2])) {
    for (const char* folder : {"dem", "qwd", "dm2", "mvd", "q3"}) {
      int windows = WriteCorpusWindows(argv[2], out / folder, folder);
      std::printf("%s: %d windows of real recordings\n", folder, windows);
    }
    // These two corpus folders hold Quake recordings as well, so their windows go to "dem" along
    // with the built ones and need stems that differ from those in the corpus's own "dem".
    for (const char* folder : {"dem-modern", "dem-fte"}) {
      int windows = WriteCorpusWindows(argv[2], out / "dem", folder);
      std::printf("%s: %d windows of real recordings\n", folder, windows);
    }
  }
  return 0;
}
