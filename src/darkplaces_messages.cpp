#include "darkplaces_messages.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

#include "bit_count.h"
#include "quake_protocol.h"

namespace scrivel::darkplaces {

namespace {

namespace q = scrivel::quake;

// How a client data message's fields are laid out.
struct ClientDataLayout {
  std::uint8_t punchAngle;   // bytes per SU_PUNCH field
  std::uint8_t punchVector;  // per SU_PUNCHVEC field
  std::uint8_t velocity;     // per SU_VELOCITY field
  bool itemsAlways;          // the items long comes whatever SU_ITEMS says
  // Bytes of each of health, ammunition, four counts and active weapon (0:
  // the protocol sends its stats apart), and of the gated weapon frame,
  // armour and weapon.
  std::uint8_t statusWidth;
  std::uint8_t weaponWidth;
  std::uint8_t viewZoom;  // bytes of the SU_VIEWZOOM field
};

// The flags and their fields, in the order they follow the flags (their sum
// is all that counts); then the items long where it always comes, and
// health (a [short]) with ammunition, four counts and active weapon where
// the client data carries the stats.
constexpr QuakeClientData ClientDataOf(const ClientDataLayout& data) {
  const GatedField fields[] = {
      {q::SU_VIEWHEIGHT, 1},
      {q::SU_IDEALPITCH, 1},
      {q::SU_PUNCH1, data.punchAngle},
      {q::SU_PUNCH2, data.punchAngle},
      {q::SU_PUNCH3, data.punchAngle},
      {SU_PUNCHVEC1, data.punchVector},
      {SU_PUNCHVEC2, data.punchVector},
      {SU_PUNCHVEC3, data.punchVector},
      {q::SU_VELOCITY1, data.velocity},
      {q::SU_VELOCITY2, data.velocity},
      {q::SU_VELOCITY3, data.velocity},
      {q::SU_ITEMS, static_cast<std::uint8_t>(data.itemsAlways ? 0 : 4)},
      {q::SU_WEAPONFRAME, data.statusWidth},
      {q::SU_ARMOR, data.statusWidth},
      {q::SU_WEAPON, data.weaponWidth},
      {SU_VIEWZOOM, data.viewZoom},
  };
  constexpr unsigned kItemsBytes = 4;
  constexpr unsigned kStatusFieldsAfterHealth = 6;
  unsigned fixed = data.itemsAlways ? kItemsBytes : 0;
  if (data.statusWidth != 0)
    fixed += 2 + kStatusFieldsAfterHealth * data.statusWidth;
  return {.extend = q::SU_EXTEND1,
          .fields = WidthsOf<4>(fields),
          .fixedBytes = static_cast<std::uint8_t>(fixed)};
}

// Ahead of the sound's channel and entity; the sound number is a [short]
// where the protocol makes it one, else by SND_LARGESOUND.
constexpr QuakeSound SoundOf(bool shortSound) {
  const GatedField fields[] = {
      {q::SND_VOLUME, 1},
      {q::SND_ATTENUATION, 1},
      {SND_SPEEDUSHORT4000, 2},
      {q::SND_LARGEENTITY, 1},
      {q::SND_LARGESOUND, static_cast<std::uint8_t>(shortSound ? 0 : 1)},
  };
  return {.fields = WidthsOf<1>(fields),
          .number = static_cast<std::uint8_t>(shortSound ? 2 : 1)};
}
constexpr QuakeSound kSound = SoundOf(false);
constexpr QuakeSound kShortSound = SoundOf(true);

// Client data of Quake's shape (one byte per punch angle and velocity, the
// status fields as bytes), with DarkPlaces' additions.
constexpr ClientDataLayout kQuakeClientData{.punchAngle = 1,
                                            .punchVector = 4,
                                            .velocity = 1,
                                            .itemsAlways = true,
                                            .statusWidth = 1,
                                            .weaponWidth = 1,
                                            .viewZoom = 2};

constexpr ClientDataLayout ClientDataOfDp1To4(std::uint8_t viewZoom) {
  return {.punchAngle = 2,
          .punchVector = 2,
          .velocity = 1,
          .itemsAlways = true,
          .statusWidth = 1,
          .weaponWidth = 1,
          .viewZoom = viewZoom};
}

constexpr ClientDataLayout kDp5ClientData{.punchAngle = 2,
                                          .punchVector = 4,
                                          .velocity = 4,
                                          .itemsAlways = true,
                                          .statusWidth = 2,
                                          .weaponWidth = 2,
                                          .viewZoom = 2};

// DP6 and DP7 send the stats as messages of their own.
constexpr ClientDataLayout kDp6ClientData{.punchAngle = 2,
                                          .punchVector = 4,
                                          .velocity = 4,
                                          .itemsAlways = false,
                                          .statusWidth = 0,
                                          .weaponWidth = 0,
                                          .viewZoom = 2};

constexpr Layout kDp1To4Base{.coord = 2,
                             .angle = 1,
                             .frames = EntityFrames::Dp1,
                             .frameMoveSequence = false,
                             .shortOrigins = false,
                             .clientData = ClientDataOf(ClientDataOfDp1To4(1)),
                             .precacheIsSound = true,
                             .sound = kSound,
                             .sound2 = kShortSound,
                             .soundNumber = 1,
                             .shortModels = false,
                             .extendedUpdates = true,
                             .lmpPosition = 2};

constexpr Layout Dp1() {
  Layout layout = kDp1To4Base;
  layout.coord = 4;
  layout.clientData = ClientDataOf(ClientDataOfDp1To4(2));
  return layout;
}
constexpr Layout Dp2() {
  Layout layout = kDp1To4Base;
  layout.shortOrigins = true;
  return layout;
}
constexpr Layout Dp4() {
  Layout layout = kDp1To4Base;
  layout.frames = EntityFrames::Dp4;
  layout.precacheIsSound = false;
  return layout;
}
constexpr Layout kDp5{.coord = 4,
                      .angle = 2,
                      .frames = EntityFrames::Dp5,
                      .frameMoveSequence = false,
                      .shortOrigins = false,
                      .clientData = ClientDataOf(kDp5ClientData),
                      .precacheIsSound = false,
                      .sound = kSound,
                      .sound2 = kShortSound,
                      .soundNumber = 1,
                      .shortModels = false,
                      .extendedUpdates = true,
                      .lmpPosition = 2};
constexpr Layout Dp6(bool moveSequence) {
  Layout layout = kDp5;
  layout.clientData = ClientDataOf(kDp6ClientData);
  layout.frameMoveSequence = moveSequence;
  return layout;
}
// Quake's widths and client data; frames as DP5's (with DarkPlaces' move
// sequence in the BJP protocols).
constexpr Layout Nehahra(bool bjp, bool shortSounds) {
  ClientDataLayout clientData = kQuakeClientData;
  if (bjp) clientData.weaponWidth = 2;
  return {.coord = 2,
          .angle = 1,
          .frames = EntityFrames::Dp5,
          .frameMoveSequence = bjp,
          .shortOrigins = false,
          .clientData = ClientDataOf(clientData),
          .precacheIsSound = false,
          .sound = shortSounds ? kShortSound : kSound,
          .sound2 = kShortSound,
          .soundNumber = static_cast<std::uint8_t>(shortSounds ? 2 : 1),
          .shortModels = bjp,
          .extendedUpdates = bjp,
          .lmpPosition = static_cast<std::uint8_t>(bjp ? 2 : 1)};
}

constexpr Layout kDp1 = Dp1();
constexpr Layout kDp2 = Dp2();
constexpr Layout kDp3 = kDp1To4Base;
constexpr Layout kDp4 = Dp4();
constexpr Layout kDp6 = Dp6(false);
constexpr Layout kDp7 = Dp6(true);
constexpr Layout kNehahraMovie = Nehahra(false, false);
constexpr Layout kNehahraBjp = Nehahra(true, false);
constexpr Layout kNehahraBjp2 = Nehahra(true, true);

// The one-byte fields of a Quake-style entity update, after the entity
// number; the model, the origins and the angles have widths of their own.
constexpr GatedField kUpdateByteFields[] = {
    {q::U_FRAME, 1},  {q::U_COLORMAP, 1}, {q::U_SKIN, 1},  {q::U_EFFECTS, 1},
    {U_ALPHA, 1},     {U_SCALE, 1},       {U_EFFECTS2, 1}, {U_GLOWSIZE, 1},
    {U_GLOWCOLOR, 1}, {U_COLORMOD, 1},    {U_FRAME2, 1},   {U_MODEL2, 1},
};

void SkipCoords(MessageCursor& cursor, const Layout& layout, unsigned count) {
  Skip(cursor, std::uint64_t{count} * layout.coord);
}

}  // namespace

// A Quake-style update: the first byte's low seven bits, then further flags
// bytes.
SCRIVEL_COUNTS_BITS
void SkipEntityUpdate(MessageCursor& cursor, std::uint8_t firstByte,
                      const Layout& layout) {
  std::uint32_t flags = firstByte & ~q::U_SIGNAL;
  if (flags & q::U_MOREBITS) flags |= std::uint32_t{ReadByte(cursor)} << 8;
  if (layout.extendedUpdates && (flags & q::U_EXTEND1)) {
    flags |= std::uint32_t{ReadByte(cursor)} << 16;
    if (flags & U_EXTEND2) flags |= std::uint32_t{ReadByte(cursor)} << 24;
  }
  Skip(cursor, flags & q::U_LONGENTITY ? 2 : 1);
  if (flags & q::U_MODEL) Skip(cursor, layout.shortModels ? 2 : 1);
  const std::uint32_t origins = q::U_ORIGIN1 | q::U_ORIGIN2 | q::U_ORIGIN3;
  const std::uint32_t angles = q::U_ANGLE1 | q::U_ANGLE2 | q::U_ANGLE3;
  Skip(cursor, std::popcount(flags & origins) * std::uint64_t{layout.coord} +
                   std::popcount(flags & angles) * std::uint64_t{layout.angle});
  SkipGatedFields(cursor, flags, kUpdateByteFields);
  if (!layout.extendedUpdates && (flags & q::U_EXTEND1)) {
    // Transparency as floats: a kind, an amount, and for kind 2 one more.
    // The kind is truncated to a whole number; compared as a float, no
    // value (not a number, or out of an int's range) is undefined.
    float kind = ReadFloat(cursor);
    Skip(cursor, 4);
    if (kind >= 2.0f && kind < 3.0f) Skip(cursor, 4);
  }
}

namespace {

// One to four bytes of bits, the top bit of each announcing the next.
std::uint32_t ReadExtendedBits(MessageCursor& cursor) {
  std::uint32_t bits = ReadByte(cursor);
  for (int shift = 8; shift < 32 && (bits & (1u << (shift - 1))); shift += 8)
    bits |= std::uint32_t{ReadByte(cursor)} << shift;
  return bits;
}

// The fields of DP1 to DP4 entity updates that are one byte whatever the
// protocol, and the others of a fixed width.
constexpr GatedField kEntityStateFields[] = {
    {E_ANGLE1, 1},        {E_ANGLE2, 1},   {E_ANGLE3, 1},
    {E_MODEL1, 1},        {E_MODEL2, 1},   {E_FRAME1, 1},
    {E_FRAME2, 1},        {E_EFFECTS1, 1}, {E_EFFECTS2, 1},
    {E_COLORMAP, 1},      {E_SKIN, 1},     {E_ALPHA, 1},
    {E_SCALE, 1},         {E_GLOWSIZE, 1}, {E_GLOWCOLOR, 1},
    {E_TAGATTACHMENT, 3}, {E_LIGHT, 8},    {E_LIGHTSTYLE, 1},
    {E_LIGHTPFLAGS, 1},
};

// An entity's fields in DP1 to DP4. Where the flags byte comes first, it
// decides the origins' width, and an update without it keeps the entity's
// last.
SCRIVEL_COUNTS_BITS
void SkipEntityState(MessageCursor& cursor, std::uint16_t number,
                     const Layout& layout, EntityMemory& entities) {
  std::uint32_t bits = ReadExtendedBits(cursor);
  unsigned origins = std::popcount(bits & (E_ORIGIN1 | E_ORIGIN2 | E_ORIGIN3));
  if (layout.shortOrigins) {
    Skip(cursor, origins * 2 + (bits & E_FLAGS ? 1 : 0));
  } else {
    if (bits & E_FLAGS) {
      entities.lowPrecision[number] =
          (ReadByte(cursor) & RENDER_LOWPRECISION) != 0;
    }
    Skip(cursor, origins * (entities.lowPrecision[number] ? 2 : 4));
  }
  SkipGatedFields(cursor, bits, kEntityStateFields);
}

// DP1 to DP3: the delta frame and this frame's numbers, the eye, then the
// entities up to kFrameEnd.
void SkipDp1Frame(MessageCursor& cursor, const Layout& layout,
                  EntityMemory& entities) {
  Skip(cursor, 4 + 4 + 3 * 4);
  for (;;) {
    std::uint16_t number = ReadShort(cursor);
    if (number == kFrameEnd || Overran(cursor)) return;
    std::uint16_t entity = number & kEntityNumberMask;
    if (number & kEntityRemoved) {
      entities.lowPrecision[entity] = false;
    } else {
      SkipEntityState(cursor, entity, layout, entities);
    }
  }
}

// DP4: the reference frame's and this frame's numbers, the first entity
// number, then changes; kEntityRemoved announces the last number, which
// carries nothing.
void SkipDp4Frame(MessageCursor& cursor, const Layout& layout,
                  EntityMemory& entities) {
  Skip(cursor, 4 + 4 + 2);
  for (;;) {
    std::uint16_t number = ReadShort(cursor);
    if (Overran(cursor)) return;
    if (number == kEntityRemoved) {
      Skip(cursor, 2);
      return;
    }
    std::uint16_t entity = number & kEntityNumberMask;
    if (number & kEntityRemoved) {
      entities.lowPrecision[entity] = false;
    } else {
      SkipEntityState(cursor, entity, layout, entities);
    }
  }
}

// The fields of a DP5 update of a width of their own, in any order (their
// sum is all that counts); the origin, angles, model, frame, effects, the
// animation and the trail effect after it are apart.
constexpr GatedField kEntityState5Fields[] = {
    {E5_FLAGS, 1},    {E5_SKIN, 1},       {E5_ALPHA, 1},  {E5_SCALE, 1},
    {E5_COLORMAP, 1}, {E5_ATTACHMENT, 3}, {E5_LIGHT, 10}, {E5_GLOW, 2},
    {E5_COLORMOD, 3}, {E5_GLOWMOD, 3},
};

// An animation's blend of one to four frames: a [short] frame, a [short]
// start time and (for more than one) a [byte] weight each; or a skeleton:
// [short] model [byte] bones, seven [short]s a bone.
void SkipComplexAnimation(MessageCursor& cursor) {
  constexpr std::uint8_t kSkeleton = 4;
  std::uint8_t kind = ReadByte(cursor);
  if (kind < kSkeleton) {
    unsigned frames = kind + 1u;
    Skip(cursor, frames * 4 + (frames > 1 ? frames : 0));
  } else if (kind == kSkeleton) {
    Skip(cursor, 2);
    Skip(cursor, ReadByte(cursor) * std::uint64_t{7 * 2});
  }
}

void SkipEntityState5(MessageCursor& cursor) {
  std::uint32_t bits = ReadExtendedBits(cursor);
  std::uint64_t bytes = 0;
  if (bits & E5_ORIGIN) bytes += bits & E5_ORIGIN32 ? 12 : 6;
  if (bits & E5_ANGLES) bytes += bits & E5_ANGLES16 ? 6 : 3;
  if (bits & E5_MODEL) bytes += bits & E5_MODEL16 ? 2 : 1;
  if (bits & E5_FRAME) bytes += bits & E5_FRAME16 ? 2 : 1;
  if (bits & E5_EFFECTS) {
    bytes += bits & E5_EFFECTS32 ? 4 : bits & E5_EFFECTS16 ? 2 : 1;
  }
  Skip(cursor, bytes);
  SkipGatedFields(cursor, bits, kEntityState5Fields);
  if (bits & E5_COMPLEXANIMATION) SkipComplexAnimation(cursor);
  if (bits & E5_TRAILEFFECTNUM) Skip(cursor, 2);
}

// DP5 and later: the frame number (and in DP7 the move sequence), then
// entities up to kEntityRemoved alone.
void SkipDp5Frame(MessageCursor& cursor, const Layout& layout) {
  Skip(cursor, layout.frameMoveSequence ? 8 : 4);
  for (;;) {
    std::uint16_t number = ReadShort(cursor);
    if (number == kEntityRemoved || Overran(cursor)) return;
    if (!(number & kEntityRemoved)) SkipEntityState5(cursor);
  }
}

}  // namespace

void SkipEntityFrame(MessageCursor& cursor, const Layout& layout,
                     EntityMemory& entities) {
  switch (layout.frames) {
    case EntityFrames::Dp1: SkipDp1Frame(cursor, layout, entities); break;
    case EntityFrames::Dp4: SkipDp4Frame(cursor, layout, entities); break;
    case EntityFrames::Dp5: SkipDp5Frame(cursor, layout); break;
  }
}

bool SkipTempEntity(MessageCursor& cursor, const Layout& layout) {
  struct Body {
    std::uint8_t coords;
    std::uint8_t otherBytes;
  };
  std::uint8_t type = ReadByte(cursor);
  Body body{};
  switch (type) {
    case q::TE_SPIKE:
    case q::TE_SUPERSPIKE:
    case q::TE_GUNSHOT:
    case q::TE_EXPLOSION:
    case q::TE_TAREXPLOSION: body = {3, 0}; break;
    case q::TE_LIGHTNING1:
    case q::TE_LIGHTNING2: body = {6, 2}; break;
    case q::TE_WIZSPIKE:
    case q::TE_KNIGHTSPIKE: body = {3, 0}; break;
    case q::TE_LIGHTNING3: body = {6, 2}; break;
    case q::TE_LAVASPLASH:
    case q::TE_TELEPORT: body = {3, 0}; break;
    case q::TE_EXPLOSION2: body = {3, 2}; break;
    case q::TE_BEAM: body = {6, 2}; break;
    case TE_EXPLOSION3: body = {6, 0}; break;
    case TE_LIGHTNING4NEH:
      SkipString(cursor);  // model
      body = {6, 2};
      break;
    case TE_BLOOD:
    case TE_SPARK: body = {3, 4}; break;
    case TE_BLOODSHOWER: body = {7, 2}; break;
    case TE_EXPLOSIONRGB: body = {3, 3}; break;
    case TE_PARTICLECUBE: body = {10, 4}; break;
    case TE_PARTICLERAIN:
    case TE_PARTICLESNOW: body = {9, 3}; break;
    case TE_GUNSHOTQUAD:
    case TE_SPIKEQUAD:
    case TE_SUPERSPIKEQUAD:
    case TE_EXPLOSIONQUAD:
    case TE_SMALLFLASH: body = {3, 0}; break;
    case TE_CUSTOMFLASH: body = {3, 5}; break;
    case TE_FLAMEJET: body = {6, 1}; break;
    case TE_PLASMABURN: body = {3, 0}; break;
    case TE_TEI_G3: body = {9, 0}; break;
    case TE_TEI_SMOKE: body = {6, 1}; break;
    case TE_TEI_BIGEXPLOSION: body = {3, 0}; break;
    case TE_TEI_PLASMAHIT: body = {6, 1}; break;
    default: return false;
  }
  SkipCoords(cursor, layout, body.coords);
  Skip(cursor, body.otherBytes);
  return true;
}

const Layout kDownloadPreambleLayout = kNehahraMovie;

const Layout* LayoutFor(std::int32_t protocol) {
  switch (protocol) {
    case PROTOCOL_DARKPLACES1: return &kDp1;
    case PROTOCOL_DARKPLACES2: return &kDp2;
    case PROTOCOL_NEHAHRAMOVIE: return &kNehahraMovie;
    case PROTOCOL_DARKPLACES3: return &kDp3;
    case PROTOCOL_DARKPLACES4: return &kDp4;
    case PROTOCOL_DARKPLACES5: return &kDp5;
    case PROTOCOL_DARKPLACES6: return &kDp6;
    case PROTOCOL_DARKPLACES7: return &kDp7;
    case PROTOCOL_NEHAHRABJP: return &kNehahraBjp;
    case PROTOCOL_NEHAHRABJP2:
    case PROTOCOL_NEHAHRABJP3: return &kNehahraBjp2;
    default: return nullptr;
  }
}

bool BeginsDownload(std::string_view command) {
  std::size_t start = command.find_first_not_of('\n');
  if (start == std::string_view::npos) return false;
  command.remove_prefix(start);
  std::string_view name(kDownloadBegin);
  return command.substr(0, name.size()) == name &&
         command.size() > name.size() && command[name.size()] == ' ';
}

namespace {
bool IsTextByte(std::uint8_t byte) {
  return byte == '\n' || (byte >= 0x20 && byte < 0x7F);
}
}  // namespace

// Plain text of a few characters that ends a line, then the string's end:
// what a print of the server's looks like.
bool MayHoldPrint(const MessageCursor& cursor, std::uint64_t from,
                  std::uint64_t to) {
  constexpr std::uint64_t kLeastText = 4;
  std::span<const std::uint8_t> bytes = ViewBytes(cursor, 0, to);
  to = bytes.size();
  for (std::uint64_t at = from; at + kLeastText + 1 < to; ++at) {
    if (bytes[at] != q::svc_print) continue;
    std::uint64_t end = at + 1;
    while (end < to && IsTextByte(bytes[end])) ++end;
    if (end < to && bytes[end] == 0 && end - at - 1 >= kLeastText &&
        bytes[end - 1] == '\n') {
      return true;
    }
  }
  return false;
}

}  // namespace scrivel::darkplaces
