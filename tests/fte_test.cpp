// FTE's protocol extensions: Quake ".dem" recordings whose server info
// carries FTE's extension pairs (vkQuake's and QuakeSpasm-Spiked's default),
// and the replacement deltas that Quake and QuakeWorld streams share.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "fte_protocol.h"
#include "log_formats.h"
#include "quake_block_check.h"
#include "quake_protocol.h"
#include "quake_reader.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

using namespace fte;
namespace q = quake;

// Skipped field bytes are filled with this value: it is no opcode, so a
// layout that consumes too little stops the file with a console message,
// and one that consumes too much loses the print behind it.
constexpr unsigned kJunk = 0x7F;
// vkQuake's 999 flags: float coordinates, short angles.
constexpr std::uint32_t kFloatCoordShortAngle =
    q::PRFL_FLOATCOORD | q::PRFL_SHORTANGLE;

ByteWriter Junk(std::size_t bytes) { return Msg().Fill(bytes, kJunk); }

ByteWriter Print(const std::string& text) {
  return Msg().U8(q::svc_print).Str(text);
}

// The log text of a level's title as these tests expect it: the separator line, then a \x02 byte
// ahead of the name. Line ends are plain "\n" here, so callers pass the result through CrLf before
// comparing it with a raw log.
std::string Title(const std::string& title) {
  return Separator(1) + "\x02" + title + "\n";
}

struct Pairs {
  std::uint32_t fte = 0;   // FTEX, sent where not 0
  std::uint32_t fte2 = 0;  // FTE2, sent where not 0
};

// A 999 server info with the pairs ahead of the version, and the game
// folder behind the flags under PREDINFO.
ByteWriter ServerInfo(const Pairs& pairs, std::uint32_t flags,
                      const std::string& title,
                      std::int32_t version = q::PROTOCOL_RMQ) {
  // The order of the writes is the wire order. A reader must take the pairs off before it can see
  // the version, and it must remember PREDINFO to know that the extra string stands ahead of the
  // player count.
  ByteWriter info = Msg().U8(q::svc_serverinfo);
  if (pairs.fte != 0) info.Raw("FTEX").U32(pairs.fte);
  if (pairs.fte2 != 0) info.Raw("FTE2").U32(pairs.fte2);
  info.I32(version);
  // Protocols 15 and 666 carry no flag word, so whatever a caller passes as flags is dropped for
  // them.
  if (version == q::PROTOCOL_RMQ) info.U32(flags);
  if (pairs.fte2 & PEXT2_PREDINFO) info.Str("id1");
  // After the title come the model list and the sound list, one name each. The empty string behind
  // each list is its end, not a name.
  return info.U8(1)
      .U8(0)
      .Str(title)
      .Str("maps/e1m1.bsp")
      .Str("")
      .Str("misc/null.wav")
      .Str("");
}

// Writes the float's bit pattern as a 32-bit word. It changes the writer it is given and returns
// the same one, so callers keep a named message and go on appending to it.
ByteWriter& F32(ByteWriter& writer, float value) {
  return writer.U32(std::bit_cast<std::uint32_t>(value));
}

// A delta's bit bytes: each but the last announces the next.
ByteWriter DeltaBits(std::uint32_t bits) {
  // The tests run from the top byte down, because an extend bit set here lies in the byte below
  // and makes that byte necessary too. Bits 0x01000000 gain UF_EXTEND3, which makes bits >> 16
  // non-zero and adds UF_EXTEND2, which in turn adds UF_EXTEND1: four bytes go out, the middle two
  // holding nothing but their extend bits. In the opposite order the lower bytes would not
  // announce the upper ones.
  if (bits >> 24) bits |= UF_EXTEND3;
  if (bits >> 16) bits |= UF_EXTEND2;
  if (bits >> 8) bits |= UF_EXTEND1;
  ByteWriter writer;
  writer.U8(bits & 0xFF);
  if (bits & UF_EXTEND1) writer.U8(bits >> 8 & 0xFF);
  if (bits & UF_EXTEND2) writer.U8(bits >> 16 & 0xFF);
  if (bits & UF_EXTEND3) writer.U8(bits >> 24 & 0xFF);
  return writer;
}

// An entity message with one entity's delta, its time and input ack as
// PREDINFO has them.
ByteWriter EntitiesWith(const Bytes& delta, unsigned entity = 1) {
  ByteWriter message = Msg().U8(svcfte_updateentities).U16(0x1234);
  F32(message, 2.5f);
  // The entity word carries no flag bits, so the entry is an update and a delta follows it. The
  // closing zero word ends the list of entries; without it the reader would take the next
  // message's bytes for another entity number.
  return message.U16(entity).Append(delta).U16(0);
}

// The widths, in bytes, that a level's protocol flags give its coordinates and angles. They are
// written out by hand, so the tests do not depend on the reader's own calculation.
struct Layout {
  const char* name;
  std::uint32_t flags;
  unsigned coord;
  unsigned angle;
  unsigned preciseAngle;  // a predicted entity's angles without PREDINFO
};
// In the two layouts with byte angles, angle and preciseAngle differ (1 against 2), so those are
// the ones that tell a predicted entity's angles from ordinary ones. Several tests below take
// kLayouts[1] by its index and count its 4-byte coordinates and 2-byte angles as plain numbers, so
// that entry must keep its place.
constexpr Layout kLayouts[] = {
    {"999 flags 0", 0, 2, 1, 2},
    {"999 float coords, short angles", kFloatCoordShortAngle, 4, 2, 2},
    {"999 int32 coords, float angles", q::PRFL_INT32COORD | q::PRFL_FLOATANGLE,
     4, 4, 4},
    {"999 24-bit coords, byte angles", q::PRFL_24BITCOORD, 3, 1, 2},
};

// One message with its opcode, ready to be put into a block, and the name shown when its check
// fails.
struct MessageCase {
  std::string name;
  Bytes message;
};

// Each case after a server info with these pairs, then a print in the same
// block: the print is in the log, nothing stops.
void ExpectSteppedOver(const Layout& layout, const Pairs& pairs,
                       const MessageCase& c) {
  SCOPED_TRACE(std::string(layout.name) + ": " + c.name);
  Bytes demo =
      QuakeDemo({QuakeBlock(ServerInfo(pairs, layout.flags, "Map")),
                 QuakeBlock(Msg().Append(c.message).Append(Print("after\n")))});
  DemoRun result = ReadDemo("a.dem", demo);
  EXPECT_EQ(result.run.out, "a.dem: DEM v999\n");
  EXPECT_EQ(result.run.status, 0);
  EXPECT_EQ(result.log, CrLf(Title("Map") + "after\n"));
}

// Replacement deltas with PREDINFO and no FTEX pair: the time and entity messages carry an input
// ack, and the server info names the game folder.
constexpr Pairs kVkQuakePairs{0, PEXT2_REPLACEMENTDELTAS | PEXT2_PREDINFO};
// Voice chat is read under these pairs and is an unknown message under kVkQuakePairs; the tests
// below hold both outcomes.
constexpr Pairs kSpikedPairs{0x40000000, 0x2B};

