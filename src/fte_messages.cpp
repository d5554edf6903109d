/*
 * Steps over the parts of a Quake or QuakeWorld stream that FTE's extensions change, keeping
 * little of what it passes. The extension pairs come first; their bits and the stream's widths
 * make one FteDeltaLayout, which the entity, baseline, static and sound readers then take
 * unchanged. Entities, baselines and statics meet in SkipDelta, which must consume exactly a
 * delta's bytes, since nothing in the data marks where the next one starts. It returns false for
 * bits it cannot size, and its callers turn that into a reported stop. Running out of data is no
 * such stop: it ends the reading with true and stays visible through Overran.
 */
#include "fte_messages.h"

#include <bit>
#include <cstdint>

#include "bit_count.h"
#include "fte_protocol.h"
#include "quake_protocol.h"

namespace scrivel {

namespace {

using namespace fte;

// A version is no tag: tags are four ASCII letters or digits.
bool IsExtensionTag(std::int32_t value) {
  // Checks the bytes from the lowest up. A small number fails at once: version 15 has the low byte
  // 0x0F, neither letter nor digit.
  auto bits = static_cast<std::uint32_t>(value);
  for (unsigned shift = 0; shift < 32; shift += 8) {
    unsigned c = bits >> shift & 0xFF;
    bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z');
    if (!letterOrDigit) return false;
  }
  return true;
}

// A predicted entity's fields after its bit byte, but for the view angles
// and the old weapon frame.
constexpr GatedField kPredictionFields[] = {
    {UFP_FORWARD, 2},    {UFP_SIDE, 2},      {UFP_UP, 2},   {UFP_MOVETYPE, 1},
    {UFP_VELOCITYXY, 4}, {UFP_VELOCITYZ, 2}, {UFP_MSEC, 1},
};
constexpr auto kPredictionWidths = WidthsOf<1>(kPredictionFields);

// Where the more flags of a sound end: up to eight further bytes, as many
// as the first byte has leading one bits; the value's low bits are the
// first byte's bits below those.
std::uint64_t ReadVariableLength(MessageCursor& cursor) {
  // The leading one bits are counted and cleared, then the further bytes follow, highest first.
  // For 0x81 0x05, one bit is cleared, 0x01 is left, and the value is 0x01 << 8 | 0x05 = 0x105.
  std::uint8_t first = ReadByte(cursor);
  unsigned more = 0;
  for (std::uint8_t bit = 0x80; bit != 0 && (first & bit); bit >>= 1) {
    first = static_cast<std::uint8_t>(first - bit);
    ++more;
  }
  // A first byte of all ones leaves no bits of its own.
  constexpr unsigned kLongest = 8;
  // With eight further bytes the shift would be by 64, which is undefined for a 64-bit value, so
  // that case is set to zero.
  std::uint64_t value =
      more < kLongest ? std::uint64_t{first} << (8 * more) : 0;
  for (unsigned byte = more; byte-- > 0;) {
    value |= std::uint64_t{ReadByte(cursor)} << (8 * byte);
  }
  return value;
}

void SkipEntityNumber(MessageCursor& cursor) {
  if (ReadShort(cursor) & kEntityWide) Skip(cursor, 1);
}

// Hands ReportStop's result on as the caller's own. The position is where reading gave up, which
// may lie well behind the delta's first byte.
bool StopOnUnreadDelta(DemoOutput& out, const MessageCursor& cursor) {
  return ReportStop(out, StopScope::InBlock,
                    "unsupported entity delta @ 0x%llX\n",
                    static_cast<unsigned long long>(Position(cursor)));
}

// Each extend bit is the top bit of the byte read just before, so a missing one ends the chain:
// the later tests then find zeros. The bytes 0x81 0x02 give 0x281, which is UF_FRAME, UF_EXTEND1
// and UF_16BIT, so a frame of two bytes follows.
std::uint32_t ReadDeltaBits(MessageCursor& cursor) {
  std::uint32_t bits = ReadByte(cursor);
  if (bits & UF_EXTEND1) bits |= std::uint32_t{ReadByte(cursor)} << 8;
  if (bits & UF_EXTEND2) bits |= std::uint32_t{ReadByte(cursor)} << 16;
  if (bits & UF_EXTEND3) bits |= std::uint32_t{ReadByte(cursor)} << 24;
  return bits;
}

void SkipPrediction(MessageCursor& cursor, std::uint32_t bits,
                    const FteDeltaLayout& layout) {
  // The top bit of this byte has two meanings, and the layout tells which. It is left out of
  // kPredictionWidths, so the branches below must account for its bytes.
  std::uint8_t prediction = ReadByte(cursor);
  Skip(cursor, GatedFieldBytes(prediction, kPredictionWidths));
  if (layout.viewAngles) {
    if (prediction & UFP_VIEWANGLE) {
      // The delta's own angle bits say which shorts are here: both bits give 6 bytes, neither
      // gives none.
      Skip(cursor, (bits & UF_ANGLESXZ ? 4 : 0) + (bits & UF_ANGLESY ? 2 : 0));
    }
  } else if (prediction & UFP_WEAPONFRAME_OLD) {
    if (ReadByte(cursor) & kWeaponFrameHighByte) Skip(cursor, 1);
  }
}

// Returns false on an encoding that no client reads.
bool SkipSize(MessageCursor& cursor, const FteDeltaLayout& layout) {
  if (!layout.sizeEncoding) {
    Skip(cursor, 2);
    return true;
  }
  std::uint8_t encoding = ReadByte(cursor);
  if (encoding <= kSizeLastFixed) return true;
  if (encoding == kSizeShort) {
    Skip(cursor, 2);
  } else if (encoding == kSizeLong) {
    Skip(cursor, 4);
  } else {
    // An unknown encoding is a stop where the byte was really there. After an overrun the value
    // means nothing, and true lets the caller end on the missing data instead.
    return Overran(cursor);
  }
  return true;
}

bool SkipBoneData(MessageCursor& cursor) {
  std::uint8_t flags = ReadByte(cursor);
  // The count byte is read while the argument is worked out, so the skip starts behind it. Two
  // bones take 2 * 7 * 2 = 28 bytes.
  if (flags & kBonesPresent)
    Skip(cursor, 2 * kShortsPerBone * ReadByte(cursor));
  if (flags & kBaseBonePresent) Skip(cursor, 3);  // base bone, base frame
  // This result takes no account of an overrun; SkipDelta does that for it.
  return (flags & kBoneFlagsUnread) == 0;
}

// One delta, its bit bytes and its fields in their fixed order.
SCRIVEL_COUNTS_BITS
bool SkipDelta(MessageCursor& cursor, const FteDeltaLayout& layout) {
  // Two ways lead through a delta: a table lookup where the bits alone give the length, and a walk
  // in wire order where some field must be read to know its size. Both describe the same format,
  // so a width changed here has to change in SetFixedFields too.
  std::uint32_t bits = ReadDeltaBits(cursor);
  // Most deltas are origins, angles and frames: their width is the sum of
  // their fields', one lookup per bit byte.
  if (!(bits & layout.fieldsReadInPlace)) {
    constexpr std::uint32_t kIndexFields =
        UF_FRAME | UF_MODEL | UF_SKIN | UF_MODELINDEX2;
    // The table holds the one-byte form of an index and 1 + 2 bytes for both effects bits. The
    // next two steps add what is lacking: with UF_16BIT, a frame and a model make 2 + 2 = 4 bytes,
    // and the effects' long gets its fourth byte.
    std::uint64_t bytes = GatedFieldBytes(bits, layout.fixedFields);
    if (bits & UF_16BIT) bytes += std::popcount(bits & kIndexFields);
    // Both effects bits: a long, not a byte and a short.
    if ((bits & UF_EFFECTS) && (bits & UF_EFFECTS2)) bytes += 1;
    Skip(cursor, bytes);
    return true;
  }
  // These bits are in fieldsReadInPlace so that a delta with them cannot take the short way above
  // and gets here.
  if (bits & (UF_UNUSED1 | UF_UNUSED2)) return Overran(cursor);
  const std::uint64_t index = bits & UF_16BIT ? 2 : 1;
  std::uint64_t bytes = 0;
  if (bits & UF_FRAME) bytes += index;
  if (bits & UF_ORIGINXY) bytes += 2 * layout.coord;
  if (bits & UF_ORIGINZ) bytes += layout.coord;
  // A predicted entity without view angles has finer angles. In QuakeWorld without float
  // coordinates its three angles take 6 bytes, not 3.
  std::uint64_t angle = (bits & UF_PREDINFO) && !layout.viewAngles
                            ? layout.preciseAngle
                            : layout.angle;
  if (bits & UF_ANGLESXZ) bytes += 2 * angle;
  if (bits & UF_ANGLESY) bytes += angle;
  if ((bits & UF_EFFECTS) && (bits & UF_EFFECTS2)) {
    bytes += 4;
  } else if (bits & UF_EFFECTS2) {
    bytes += 2;
  } else if (bits & UF_EFFECTS) {
    bytes += 1;
  }
  // The sum so far has to be skipped before SkipPrediction, which reads its bit byte at the
  // cursor. The sums below are likewise flushed before a field that is read.
  Skip(cursor, bytes);
  if (bits & UF_PREDINFO) SkipPrediction(cursor, bits, layout);
  bytes = 0;
  if (bits & UF_MODEL) bytes += index;
  if (bits & UF_SKIN) bytes += index;
  if (bits & UF_COLORMAP) bytes += 1;
  Skip(cursor, bytes);
  // SkipSize has already allowed for an overrun, so its false is final; SkipBoneData's, below,
  // still has to pass through Overran.
  if ((bits & UF_SOLID) && !SkipSize(cursor, layout)) return false;
  if (bits & UF_FLAGS) Skip(cursor, 1);
  if (bits & UF_ALPHA) Skip(cursor, 1);
  if (bits & UF_SCALE) Skip(cursor, 1);
  if ((bits & UF_BONEDATA) && !SkipBoneData(cursor)) return Overran(cursor);
  // The flag byte is read only if its bit is set. A threshold of 7 takes a light byte after the
  // value 7 alone; QuakeWorld's 6 takes one after 6 and 7.
  if ((bits & UF_DRAWFLAGS) && (ReadByte(cursor) & kDrawFlagsAbsoluteLight) >=
                                   layout.absoluteLightFrom) {
    Skip(cursor, 1);
  }
  if (bits & UF_TAGINFO) {
    SkipEntityNumber(cursor);
    Skip(cursor, 1);  // tag index
  }
  if (bits & UF_LIGHT) Skip(cursor, 10);  // four shorts, style, flags
  if ((bits & UF_TRAILEFFECT) && (ReadShort(cursor) & kTrailEmitter)) {
    Skip(cursor, 2);
  }
  bytes = 0;
  if (bits & UF_COLORMOD) bytes += 3;
  if (bits & UF_GLOW) bytes += 5;
  if (bits & UF_FATNESS) bytes += 1;
  if (bits & UF_MODELINDEX2) bytes += index;
  if (bits & UF_GRAVITYDIR) bytes += 2;
  Skip(cursor, bytes);
  return true;
}

}  // namespace

// Goes round once for each pair and ends at the first value that is no tag, which stays in
// `version`. If the data runs out first, `version` is just the last value read.
ExtensionPairs ReadExtensionPairs(MessageCursor& cursor) {
  ExtensionPairs pairs;
  for (bool tag = true; tag && !Overran(cursor);) {
    pairs.version = ReadLong(cursor);
    switch (pairs.version) {
      case PROTOCOL_VERSION_FTE:
        pairs.fte = static_cast<std::uint32_t>(ReadLong(cursor));
        pairs.extended = true;
        break;
      case PROTOCOL_VERSION_FTE2:
        pairs.fte2 = static_cast<std::uint32_t>(ReadLong(cursor));
        pairs.extended = true;
        break;
      case PROTOCOL_VERSION_MVD1:
        pairs.mvd1 = static_cast<std::uint32_t>(ReadLong(cursor));
        pairs.extended = true;
        break;
      case PROTOCOL_VERSION_VARLENGTH:
        Skip(cursor, 4);  // ident
        // The length stands behind the ident, so the two skips cannot be swapped. The cast makes a
        // length with its top bit set a large count, not a negative one.
        Skip(cursor, static_cast<std::uint32_t>(ReadLong(cursor)));
        break;
      default:
        // An unknown tag leaves `extended` as it was; its four bytes of bits still have to go, or
        // they would be taken for the version.
        tag = IsExtensionTag(pairs.version);
        if (tag) Skip(cursor, 4);
        break;
    }
  }
  return pairs;
}

// The fields of a delta without any read in place, by the layout's widths:
// the 16-bit forms and a long's effects are added apart.
SCRIVEL_COUNTS_BITS
void SetFixedFields(FteDeltaLayout& layout) {
  // Works from coord, angle and sizeEncoding, so it has to run after they are set, and again if
  // one of them changes.
  const std::uint8_t coord = layout.coord;
  const std::uint8_t angle = layout.angle;
  const GatedField fields[] = {
      {UF_FRAME, 1},       {UF_ORIGINXY, static_cast<std::uint8_t>(2 * coord)},
      {UF_ORIGINZ, coord}, {UF_ANGLESXZ, static_cast<std::uint8_t>(2 * angle)},
      {UF_ANGLESY, angle}, {UF_EFFECTS, 1},
      {UF_MODEL, 1},       {UF_SKIN, 1},
      {UF_COLORMAP, 1},    {UF_SOLID, 2},
      {UF_FLAGS, 1},       {UF_ALPHA, 1},
      {UF_SCALE, 1},       {UF_LIGHT, 10},
      {UF_COLORMOD, 3},    {UF_GLOW, 5},
      {UF_FATNESS, 1},     {UF_MODELINDEX2, 1},
      {UF_GRAVITYDIR, 2},  {UF_EFFECTS2, 2},
  };
  layout.fixedFields = WidthsOf<4>(fields);
  // With sizeEncoding, UF_SOLID's two bytes in the table go unused, because the bit then sends the
  // delta the long way. The unused bits are here to be refused there.
  layout.fieldsReadInPlace = UF_PREDINFO | UF_BONEDATA | UF_DRAWFLAGS |
                             UF_TAGINFO | UF_TRAILEFFECT | UF_UNUSED1 |
                             UF_UNUSED2 | (layout.sizeEncoding ? UF_SOLID : 0);
}

FteDeltaLayout QuakeFteDeltaLayout(std::uint32_t fte2, std::uint8_t coord,
                                   std::uint8_t angle) {
  constexpr std::uint8_t kFloatBytes = 4;
  FteDeltaLayout layout;
  layout.negotiated = (fte2 & PEXT2_REPLACEMENTDELTAS) != 0;
  layout.coord = coord;
  layout.angle = angle;
  // Float angles stay floats for predicted entities; other widths become a short.
  layout.preciseAngle = angle == kFloatBytes ? kFloatBytes : 2;
  layout.viewAngles = (fte2 & PEXT2_PREDINFO) != 0;
  layout.sizeEncoding = (fte2 & PEXT2_NEWSIZEENCODING) != 0;
  layout.inputAckBytes = layout.viewAngles ? 2 : 0;
  layout.absoluteLightFrom = kDrawFlagsAbsoluteLight;
  SetFixedFields(layout);
  return layout;
}

FteDeltaLayout QuakeWorldFteDeltaLayout(std::uint32_t fte, std::uint32_t fte2) {
  // FTE's client adds a light from the value below the absolute one.
  constexpr std::uint8_t kAddedLight = 6;
  bool floatCoords = (fte & qw::PEXT_FLOATCOORDS) != 0;
  FteDeltaLayout layout;
  layout.negotiated = (fte2 & PEXT2_REPLACEMENTDELTAS) != 0;
  layout.coord = floatCoords ? 4 : 2;
  layout.angle = floatCoords ? 2 : 1;
  layout.preciseAngle = 2;
  layout.viewAngles = (fte2 & PEXT2_PREDINFO) != 0;
  layout.sizeEncoding = (fte2 & PEXT2_NEWSIZEENCODING) != 0;
  // Stays 0 even with PREDINFO, unlike in a Quake stream, where the ack takes two bytes.
  layout.inputAckBytes = 0;
  layout.absoluteLightFrom = kAddedLight;
  SetFixedFields(layout);
  return layout;
}

bool ReadFteEntities(MessageCursor& cursor, const FteDeltaLayout& layout,
                     DemoOutput& out, float& time) {
  // The ack has to be passed first, or its two bytes would be read as the start of the time.
  Skip(cursor, layout.inputAckBytes);
  time = ReadFloat(cursor);
  for (;;) {
    std::uint16_t entry = ReadShort(cursor);
    bool remove = (entry & kEntryRemove) != 0;
    std::uint32_t number = entry & kEntryNumberMask;
    // For the entry 0x4005 and the byte 0x01 the number is 5 | 1 << 14 = 16389. The byte is there
    // for removals too, so it is read before they are told apart.
    if (entry & kEntryHighByte) number |= std::uint32_t{ReadByte(cursor)} << 14;
    // Zero ends the list unless the remove bit is set, since removing entity 0 is a real entry.
    // The overrun test ends the loop on cut-off data.
    if ((number == 0 && !remove) || Overran(cursor)) return true;
    if (remove) continue;
    if (!SkipDelta(cursor, layout)) return StopOnUnreadDelta(out, cursor);
  }
}

bool SkipFteEntities(MessageCursor& cursor, const FteDeltaLayout& layout,
                     DemoOutput& out) {
  float time = 0;
  return ReadFteEntities(cursor, layout, out, time);
}

bool SkipFteBaseline(MessageCursor& cursor, const FteDeltaLayout& layout,
                     DemoOutput& out) {
  SkipEntityNumber(cursor);
  return SkipDelta(cursor, layout) || StopOnUnreadDelta(out, cursor);
}

bool SkipFteStatic(MessageCursor& cursor, const FteDeltaLayout& layout,
                   DemoOutput& out) {
  return SkipDelta(cursor, layout) || StopOnUnreadDelta(out, cursor);
}

void SkipFteSound(MessageCursor& cursor, const FteDeltaLayout& layout) {
  using namespace quake;
  std::uint64_t flags = ReadByte(cursor);
  // The further flags are moved up by eight, so their lowest bit becomes SND_FTE_VELOCITY and
  // cannot clash with the first byte's.
  if (flags & SND_FTE_MOREFLAGS) flags |= ReadVariableLength(cursor) << 8;
  std::uint64_t bytes = 0;
  if (flags & SND_VOLUME) bytes += 1;
  if (flags & SND_ATTENUATION) bytes += 1;
  if (flags & SND_FTE_PITCHADJ) bytes += 1;
  if (flags & SND_FTE_TIMEOFS) bytes += 2;
  if (flags & SND_FTE_VELOCITY) bytes += 6;
  if (flags & SND_DP_PITCH) bytes += 2;
  Skip(cursor, bytes);
  // The wide form has its own channel byte; the other packs channel and entity into one short.
  if (flags & SND_LARGEENTITY) {
    SkipEntityNumber(cursor);
    Skip(cursor, 1);  // channel
  } else {
    Skip(cursor, 2);  // channel and entity
  }
  // The sound's index and three coordinates: 1 + 3 * 2 = 7 bytes with a byte index and short
  // coordinates.
  Skip(cursor, (flags & SND_LARGESOUND ? 2 : 1) + 3 * layout.coord);
}

void SkipFteVoiceChat(MessageCursor& cursor) {
  Skip(cursor, 3);  // sender, generation, sequence
  Skip(cursor, ReadShort(cursor));
}

}  // namespace scrivel