// The delta bits of fields whose width the bits alone give.
constexpr std::uint32_t kFixedWidthBits =
    UF_FRAME | UF_ORIGINXY | UF_ORIGINZ | UF_ANGLESXZ | UF_ANGLESY |
    UF_EFFECTS | UF_EFFECTS2 | UF_RESET | UF_MODEL | UF_SKIN | UF_COLORMAP |
    UF_SOLID | UF_FLAGS | UF_ALPHA | UF_SCALE | UF_LIGHT | UF_COLORMOD |
    UF_GLOW | UF_FATNESS | UF_MODELINDEX2 | UF_GRAVITYDIR;

// Every delta bit with its fields, for one layout. `angle` is the width of
// the delta's angles for an entity that is not predicted.
std::vector<MessageCase> DeltaCases(const Layout& l, bool predInfo) {
  // Turns one table of field layouts into complete messages. A row gives delta bits and the bytes
  // those bits call for, and the loop at the end wraps every row in the three messages that carry
  // a delta.
  unsigned c = l.coord, a = l.angle;
  // With PREDINFO a predicted entity's angles have the ordinary width. Without it they are sent
  // more finely: two bytes where the layout has byte angles, four where it has float angles.
  unsigned predictedAngle = predInfo ? a : l.preciseAngle;
  struct Field {
    const char* name;
    std::uint32_t bits;
    // The bytes behind the bit bytes, in the order they are read. Runs of junk could trade places
    // unnoticed, but the zeros and counts between them could not: in the row with every field, a
    // prediction byte read too early would be 0x7F and call for fields that are not there.
    Bytes fields;
  };
  // UF_16BIT has no bytes of its own; it widens frame, model, skin and second model index from one
  // byte to two. With 4-byte coordinates and 2-byte angles the fixed-width row is 53 bytes, and
  // its 16-bit twin 57. Two bones are 2 * 7 * 2 = 28 bytes, the base 3 more. Prediction flags 0x7F
  // bring 2 + 2 + 2 + 1 + 4 + 2 + 1 = 14 bytes. Draw flags 0x06 end there, while 0x07 calls for a
  // light byte. The extend bits are masked out of the last row because DeltaBits adds them itself.
  const Field fields[] = {
      {"no bits", 0, {}},
      {"UF_FRAME", UF_FRAME, Junk(1)},
      {"UF_FRAME UF_16BIT", UF_FRAME | UF_16BIT, Junk(2)},
      {"UF_ORIGINXY", UF_ORIGINXY, Junk(2 * c)},
      {"UF_ORIGINZ", UF_ORIGINZ, Junk(c)},
      {"UF_ANGLESXZ", UF_ANGLESXZ, Junk(2 * a)},
      {"UF_ANGLESY", UF_ANGLESY, Junk(a)},
      {"UF_EFFECTS", UF_EFFECTS, Junk(1)},
      {"UF_EFFECTS2", UF_EFFECTS2, Junk(2)},
      {"UF_EFFECTS UF_EFFECTS2", UF_EFFECTS | UF_EFFECTS2, Junk(4)},
      {"UF_PREDINFO, no prediction bits", UF_PREDINFO, Msg().U8(0)},
      {"UF_PREDINFO every prediction field but the last", UF_PREDINFO,
       Msg().U8(0x7F).Append(Junk(2 + 2 + 2 + 1 + 4 + 2 + 1))},
      {"UF_PREDINFO angles", UF_PREDINFO | UF_ANGLESXZ | UF_ANGLESY,
       Msg().Append(Junk(3 * predictedAngle)).U8(0)},
      {"UF_RESET", UF_RESET, {}},
      {"UF_MODEL", UF_MODEL, Junk(1)},
      {"UF_MODEL UF_16BIT", UF_MODEL | UF_16BIT, Junk(2)},
      {"UF_SKIN", UF_SKIN, Junk(1)},
      {"UF_SKIN UF_16BIT", UF_SKIN | UF_16BIT, Junk(2)},
      {"UF_COLORMAP", UF_COLORMAP, Junk(1)},
      {"UF_SOLID", UF_SOLID, Junk(2)},
      {"UF_FLAGS", UF_FLAGS, Junk(1)},
      {"UF_ALPHA", UF_ALPHA, Junk(1)},
      {"UF_SCALE", UF_SCALE, Junk(1)},
      {"UF_BONEDATA, no bones", UF_BONEDATA, Msg().U8(0)},
      {"UF_BONEDATA, two bones and a base", UF_BONEDATA,
       Msg()
           .U8(kBonesPresent | kBaseBonePresent)
           .U8(2)
           .Append(Junk(2 * 7 * 2 + 3))},
      {"UF_DRAWFLAGS", UF_DRAWFLAGS, Msg().U8(0x06)},
      {"UF_DRAWFLAGS absolute light", UF_DRAWFLAGS, Msg().U8(0x07).U8(kJunk)},
      {"UF_TAGINFO", UF_TAGINFO, Msg().U16(3).U8(kJunk)},
      {"UF_TAGINFO wide entity", UF_TAGINFO,
       Msg().U16(kEntityWide | 3).U8(kJunk).U8(kJunk)},
      {"UF_LIGHT", UF_LIGHT, Junk(10)},
      {"UF_TRAILEFFECT", UF_TRAILEFFECT, Msg().U16(0x0101)},
      {"UF_TRAILEFFECT with emitter", UF_TRAILEFFECT,
       Msg().U16(kTrailEmitter | 1).U16(0x0101)},
      {"UF_COLORMOD", UF_COLORMOD, Junk(3)},
      {"UF_GLOW", UF_GLOW, Junk(5)},
      {"UF_FATNESS", UF_FATNESS, Junk(1)},
      {"UF_MODELINDEX2", UF_MODELINDEX2, Junk(1)},
      {"UF_MODELINDEX2 UF_16BIT", UF_MODELINDEX2 | UF_16BIT, Junk(2)},
      {"UF_GRAVITYDIR", UF_GRAVITYDIR, Junk(2)},
      {"every field of a fixed width", kFixedWidthBits,
       Junk(1 + 3 * c + 3 * a + 4 + 1 + 1 + 1 + 2 + 1 + 1 + 1 + 10 + 3 + 5 + 1 +
            1 + 2)},
      {"every field of a fixed width, 16-bit", kFixedWidthBits | UF_16BIT,
       Junk(2 + 3 * c + 3 * a + 4 + 2 + 2 + 1 + 2 + 1 + 1 + 1 + 10 + 3 + 5 + 1 +
            2 + 2)},
      {"every field", 0x3FFFFFFF & ~UF_EXTEND1 & ~UF_EXTEND2 & ~UF_EXTEND3,
       Msg()
           .Append(Junk(2 + 3 * c + 3 * predictedAngle + 4))
           .U8(0)  // prediction
           .Append(Junk(2 + 2 + 1 + 2 + 1 + 1 + 1))
           .U8(0)  // bone data
           .U8(0)  // draw flags
           .U16(1)
           .U8(kJunk)  // tag
           .Append(Junk(10))
           .U16(1)  // trail
           .Append(Junk(3 + 5 + 1 + 2 + 2))},
  };
  std::vector<MessageCase> cases;
  // The same delta goes into an entity list, a baseline and a static entity. The baseline has an
  // entity number ahead of the delta, the static entity has none, and neither has a closing word,
  // so there the print follows the delta's last byte directly.
  for (const Field& f : fields) {
    Bytes delta = DeltaBits(f.bits).Append(f.fields);
    cases.push_back({std::string("entities ") + f.name, EntitiesWith(delta)});
    cases.push_back({std::string("baseline ") + f.name,
                     Msg().U8(svcfte_spawnbaseline2).U16(7).Append(delta)});
    cases.push_back({std::string("static ") + f.name,
                     Msg().U8(svcfte_spawnstatic2).Append(delta)});
  }
  return cases;
}

TEST(FteQuake, EveryDeltaBitUnderEveryWidth) {
  for (const Layout& layout : kLayouts) {
    for (const MessageCase& c : DeltaCases(layout, true)) {
      ExpectSteppedOver(layout, kVkQuakePairs, c);
    }
  }
}

// Without PREDINFO a predicted entity's angles are shorts (floats with
// float angles), and the prediction byte's top bit is the weapon frame, one
// byte or, with its own top bit, two; the entity message has no ack.
TEST(FteQuake, PredictionWithoutPredInfo) {
  // Leaving PREDINFO out changes three things at once: the server info has no game folder, the
  // time and entity messages have no ack, and the prediction byte and predicted angles are read by
  // the older rules.
  const Pairs pairs{0, PEXT2_REPLACEMENTDELTAS};
  for (const Layout& l : kLayouts) {
    // EntitiesWith cannot serve here, since it writes the ack. This message goes from its opcode
    // straight to the time.
    auto entities = [](const Bytes& delta) {
      ByteWriter message = Msg().U8(svcfte_updateentities);
      F32(message, 1.0f);
      return Bytes(message.U16(1).Append(delta).U16(0));
    };
    // In a layout with byte angles the predicted angles take 3 * 2 = 6 bytes, where an ordinary
    // entity's would take 3. Weapon frame 0x05 has its top bit clear and is complete in one byte;
    // with kWeaponFrameHighByte set, a second byte follows. The time message is its 4-byte float
    // alone: a reader that still expected an ack would eat the first two bytes of the print.
    const MessageCase cases[] = {
        {"predicted angles",
         entities(DeltaBits(UF_PREDINFO | UF_ANGLESXZ | UF_ANGLESY)
                      .Append(Junk(3 * l.preciseAngle))
                      .U8(0))},
        {"weapon frame",
         entities(DeltaBits(UF_PREDINFO).U8(UFP_WEAPONFRAME_OLD).U8(0x05))},
        {"weapon frame, two bytes", entities(DeltaBits(UF_PREDINFO)
                                                 .U8(UFP_WEAPONFRAME_OLD)
                                                 .U8(kWeaponFrameHighByte | 1)
                                                 .U8(kJunk))},
        {"time without an ack", Msg().U8(q::svc_time).Append(Junk(4))},
    };
    for (const MessageCase& c : cases) ExpectSteppedOver(l, pairs, c);
  }
}

// With PREDINFO the view angles follow the prediction fields, a short for
// each angle bit of the delta.
TEST(FteQuake, PredInfoViewAngles) {
  // The two equal runs of 3 * 2 bytes have different reasons. The first is the entity's own angles
  // in this layout's 2-byte width; the second is the view angles, which are shorts. UF_ANGLESXZ
  // stands for two angles and UF_ANGLESY for one, so the yaw bit alone gives 2 bytes before the
  // prediction byte and 2 after it.
  const MessageCase cases[] = {
      {"view angles of both angle bits",
       EntitiesWith(DeltaBits(UF_PREDINFO | UF_ANGLESXZ | UF_ANGLESY)
                        .Append(Junk(3 * 2))
                        .U8(UFP_VIEWANGLE)
                        .Append(Junk(3 * 2)))},
      {"view angles of the yaw bit",
       EntitiesWith(DeltaBits(UF_PREDINFO | UF_ANGLESY)
                        .Append(Junk(2))
                        .U8(UFP_VIEWANGLE)
                        .Append(Junk(2)))},
      {"time with its ack", Msg().U8(q::svc_time).Append(Junk(4 + 2))},
  };
  for (const MessageCase& c : cases)
    ExpectSteppedOver(kLayouts[1], kVkQuakePairs, c);
}

// The entries of an entity message: removals with and without the high
// byte, entity 0's removal (every entity forgotten), and a high-numbered
// update.
TEST(FteQuake, EntityEntries) {
  // Takes the entries as raw bytes, so that a case can hold none, one or several. The ack, the
  // time and the closing zero word are the same for all of them.
  auto entities = [](const Bytes& entries) {
    ByteWriter message = Msg().U8(svcfte_updateentities).U16(1);
    F32(message, 3.0f);
    return Bytes(message.Append(entries).U16(0));
  };
  // A removal is its number word alone, with no delta behind it. Entity 0's removal is the bare
  // kEntryRemove bit, which keeps it distinct from the zero word that ends the list. With
  // kEntryHighByte one more byte follows the word, ahead of any delta. Baselines mark a wide
  // number with kEntityWide instead. In the row of several updates the 9 junk bytes are two 4-byte
  // coordinates and a model byte, and the 3 are the colour; UF_RESET adds nothing.
  const MessageCase cases[] = {
      {"no entries", entities({})},
      {"a removal", entities(Msg().U16(kEntryRemove | 5))},
      {"a removal of a high number",
       entities(Msg().U16(kEntryRemove | kEntryHighByte | 5).U8(2))},
      {"every entity forgotten", entities(Msg().U16(kEntryRemove))},
      {"an update of a high number",
       entities(Msg()
                    .U16(kEntryHighByte | 5)
                    .U8(1)
                    .Append(DeltaBits(UF_FRAME).U8(kJunk)))},
      {"several updates",
       entities(Msg()
                    .U16(1)
                    .Append(DeltaBits(UF_ORIGINXY | UF_MODEL).Append(Junk(9)))
                    .U16(2)
                    .Append(DeltaBits(UF_RESET | UF_COLORMOD).Append(Junk(3)))
                    .U16(kEntryRemove | 3))},
      {"a wide baseline number", Msg()
                                     .U8(svcfte_spawnbaseline2)
                                     .U16(kEntityWide | 1)
                                     .U8(2)
                                     .Append(DeltaBits(UF_FRAME).U8(kJunk))},
  };
  for (const MessageCase& c : cases)
    ExpectSteppedOver(kLayouts[1], kVkQuakePairs, c);
}

// The stats, the sound's extension fields (QuakeSpasm-Spiked sends the
// pitch), voice chat, and a size in the new encoding.
TEST(FteQuake, StatsSoundsAndTheOtherMessages) {
  for (const Layout& l : kLayouts) {
    // A sound ends with its three coordinates, so the length of every sound row follows the
    // layout.
    unsigned origin = 3 * l.coord;
    // A plain sound is a flag byte, 2 bytes of entity and channel, 1 of sound number and the
    // origin; optional fields come before these. The more-flags value is 1 in all three of its
    // spellings, which calls for the 6 velocity bytes: as 0x01, as 0x80 with one byte more, and as
    // 0xFF with eight more. With flag byte 0xFF and no more flags, the fields are 1 + 1 + 1 + 2 +
    // 2 + 3 + 2 = 12 bytes and the origin. A large entity takes 3 bytes with its channel, or 4
    // when its number is wide.
    const MessageCase cases[] = {
        {"stat byte", Msg().U8(svcdp_updatestatbyte).Append(Junk(2))},
        {"stat float", Msg().U8(svcfte_updatestatfloat).Append(Junk(5))},
        {"stat string",
         Msg().U8(svcfte_updatestatstring).U8(kJunk).Str("text")},
        {"stat long", Msg().U8(q::svc_updatestat).Append(Junk(5))},
        {"sound", Msg().U8(q::svc_sound).U8(0).Append(Junk(2 + 1 + origin))},
        {"sound pitch adjustment", Msg()
                                       .U8(q::svc_sound)
                                       .U8(SND_FTE_PITCHADJ)
                                       .Append(Junk(1 + 2 + 1 + origin))},
        {"sound time offset", Msg()
                                  .U8(q::svc_sound)
                                  .U8(SND_FTE_TIMEOFS)
                                  .Append(Junk(2 + 2 + 1 + origin))},
        {"sound DarkPlaces pitch", Msg()
                                       .U8(q::svc_sound)
                                       .U8(SND_DP_PITCH)
                                       .Append(Junk(2 + 2 + 1 + origin))},
        {"sound velocity in the more flags",
         Msg()
             .U8(q::svc_sound)
             .U8(SND_FTE_MOREFLAGS)
             .U8(0x01)
             .Append(Junk(6 + 2 + 1 + origin))},
        {"sound more flags in two bytes",
         Msg()
             .U8(q::svc_sound)
             .U8(SND_FTE_MOREFLAGS)
             .U8(0x80)
             .U8(0x01)
             .Append(Junk(6 + 2 + 1 + origin))},
        {"sound more flags in nine bytes",
         Msg()
             .U8(q::svc_sound)
             .U8(SND_FTE_MOREFLAGS)
             .U8(0xFF)
             .Fill(7, 0)
             .U8(0x01)
             .Append(Junk(6 + 2 + 1 + origin))},
        {"sound, every flag of the first byte",
         Msg()
             .U8(q::svc_sound)
             .U8(0xFF)
             .U8(0x00)
             .Append(Junk(1 + 1 + 1 + 2 + 2 + 3 + 2 + origin))},
        {"sound, a wide large entity", Msg()
                                           .U8(q::svc_sound)
                                           .U8(q::SND_LARGEENTITY)
                                           .U16(kEntityWide | 1)
                                           .Append(Junk(1 + 1 + 1 + origin))},
        {"late precache of a sound",
         Msg().U8(svcdp_precache).U16(0x8000 | 300).Str("misc/late.wav")},
        {"voice chat",
         Msg().U8(svcfte_voicechat).Append(Junk(3)).U16(3).Append(Junk(3))},
        {"FitzQuake's messages still there",
         Msg()
             .U8(q::svc_spawnstatic2)
             .U8(0)
             .Append(Junk(4 + 3 * (l.coord + l.angle)))},
    };
    for (const MessageCase& c : cases) ExpectSteppedOver(l, kSpikedPairs, c);
  }
  // PREDINFO is left out here, so the messages built below have no ack.
  const Pairs sizes{0, PEXT2_REPLACEMENTDELTAS | PEXT2_NEWSIZEENCODING};
  // In the older encoding UF_SOLID is always 2 bytes, as in the delta table above. Here a first
  // byte chooses: 2 stands alone, kSizeShort has 2 bytes behind it and kSizeLong has 4.
  const std::pair<const char*, Bytes> encodings[] = {
      {"no size", Msg().U8(2)},
      {"a short size", Msg().U8(kSizeShort).Append(Junk(2))},
      {"a long size", Msg().U8(kSizeLong).Append(Junk(4))},
  };
  for (const auto& [name, size] : encodings) {
    ByteWriter message = Msg().U8(svcfte_updateentities);
    F32(message, 1.0f);
    message.U16(1).Append(DeltaBits(UF_SOLID)).Append(size).U16(0);
    ExpectSteppedOver(kLayouts[1], sizes, {name, message});
  }
}

// A message the reader must refuse. The console text includes the file offset, so a case also
// fixes how far the reader had come when it stopped.
struct StopCase {
  const char* name;
  Pairs pairs;
  Bytes message;
  std::string console;  // after the name
};

// The messages exist only where the pairs negotiated them; a delta with
// bits that no client reads stops as the clients do.
TEST(FteQuake, UnnegotiatedMessagesAndUnreadBitsStop) {
  const Pairs noDeltas{0, PEXT2_PREDINFO};
  auto entities = [](const Bytes& delta) {
    ByteWriter message = Msg().U8(svcfte_updateentities).U16(1);
    F32(message, 1.0f);
    return Bytes(message.U16(1).Append(delta).U16(0));
  };
  // The server info's block: 3 bytes of CD track, 16 of header; its body.
  std::size_t second =
      3 + 16 + ServerInfo(kVkQuakePairs, 0, "Map").bytes.size() + 16;
  std::size_t plainSecond = 3 + 16 + ServerInfo({}, 0, "Map").bytes.size() + 16;
  std::size_t secondNoDeltas =
      3 + 16 + ServerInfo(noDeltas, 0, "Map").bytes.size() + 16;
  auto at = [](const char* format, std::size_t offset) {
    char text[80];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(offset));
    return std::string(text);
  };
  const StopCase cases[] = {
      {"entities without replacement deltas", noDeltas, entities(DeltaBits(0)),
       at("unknown game msg = 0x56 @ 0x%X\n", secondNoDeltas + 1)},
      {"a stat byte without replacement deltas", noDeltas,
       Msg().U8(svcdp_updatestatbyte).Fill(2),
       at("unknown game msg = 0x33 @ 0x%X\n", secondNoDeltas + 1)},
      {"a static without replacement deltas", noDeltas,
       Msg().U8(svcfte_spawnstatic2).Fill(2),
       at("unknown game msg = 0x15 @ 0x%X\n", secondNoDeltas + 1)},
      {"a late precache without any pair",
       {},
       Msg().U8(svcdp_precache).U16(1).Str("x"),
       at("unknown game msg = 0x36 @ 0x%X\n", plainSecond + 1)},
      {"voice chat not negotiated", kVkQuakePairs,
       Msg().U8(svcfte_voicechat).Fill(5),
       at("unknown game msg = 0x54 @ 0x%X\n", second + 1)},
      {"UF_UNUSED1", kVkQuakePairs, entities(DeltaBits(UF_UNUSED1)),
       at("unsupported entity delta @ 0x%X\n", second + 1 + 2 + 4 + 2 + 4)},
      {"UF_UNUSED2 in a baseline", kVkQuakePairs,
       Msg().U8(svcfte_spawnbaseline2).U16(1).Append(DeltaBits(UF_UNUSED2)),
       at("unsupported entity delta @ 0x%X\n", second + 1 + 2 + 4)},
      {"bone flags no client reads", kVkQuakePairs,
       Msg().U8(svcfte_spawnstatic2).Append(DeltaBits(UF_BONEDATA)).U8(0x01),
       at("unsupported entity delta @ 0x%X\n", second + 1 + 3 + 1)},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes demo = QuakeDemo(
        {QuakeBlock(ServerInfo(c.pairs, 0, "Map")),
         QuakeBlock(Msg().Append(c.message).Append(Print("lost\n")))});
    DemoRun result = ReadDemo("a.dem", demo);
    EXPECT_EQ(result.run.out, "a.dem: DEM v999\n" + c.console);
    EXPECT_EQ(result.run.status, 0);
    EXPECT_EQ(result.log.find("lost"), std::string::npos);
  }
}

// The pairs with and without PREDINFO's game folder, FTEX alone, and the
// protocols 15 and 666 behind them.
TEST(FteQuake, ServerInfoPairs) {
  struct PairsCase {
    const char* name;
    Pairs pairs;
    std::int32_t version;
    std::string console;
  };
  const PairsCase cases[] = {
      {"FTE2 with PREDINFO", kVkQuakePairs, q::PROTOCOL_RMQ, "DEM v999\n"},
      {"FTE2 without PREDINFO",
       {0, PEXT2_REPLACEMENTDELTAS},
       q::PROTOCOL_RMQ,
       "DEM v999\n"},
      {"FTEX and FTE2", kSpikedPairs, q::PROTOCOL_RMQ, "DEM v999\n"},
      {"FTEX alone", {0x40000000, 0}, q::PROTOCOL_RMQ, "DEM v999\n"},
      {"666", kVkQuakePairs, q::PROTOCOL_FITZQUAKE, "DEM v666\n"},
      {"15", kVkQuakePairs, q::PROTOCOL_NETQUAKE, "DEM v15\n"},
  };
  for (const PairsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteWriter stats = Msg().U8(svcdp_updatestatbyte).Fill(2);
    Bytes after =
        (c.pairs.fte2 & PEXT2_REPLACEMENTDELTAS) ? Bytes(stats) : Bytes();
    Bytes demo = QuakeDemo(
        {QuakeBlock(Msg().U8(q::svc_stufftext).Str("cmd pext\n")),
         QuakeBlock(ServerInfo(c.pairs, kFloatCoordShortAngle, "Map", c.version)
                        .Append(Print("after\n"))),
         QuakeBlock(Msg().Append(after).Append(Print("next\n")))});
    DemoRun result = ReadDemo("a.dem", demo);
    EXPECT_EQ(result.run.out, "a.dem: " + c.console);
    EXPECT_EQ(result.log, CrLf(Title("Map") + "after\nnext\n"));
  }
}

// A level change: FTE's level, then a plain one whose server info sends no
// pairs (its messages are unknown there), then FTE's again; the per-level
// time and the entity messages' times give the text format its times.
TEST(FteQuake, LevelChangesRenegotiate) {
  auto time = [](float seconds, bool ack) {
    ByteWriter message = Msg().U8(q::svc_time);
    F32(message, seconds);
    if (ack) message.U16(9);
    return Bytes(message);
  };
  auto entities = [](float seconds) {
    ByteWriter message = Msg().U8(svcfte_updateentities).U16(1);
    F32(message, seconds);
    return Bytes(message.U16(0));
  };
  Bytes demo = QuakeDemo({
      QuakeBlock(ServerInfo(kVkQuakePairs, kFloatCoordShortAngle, "One")),
      QuakeBlock(Msg().Append(time(1, true)).Append(Print("first\n"))),
      QuakeBlock(Msg().Append(entities(65)).Append(Print("later\n"))),
      QuakeBlock(ServerInfo({}, kFloatCoordShortAngle, "Two")),
      QuakeBlock(Msg().Append(time(2, false)).Append(Print("plain\n"))),
      QuakeBlock(ServerInfo(kVkQuakePairs, 0, "Three")),
      QuakeBlock(Msg()
                     .Append(time(3, true))
                     .Append(entities(130))
                     .Append(Print("again\n"))),
      QuakeBlock(Msg().Append(entities(131)).Append(Print("end\n"))),
  });
  DemoRun raw = ReadDemo("a.dem", demo);
  EXPECT_EQ(raw.run.out, "a.dem: DEM v999\n");
  EXPECT_EQ(raw.log, CrLf(Title("One") + "first\nlater\n" + Title("Two") +
                          "plain\n" + Title("Three") + "again\nend\n"));

  std::string log = ReadDemo("a.dem", demo, FormatOption(MakeTextFormat)).log;
  for (const char* line :
       {"[00:01] first\n", "[01:05] later\n", "[00:02] plain\n",
        "[02:10] again\n", "[02:11] end\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  // A stat message is unknown in the plain level.
  Bytes plainStat = QuakeDemo({
      QuakeBlock(ServerInfo(kVkQuakePairs, 0, "One")),
      QuakeBlock(ServerInfo({}, 0, "Two")),
      QuakeBlock(Msg().U8(svcdp_updatestatbyte).Fill(2)),
  });
  EXPECT_EQ(
      ReadDemo("a.dem", plainStat).run.out.find("unknown game msg = 0x33"),
      std::string("a.dem: DEM v999\n").size());
}

// Under PREDINFO the players' userinfo comes as text commands (QuakeSpasm-
// Spiked's servers send no svc_updatename beside them): they name the
// players as svc_updatename does, so the speakers, --player and the scores
// read the same. Without PREDINFO, or in a form not theirs, such a line
// names no one.
TEST(FteQuake, UserinfoCommandsNameThePlayers) {
  auto stuff = [](const std::string& text) {
    return Msg().U8(q::svc_stufftext).Str(text);
  };
  struct UserinfoCase {
    const char* name;
    Pairs pairs;
    ByteWriter commands;
    bool named;
  };
  const UserinfoCase cases[] = {
      {"the whole info", kVkQuakePairs,
       stuff("//fui 0 \"\\name\\Bob\\topcolor\\0\\bottomcolor\\4\"\n"), true},
      {"one key, behind another command", kVkQuakePairs,
       stuff("bf\n//ui 0 \"name\" \"Bob\"\n"), true},
      {"a command each", kVkQuakePairs,
       stuff("//fui 0 \"\\name\\Rob\"\n").Append(stuff("//ui 0 name Bob")),
       true},
      {"without PREDINFO",
       {0, PEXT2_REPLACEMENTDELTAS},
       stuff("//fui 0 \"\\name\\Bob\"\n"),
       false},
      {"a slot that is no number", kVkQuakePairs,
       stuff("//fui x0 \"\\name\\Bob\"\n"), false},
      {"a slot past a byte", kVkQuakePairs,
       stuff("//fui 256 \"\\name\\Bob\"\n"), false},
      {"a quote not closed", kVkQuakePairs, stuff("//fui 0 \"\\name\\Bob\n"),
       false},
      {"a key without its value", kVkQuakePairs, stuff("//ui 0 \"name\"\n"),
       false},
  };
  OutputSettings summary = FormatOption(MakeSummaryFormat);
  OutputSettings player = FormatOption(MakeTextFormat);
  player.players = {"Bob"};
  for (const UserinfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes demo = QuakeDemo({QuakeBlock(ServerInfo(c.pairs, 0, "Map")),
                            QuakeBlock(Msg()
                                           .Append(c.commands)
                                           .U8(q::svc_updatefrags)
                                           .U8(0)
                                           .U16(7)
                                           .Append(Print("\x01"
                                                         "Bob: hi\n")))});
    DemoRun scores = ReadDemo("a.dem", demo, summary);
    EXPECT_EQ(scores.run.out, "a.dem: DEM v999\n");
    EXPECT_EQ(scores.log.find("  Bob: 7 frags") != std::string::npos, c.named)
        << scores.log;
    std::string lines = ReadDemo("a.dem", demo, player).log;
    EXPECT_EQ(lines.find("] Bob: hi\n") != std::string::npos, c.named) << lines;
  }
}

// ---- QuakeWorld ------------------------------------------------------------

Bytes QwPrint(const std::string& text) { return Msg().U8(8).U8(2).Str(text); }

// Protocol 28 with the pairs, its 40-byte tail of zeros.
Bytes QwServerData(const Pairs& pairs) {
  // The pairs stand ahead of the version as in Quake's server info, but PREDINFO adds no second
  // game folder here.
  ByteWriter message = Msg().U8(11);
  if (pairs.fte != 0) message.Raw("FTEX").U32(pairs.fte);
  if (pairs.fte2 != 0) message.Raw("FTE2").U32(pairs.fte2);
  // Behind the version come the server count, the game folder, the player's slot and the level
  // name, which the log shows as its title.
  return message.I32(28).U32(7).Str("qw").U8(0).Str("map").Fill(40);
}

// QuakeWorld's entity message has no ack; its widths follow FTEX's float
// coordinates; a ".qwd" that negotiated replacement deltas reads to its end.
TEST(FteQuakeWorld, ReplacementDeltasInAQwd) {
  constexpr std::uint32_t kFloatCoords = 0x00008000;
  struct QwCase {
    const char* name;
    Pairs pairs;
    unsigned coord, angle;
  };
  const QwCase layouts[] = {
      {"short coordinates", {0, PEXT2_REPLACEMENTDELTAS}, 2, 1},
      {"float coordinates", {kFloatCoords, PEXT2_REPLACEMENTDELTAS}, 4, 2},
      {"with PREDINFO", {0, PEXT2_REPLACEMENTDELTAS | PEXT2_PREDINFO}, 2, 1},
  };
  for (const QwCase& l : layouts) {
    auto entities = [](const Bytes& entries) {
      ByteWriter message = Msg().U8(svcfte_updateentities);
      F32(message, 4.0f);
      return Bytes(message.Append(entries).U16(0));
    };
    const MessageCase cases[] = {
        {"no entries", entities({})},
        {"origins and angles",
         entities(Msg().U16(1).Append(
             DeltaBits(UF_ORIGINXY | UF_ORIGINZ | UF_ANGLESXZ | UF_ANGLESY)
                 .Append(Junk(3 * l.coord + 3 * l.angle))))},
        {"predicted angles, shorts without PREDINFO",
         entities(Msg().U16(1).Append(
             DeltaBits(UF_PREDINFO | UF_ANGLESY)
                 .Append(Junk(l.pairs.fte2 & PEXT2_PREDINFO ? l.angle : 2))
                 .U8(0)))},
        {"draw flags from the added light on",
         entities(
             Msg().U16(2).Append(DeltaBits(UF_DRAWFLAGS).U8(6).U8(kJunk)))},
        {"every fixed group",
         entities(Msg()
                      .U16(kEntryHighByte | 3)
                      .U8(1)
                      .Append(DeltaBits(UF_RESET | UF_MODEL | UF_SKIN |
                                        UF_COLORMAP | UF_FLAGS | UF_ALPHA |
                                        UF_SCALE | UF_LIGHT | UF_COLORMOD |
                                        UF_GLOW | UF_FATNESS | UF_GRAVITYDIR)
                                  .Append(Junk(1 + 1 + 1 + 1 + 1 + 1 + 10 + 3 +
                                               5 + 1 + 2))))},
        {"removals", entities(Msg().U16(kEntryRemove | 4).U16(kEntryRemove))},
    };
    for (const MessageCase& c : cases) {
      SCOPED_TRACE(std::string(l.name) + ": " + c.name);
      Bytes demo = QwDemo(
          {QwReadBlock(QwServerData(l.pairs)),
           QwReadBlock(Msg().Append(c.message).Append(QwPrint("after\n")))});
      DemoRun result = ReadDemo("a.qwd", demo);
      EXPECT_EQ(result.run.out, "a.qwd: QWD v28\n");
      EXPECT_EQ(result.run.status, 0);
      EXPECT_EQ(result.log, CrLf(Separator(2) + "\x02" + "map\n" + "after\n"));
    }
  }
  // Not negotiated: the message is unknown.
  ByteWriter entities = Msg().U8(svcfte_updateentities);
  F32(entities, 1.0f);
  Bytes demo = QwDemo(
      {QwReadBlock(QwServerData({kFloatCoords, 0})),
       QwReadBlock(Msg().Append(entities.U16(0)).Append(QwPrint("lost\n")))});
  DemoRun result = ReadDemo("a.qwd", demo);
  EXPECT_NE(result.run.out.find("unknown game msg = 0x56"), std::string::npos)
      << result.run.out;
  EXPECT_EQ(result.log.find("lost"), std::string::npos);
}

// The same server data as a ".mvd" records it: the server's time where a
// client's recording has its player slot.
Bytes MvdServerData(const Pairs& pairs) {
  ByteWriter message = Msg().U8(11);
  if (pairs.fte != 0) message.Raw("FTEX").U32(pairs.fte);
  if (pairs.fte2 != 0) message.Raw("FTE2").U32(pairs.fte2);
  return message.I32(28).U32(7).Str("qw").U32(0).Str("map").Fill(40);
}

const std::string kQwTitle = Separator(2) + "\x02" + "map\n";

// A builder-made ".qwd" and ".mvd" whose first block negotiates the pairs;
// `blocks` follow, each a block for everyone in the ".mvd".
struct QwPair {
  std::string name;
  Bytes demo;
};
std::vector<QwPair> InQwdAndMvd(const Pairs& pairs,
                                std::initializer_list<Bytes> blocks) {
  ByteWriter qwd = Msg().Append(QwReadBlock(QwServerData(pairs)));
  ByteWriter mvd = Msg().Append(MvdAll(MvdServerData(pairs)));
  for (const Bytes& block : blocks) {
    qwd.Append(QwReadBlock(block));
    mvd.Append(MvdAll(block));
  }
  return {{"a.qwd", qwd}, {"a.mvd", mvd}};
}

std::string VersionLine(const std::string& name) {
  return name + (name.ends_with(".mvd") ? ": MVD v28\n" : ": QWD v28\n");
}

// Each case's message is followed by a print in its block. Its skipped
// bytes are kJunk: a layout a byte too short meets it as an unknown opcode,
// one a byte too long eats the print's opcode.
void ExpectEachSteppedOver(const Pairs& pairs,
                           std::initializer_list<MessageCase> cases) {
  for (const MessageCase& c : cases) {
    for (const QwPair& file : InQwdAndMvd(
             pairs, {Msg().Append(c.message).Append(QwPrint("after\n"))})) {
      SCOPED_TRACE(file.name + ": " + c.name);
      DemoRun result = ReadDemo(file.name, file.demo);
      EXPECT_EQ(result.run.out, VersionLine(file.name));
      EXPECT_EQ(result.run.status, 0);
      EXPECT_EQ(result.log, CrLf(kQwTitle + "after\n"));
    }
  }
}

// FTE's sized game-code messages under CSQC, read as FTE's client reads
// them: 90 a size and that many bytes, 91 the same with the top bit of the
// size for NetQuake's form, 92 entries each with its own size.
TEST(FteQuakeWorld, SizedGamePacketUnderCsqc) {
  ExpectEachSteppedOver(
      {qw::PEXT_CSQC, 0},
      {
          {"empty", Msg().U8(svcfte_cgamepacket_sized).U16(0)},
          {"five bytes",
           Msg().U8(svcfte_cgamepacket_sized).U16(5).Append(Junk(5))},
          {"a size past a byte",
           Msg().U8(svcfte_cgamepacket_sized).U16(300).Append(Junk(300))},
      });
}

TEST(FteQuakeWorld, SizedTempEntityUnderCsqc) {
  ExpectEachSteppedOver(
      {qw::PEXT_CSQC, 0},
      {
          {"QuakeWorld's form",
           Msg().U8(svcfte_temp_entity_sized).U16(7).Append(Junk(7))},
          {"NetQuake's form: the size's top bit",
           Msg().U8(svcfte_temp_entity_sized).U16(0x8000 | 7).Append(Junk(7))},
          {"a size past a byte",
           Msg().U8(svcfte_temp_entity_sized).U16(260).Append(Junk(260))},
      });
}

TEST(FteQuakeWorld, SizedCsqcEntitiesUnderCsqc) {
  auto entities = [](const Bytes& entries) {
    return Bytes(Msg().U8(svcfte_csqcentities_sized).Append(entries).U16(0));
  };
  const Bytes update = Msg().U16(5).U16(4).Append(Junk(4));
  const Bytes removal = Msg().U16(kEntryRemove | 5);
  ExpectEachSteppedOver(
      {qw::PEXT_CSQC, 0},
      {
          {"no entries", entities({})},
          {"an update", entities(update)},
          {"an update of no bytes", entities(Msg().U16(7).U16(0))},
          {"a removal carries no size", entities(removal)},
          {"updates and removals",
           entities(Msg().Append(update).Append(removal).Append(update))},
          {"without replacement deltas 0x4000 is part of the number",
           entities(Msg().U16(0x4001).U16(3).Append(Junk(3)))},
      });
  // Under replacement deltas the numbers take a third byte as the entries
  // of svcfte_updateentities do: 0x4000 with a zero low part is no end.
  ExpectEachSteppedOver(
      {qw::PEXT_CSQC, PEXT2_REPLACEMENTDELTAS},
      {
          {"a number with its high byte",
           entities(
               Msg().U16(kEntryHighByte | 1).U8(2).U16(3).Append(Junk(3)))},
          {"entity 0x4000",
           entities(Msg().U16(kEntryHighByte).U8(1).U16(2).Append(Junk(2)))},
          {"a removal with its high byte",
           entities(Msg().U16(kEntryRemove | kEntryHighByte | 1).U8(1))},
      });
}

// Baselines and statics in the replacement form where replacement deltas
// were negotiated, with or without FTEX's bit of their own; a baseline's
// number stands ahead of its delta.
TEST(FteQuakeWorld, BaselinesAndStaticsUnderReplacementDeltas) {
  struct Layout {
    const char* name;
    Pairs pairs;
    unsigned coord;
  };
  const Layout layouts[] = {
      {"replacement deltas alone", {0, PEXT2_REPLACEMENTDELTAS}, 2},
      {"with float coordinates",
       {qw::PEXT_FLOATCOORDS, PEXT2_REPLACEMENTDELTAS},
       4},
      {"with SPAWNSTATIC2 too",
       {qw::PEXT_SPAWNSTATIC2, PEXT2_REPLACEMENTDELTAS},
       2},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const Bytes origin =
        DeltaBits(UF_ORIGINXY | UF_ORIGINZ).Append(Junk(3 * l.coord));
    ExpectEachSteppedOver(
        l.pairs,
        {
            {"baseline: origin",
             Msg().U8(svcfte_spawnbaseline2).U16(9).Append(origin)},
            {"baseline: a three-byte number",
             Msg().U8(svcfte_spawnbaseline2).U16(0x8001).U8(2).Append(origin)},
            {"baseline: model, skin and frame",
             Msg()
                 .U8(svcfte_spawnbaseline2)
                 .U16(3)
                 .Append(DeltaBits(UF_MODEL | UF_SKIN | UF_FRAME))
                 .Append(Junk(3))},
            {"static: origin", Msg().U8(svcfte_spawnstatic2).Append(origin)},
            {"static: 16-bit model and frame",
             Msg()
                 .U8(svcfte_spawnstatic2)
                 .Append(DeltaBits(UF_16BIT | UF_MODEL | UF_FRAME))
                 .Append(Junk(4))},
        });
  }
}

// Under SPAWNSTATIC2 alone both carry a QuakeWorld entity word (its number
// among its bits) and the fields its flags announce.
TEST(FteQuakeWorld, BaselinesAndStaticsUnderSpawnStatic2Alone) {
  constexpr unsigned kOrigins = 0x0E00;        // U_ORIGIN1 to U_ORIGIN3
  constexpr unsigned kMoreBitsModel = 0x8000;  // U_MOREBITS, then U_MODEL
  for (unsigned coord : {2u, 4u}) {
    SCOPED_TRACE(coord);
    const Pairs pairs{
        qw::PEXT_SPAWNSTATIC2 | (coord == 4 ? qw::PEXT_FLOATCOORDS : 0), 0};
    for (unsigned opcode : {svcfte_spawnbaseline2, svcfte_spawnstatic2}) {
      SCOPED_TRACE(opcode);
      ExpectEachSteppedOver(
          pairs,
          {
              {"origins",
               Msg().U8(opcode).U16(kOrigins | 9).Append(Junk(3 * coord))},
              {"a model behind the more bits", Msg()
                                                   .U8(opcode)
                                                   .U16(kMoreBitsModel | 9)
                                                   .U8(0x04)
                                                   .Append(Junk(1))},
              {"no fields", Msg().U8(opcode).U16(9)},
          });
    }
  }
}

// The unsized 76 and 83 under CSQC: only the game's client code knows where
// they end, so the block ends there, its text so far kept, and the walk
// goes on at the next block.
TEST(FteQuakeWorld, UnsizedGameCodeMessagesEndTheirBlock) {
  const Bytes ends[] = {
      Msg().U8(svcfte_csqcentities).U16(5).Append(Junk(8)),
      Msg().U8(svcfte_cgamepacket).Append(Junk(8)),
  };
  for (const Bytes& end : ends) {
    for (const QwPair& file :
         InQwdAndMvd({qw::PEXT_CSQC, 0}, {Msg()
                                              .Append(QwPrint("before "))
                                              .Append(end)
                                              .Append(QwPrint("lost\n")),
                                          QwPrint("next\n")})) {
      SCOPED_TRACE(file.name + ": opcode " + std::to_string(end[0]));
      DemoRun result = ReadDemo(file.name, file.demo);
      EXPECT_EQ(result.run.out, VersionLine(file.name));
      EXPECT_EQ(result.run.status, 0);
      EXPECT_EQ(result.log, CrLf(kQwTitle + "before \nnext\n"));
    }
  }
}

// Without the bit each of them is unknown, and so are 21 and 66 without
// either form's bit.
TEST(FteQuakeWorld, GameCodeMessagesWithoutCsqcStop) {
  struct Case {
    Pairs pairs;
    unsigned opcode;
  };
  const Case cases[] = {
      {{qw::PEXT_FLOATCOORDS, PEXT2_REPLACEMENTDELTAS}, svcfte_csqcentities},
      {{0, PEXT2_REPLACEMENTDELTAS}, svcfte_cgamepacket_sized},
      {{qw::PEXT_FLOATCOORDS, 0}, svcfte_temp_entity_sized},
      {{0, PEXT2_REPLACEMENTDELTAS}, svcfte_csqcentities_sized},
      {{qw::PEXT_CSQC, PEXT2_VOICECHAT}, svcfte_spawnbaseline2},
      {{qw::PEXT_CSQC, 0}, svcfte_spawnstatic2},
  };
  for (const Case& c : cases) {
    for (const QwPair& file : InQwdAndMvd(
             c.pairs, {Msg().U8(c.opcode).U16(0).Append(QwPrint("lost\n"))})) {
      SCOPED_TRACE(file.name + ": opcode " + std::to_string(c.opcode));
      DemoRun result = ReadDemo(file.name, file.demo);
      char stop[40];
      std::snprintf(stop, sizeof stop, "unknown game msg = 0x%02X", c.opcode);
      EXPECT_EQ(result.run.out.find(VersionLine(file.name) + stop), 0u)
          << result.run.out;
      EXPECT_EQ(result.log, CrLf(kQwTitle));
    }
  }
}

// ---- The real recordings --------------------------------------------------

struct FteRecording {
  // One corpus file and what reading it must give. The lines are a choice from the log, not the
  // whole of it; the end is given apart, to show that the reader reached the last message.
  const char* file;
  std::uint64_t blocks;
  std::vector<std::string> lines;  // in the log, each on a line of its own
  std::string logEnd;
};

// The blocks walked whole.
constexpr std::uint64_t kQssBlocks = 9823;
constexpr std::uint64_t kVkQuakeBlocks = 14373;

// Chat lines keep their leading \x01 byte in the raw log, so it is part of the expected text. Each
// recording goes through a level change, seen in its two titles.
const FteRecording kFteRecordings[] = {
    {"q1qss_sp_fte999.dem",
     kQssBlocks,
     {Title("the Slipgate Complex"),
      "\x01Recorder: hello from quakespasm-spiked fte999\n",
      "\x01Recorder: a team line in single player\n", "You got armor\n",
      "Recorder paused the game\n", Title("Castle of the Damned")},
     "\x01Recorder: that is all\n"},
    {"q1vkquake_dm_fte999.dem",
     kVkQuakeBlocks,
     {Title("the Necropolis"),
      "\x01Recorder: hello deathmatch vkquake fte999\n",
      "\x01Recorder: team line\n", "Recorder suicides\n",
      "Recorder paused the game\n", "\x01Recorder: intermission\n",
      Title("the Grisly Grotto"), "\x01Recorder: on the next level\n"},
     "\x01Recorder: done\n"},
};

TEST(FteCorpus, EveryRecordingRunsToItsEndWithItsText) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  for (const FteRecording& r : kFteRecordings) {
    SCOPED_TRACE(r.file);
    std::string path = CorpusDir() + "/dem-fte/" + r.file;
    DemoRun read = ReadDemoAt(path);
    RunResult& run = read.run;
    EXPECT_EQ(run.out, path + ": DEM v999\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    ExpectKnownLines(read.log, r.lines, r.logEnd);
  }
}

// --player Recorder finds the recorder's chat in both recordings, whether
// the name came as svc_updatename (vkQuake) or as a userinfo command alone
// (QuakeSpasm-Spiked), and the summaries list the recorder.
TEST(FteCorpus, ThePlayerTableNamesTheRecorder) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  OutputSettings player = FormatOption(MakeTextFormat);
  player.players = {"Recorder"};
  for (const FteRecording& r : kFteRecordings) {
    SCOPED_TRACE(r.file);
    std::string path = CorpusDir() + "/dem-fte/" + r.file;
    std::string lines = ReadDemoAt(path, player).log;
    EXPECT_NE(lines.find("] Recorder: hello "), std::string::npos) << lines;
    std::string scores = ReadDemoAt(path, FormatOption(MakeSummaryFormat)).log;
    EXPECT_NE(scores.find("players:\n  Recorder: "), std::string::npos)
        << scores;
  }
}

// Every block's messages end exactly at the block's end.
TEST(FteCorpus, EveryBlocksMessagesEndAtTheBlocksEnd) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  for (const FteRecording& r : kFteRecordings) {
    SCOPED_TRACE(r.file);
    // This reads the recording inside the test process, not through the program, so that the place
    // where each block's messages ended can be compared with the block's own end.
    CheckedRead read =
        ReadCheckingBlockEnds(CorpusDir() + "/dem-fte/" + r.file);
    EXPECT_EQ(read.outcome, ReadOutcome::Finished);
    EXPECT_EQ(read.console, "DEM v999\n");
    // The count keeps the next check honest: a reader that gave up early would also have no
    // misfits, only fewer blocks.
    EXPECT_EQ(read.check.blocks, r.blocks);
    EXPECT_EQ(read.check.misfits, 0u)
        << "first in the block ending at " << read.check.firstMisfitEnd
        << ", its messages ended at " << read.check.firstMisfitAt;
  }
}

// The times of the text format: the level's own clock, from the time
// message and the entity messages, as in the plain recordings.
TEST(FteCorpus, TextTimesFollowTheServersClock) {
  if (CorpusDir().empty())
    GTEST_SKIP() << "no corpus: set SCRIVEL_CORPUS to the corpus folder";
  std::string path = CorpusDir() + "/dem-fte/q1vkquake_dm_fte999.dem";
  DemoRun read = ReadDemoAt(path, FormatOption(MakeTextFormat));
  EXPECT_EQ(read.run.status, 0);
  std::string log = read.log;
  for (const char* line :
       {"[00:27] Recorder: hello deathmatch vkquake fte999\n",
        "[04:37] Recorder: intermission\n",
        "[01:10] Recorder: on the next level\n", "[02:59] Recorder: done\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace scrivel::test
