#include "quakeworld_messages.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "bit_count.h"
#include "fte_protocol.h"
#include "quakeworld_protocol.h"

namespace scrivel {

namespace {

using namespace qw;

constexpr std::uint64_t kServerDataTailBytes = 40;

// A part of an indexed model or sound list ends when its index passes the
// last one a byte can hold.
constexpr unsigned kListIndexLimit = 256;

// The split-screen seat list of a ".qwd" server data ends at this byte.
constexpr std::uint8_t kSeatListEnd = 128;
constexpr std::uint8_t kSeatCountMask = 0x7F;

// FTE reads the third player flags byte with any of these negotiated.
constexpr std::uint32_t kExtraPlayerFlagsBits =
    PEXT_TRANS | PEXT_HULLSIZE | PEXT_SCALE | PEXT_FATNESS;

// What each temporary-entity type carries, TE_SPIKE (0) to TEQW_NQGUNSHOT
// (21): an entity, bytes of its own and positions. FTE's types need their
// bit; a type without a layout (16, 17, and any past 21) is an error.
struct TempEntityLayout {
  bool known;
  bool bullet;  // FTE's own: PEXT_TE_BULLET
  bool entity;
  std::uint8_t bytes;
  std::uint8_t positions;
};
constexpr TempEntityLayout kTempEntityLayouts[] = {
    {true, false, false, 0, 1},   // TE_SPIKE
    {true, false, false, 0, 1},   // TE_SUPERSPIKE
    {true, false, false, 1, 1},   // TE_GUNSHOT
    {true, false, false, 0, 1},   // TE_EXPLOSION
    {true, false, false, 0, 1},   // TE_TAREXPLOSION
    {true, false, true, 0, 2},    // TE_LIGHTNING1
    {true, false, true, 0, 2},    // TE_LIGHTNING2
    {true, false, false, 0, 1},   // TE_WIZSPIKE
    {true, false, false, 0, 1},   // TE_KNIGHTSPIKE
    {true, false, true, 0, 2},    // TE_LIGHTNING3
    {true, false, false, 0, 1},   // TE_LAVASPLASH
    {true, false, false, 0, 1},   // TE_TELEPORT
    {true, false, false, 1, 1},   // TE_BLOOD
    {true, false, false, 0, 1},   // TE_LIGHTNINGBLOOD
    {true, true, false, 0, 1},    // TE_BULLET
    {true, true, false, 0, 1},    // TEQW_SUPERBULLET
    {false, false, false, 0, 0},  // 16: Nehahra's explosion, no bit of its own
    {false, false, false, 0, 0},  // 17: the rail trail, as 16
    {true, true, true, 0, 2},     // TEQW_BEAM
    {true, true, false, 2, 1},    // TEQW_EXPLOSION2
    {true, true, false, 0, 1},    // TEQW_NQEXPLOSION
    {true, true, false, 0, 1},    // TEQW_NQGUNSHOT
};

constexpr LevelStyle kQwdLevelStyle{"QWD v%d\n", 2, false};
constexpr LevelStyle kMvdLevelStyle{"MVD v%d\n", 2, false};

std::uint8_t WidthIf(std::uint32_t bits, std::uint32_t negotiated,
                     std::uint8_t bytes) {
  return (bits & negotiated) != 0 ? bytes : 0;
}

// A ".qwd" player's origin: as wide as [coord], or 4 bytes with MVD1 0x01.
void SkipEntityOrigin(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  Skip(cursor, 3 * std::uint64_t{layout.entityCoord});
}

// Static entities and the intermission: each coordinate with its angle;
// only the total width matters.
void SkipOriginAndAngles(MessageCursor& cursor,
                         const QuakeWorldLayout& layout) {
  SkipPosition(cursor, layout);
  SkipAngles(cursor, layout);
}

void SkipSound(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  std::uint16_t channel = ReadShort(cursor);
  if (channel & SND_VOLUME) Skip(cursor, 1);
  if (channel & SND_ATTENUATION) Skip(cursor, 1);
  Skip(cursor, 1);  // sound number
  SkipPosition(cursor, layout);
}

// The more flags of an extended sound: a first byte whose leading one bits
// count the bytes behind it.
std::uint64_t ReadMoreSoundFlags(MessageCursor& cursor) {
  std::uint8_t first = ReadByte(cursor);
  unsigned bytes = 0;
  unsigned bit = 0x80;
  for (; bytes < kMaxMoreFlagsBytes && (first & bit); bit >>= 1) ++bytes;
  // What the leading bits leave of the first byte is the top of the number;
  // with eight bytes behind it nothing is left.
  std::uint64_t flags = bytes < kMaxMoreFlagsBytes
                            ? std::uint64_t{first & (bit - 1)} << (8 * bytes)
                            : 0;
  while (bytes-- > 0) flags |= std::uint64_t{ReadByte(cursor)} << (8 * bytes);
  return flags;
}

// The fields in the order of their flags, as FTE's client reads them.
void SkipExtendedSound(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  std::uint64_t flags = ReadByte(cursor);
  if (flags & FTESND_MOREFLAGS) flags |= ReadMoreSoundFlags(cursor) << 8;
  if (flags & NQSND_VOLUME) Skip(cursor, 1);
  if (flags & NQSND_ATTENUATION) Skip(cursor, 1);
  if (flags & FTESND_PITCHADJ) Skip(cursor, 1);
  if (flags & FTESND_TIMEOFS) Skip(cursor, 2);
  if (flags & FTESND_VELOCITY) Skip(cursor, 6);
  if (flags & DPSND_SPEEDUSHORT4000) Skip(cursor, 2);
  if (flags & NQSND_LARGEENTITY) {
    SkipEntity(cursor, layout);
    Skip(cursor, 1);  // channel
  } else {
    Skip(cursor, 2);  // entity and channel
  }
  Skip(cursor, (flags & NQSND_LARGESOUND) ? 2 : 1);
  SkipPosition(cursor, layout);
}

// Returns false on a type the game's client cannot parse either.
bool SkipTempEntity(MessageCursor& cursor, QuakeWorldWalk& walk) {
  const QuakeWorldLayout& layout = walk.layout;
  std::uint8_t type = ReadByte(cursor);
  if (type >= std::size(kTempEntityLayouts) ||
      !kTempEntityLayouts[type].known ||
      (kTempEntityLayouts[type].bullet && !layout.bulletTempEntities)) {
    return ReportStop(walk.out, StopScope::InBlock, "CL_ParseTEnt: bad type");
  }
  const TempEntityLayout& entity = kTempEntityLayouts[type];
  if (entity.entity) SkipEntity(cursor, layout);
  Skip(cursor, entity.bytes);
  for (unsigned i = 0; i < entity.positions; ++i) SkipPosition(cursor, layout);
  return true;
}

// A negative size (-1 for a file the server does not have) carries no data.
// Chunked downloads number their chunks; a negative number is a notice with
// the file's size and name.
void SkipDownload(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  if (layout.chunkedDownloads) {
    if (ReadLong(cursor) >= 0) {
      Skip(cursor, kDownloadChunkBytes);
    } else {
      Skip(cursor, 4);  // total size
      SkipString(cursor);
    }
    return;
  }
  auto size = static_cast<std::int16_t>(ReadShort(cursor));
  Skip(cursor, 1);  // percentage done
  if (size > 0) Skip(cursor, static_cast<std::uint64_t>(size));
}

// Protocol 27 widened the movement to shorts and gave the second angle its
// own bit; before it the second angle is always there and the top bit gates
// the trailing byte instead.
void SkipPlayerCommand(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  std::uint8_t bits = ReadByte(cursor);
  if (layout.shortMovement) {
    if (bits & CM_ANGLE1) Skip(cursor, 2);
    if (bits & CM_ANGLE2) Skip(cursor, 2);
    if (bits & CM_ANGLE3) Skip(cursor, 2);
    if (bits & CM_FORWARD) Skip(cursor, 2);
    if (bits & CM_SIDE) Skip(cursor, 2);
    if (bits & CM_UP) Skip(cursor, 2);
    if (bits & CM_BUTTONS) Skip(cursor, 1);
    if (bits & CM_IMPULSE) Skip(cursor, 1);
    Skip(cursor, 1);  // msec
  } else {
    if (bits & CM_ANGLE1) Skip(cursor, 2);
    Skip(cursor, 2);  // second angle
    if (bits & CM_ANGLE3) Skip(cursor, 2);
    if (bits & CM_FORWARD) Skip(cursor, 1);
    if (bits & CM_SIDE) Skip(cursor, 1);
    if (bits & CM_UP) Skip(cursor, 1);
    if (bits & CM_BUTTONS) Skip(cursor, 1);
    if (bits & CM_IMPULSE) Skip(cursor, 1);
    if (bits & CM_ANGLE2) Skip(cursor, 1);
  }
}

// A client's own recording: the player's full state, its last command among
// it. Without extensions bits 14 and 15 of the flags are ZQuake's and carry
// nothing.
void SkipPlayerInfo(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  Skip(cursor, 1);  // player number
  std::uint32_t flags = ReadShort(cursor);
  if (layout.extraPlayerFlags && (flags & PF_EXTRA_PFS)) {
    flags |= std::uint32_t{ReadByte(cursor)} << 16;
  }
  SkipEntityOrigin(cursor, layout);
  Skip(cursor, 1);  // frame
  if (flags & PF_MSEC) Skip(cursor, 1);
  if (flags & PF_COMMAND) SkipPlayerCommand(cursor, layout);
  Skip(cursor, GatedFieldBytes(flags, layout.playerFields));
}

// A multi-view recording: every field after the frame has its own flag.
void SkipMultiViewPlayerInfo(MessageCursor& cursor,
                             const QuakeWorldLayout& layout) {
  Skip(cursor, 1);  // player number
  std::uint16_t flags = ReadShort(cursor);
  Skip(cursor, 1);  // frame
  Skip(cursor, GatedFieldBytes(flags, layout.multiViewPlayerFields));
}

void SkipPlayerInfoOf(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  if (layout.multiView) {
    SkipMultiViewPlayerInfo(cursor, layout);
  } else {
    SkipPlayerInfo(cursor, layout);
  }
}

void SkipNails(MessageCursor& cursor, std::uint64_t bytesPerNail) {
  std::uint8_t count = ReadByte(cursor);
  Skip(cursor, bytesPerNail * count);
}

// Older servers send the whole list ended by an empty name. From protocol
// 26 on a list may come in parts: a start index ahead of the names, and the
// index of the next part behind them; a part that fills the last index a
// byte can hold has no empty name, unless the extension that lets the list
// go past it was negotiated: then the names run on to the empty one.
void SkipNameList(MessageCursor& cursor, const QuakeWorldLayout& layout,
                  bool pastByte) {
  if (!layout.indexedLists) {
    while (SkipString(cursor) != 0) {
    }
    return;
  }
  unsigned index = ReadByte(cursor);
  while (SkipString(cursor) != 0) {
    if (++index == kListIndexLimit && !pastByte) break;
  }
  Skip(cursor, 1);  // next start index
}

// The extensions' lists have a 2-byte start index and end only at an empty
// name.
void SkipShortIndexedNameList(MessageCursor& cursor) {
  Skip(cursor, 2);
  while (SkipString(cursor) != 0) {
  }
  Skip(cursor, 1);  // next start index
}

// The word's flags, the low byte that U_MOREBITS announces and, where an
// extension is negotiated, the bytes that U_EVENMORE announces.
void SkipEntityDelta(MessageCursor& cursor, const QuakeWorldLayout& layout,
                     std::uint16_t word) {
  std::uint32_t flags = word & kEntityFlagsMask;
  if (flags & U_MOREBITS) flags |= ReadByte(cursor);
  std::uint32_t more = 0;
  if ((flags & U_EVENMORE) && layout.entityMoreBytes) {
    more = ReadByte(cursor);
    if (more & U_YETMORE) more |= std::uint32_t{ReadByte(cursor)} << 8;
  }
  std::uint64_t bytes = GatedFieldBytes(flags, layout.entityFields) +
                        GatedFieldBytes(more, layout.entityMoreFields);
  // Without the model byte, a model of more than 255 comes as a short.
  if ((more & U_MODELDBL) && !(flags & U_MODEL)) bytes += 2;
  Skip(cursor, bytes);
}

// Entity words up to a zero word. With PEXT_ENTITYDBL a removal carries no
// fields, only the bytes that make up a higher entity number; before it the
// removal bit carries nothing of its own.
void SkipEntityDeltas(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  for (;;) {
    std::uint16_t word = ReadShort(cursor);
    if (word == 0) return;
    if ((word & U_REMOVE) && layout.removalCarriesNumber) {
      if ((word & U_MOREBITS) && (ReadByte(cursor) & U_EVENMORE)) {
        Skip(cursor, 1);
      }
      continue;
    }
    SkipEntityDelta(cursor, layout, word);
  }
}

void SkipDeltaFromZero(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  SkipEntityDelta(cursor, layout, ReadShort(cursor));
}

void SkipLightStyleColour(MessageCursor& cursor) {
  Skip(cursor, 1);  // style
  std::uint8_t bits = ReadByte(cursor);
  if (bits & kLightStyleHighByte) Skip(cursor, 1);
  if (bits & kLightStyleChannels) {
    for (std::uint8_t channel : kLightStyleChannelBits) {
      if (bits & channel) Skip(cursor, 2);
    }
  }
  SkipString(cursor);
}

// A list of seats, each a player number.
void SkipSeatList(MessageCursor& cursor) { Skip(cursor, ReadByte(cursor)); }

void SkipVoiceChat(MessageCursor& cursor) {
  Skip(cursor, 3);  // sender, generation, sequence
  Skip(cursor, ReadShort(cursor));
}

// A multi-view recording ends its last block with the text "EndOfDemo"
// behind the disconnect; a client's own recording has nothing there.
void SkipDisconnect(MessageCursor& cursor, const QuakeWorldWalk& walk) {
  if (walk.layout.multiView && Position(cursor) < walk.blockEnd) {
    SkipString(cursor);
  }
}

// The message writes only once it has been read whole. The print text
// gathered earlier in the block follows the title, at the block's end.
void ReadServerData(MessageCursor& cursor, QuakeWorldWalk& walk) {
  // Extension pairs up to the real version, read as in Quake's server info.
  const ExtensionPairs pairs = ReadExtensionPairs(cursor);
  const QuakeWorldExtensions extensions{pairs.fte, pairs.fte2, pairs.mvd1,
                                        pairs.extended};
  const std::int32_t version = pairs.version;
  // The message that negotiates the layout reads by the bits themselves.
  const std::uint32_t fte = extensions.fte;
  const std::uint32_t fte2 = extensions.fte2;
  bool multiView = walk.layout.multiView;
  Skip(cursor, 4);                               // server count
  SkipString(cursor);                            // game directory
  if (fte2 & PEXT2_MAXPLAYERS) Skip(cursor, 1);  // player slots
  if (multiView) {
    Skip(cursor, 4);  // the server's time at the start of the recording
  } else if (fte2 & PEXT2_MAXPLAYERS) {
    Skip(cursor, ReadByte(cursor) & kSeatCountMask);  // a player per seat
  } else {
    Skip(cursor, 1);  // player slot
    if (fte & PEXT_SPLITSCREEN) {
      while (!Overran(cursor) && ReadByte(cursor) != kSeatListEnd) {
      }
    }
  }
  std::string_view title = ReadString(cursor);
  // Until a version other than 0 is known, this message's own version says
  // whether the tail is there.
  std::int32_t layoutVersion =
      walk.protocolVersion != 0 ? walk.protocolVersion : version;
  if (layoutVersion >= kServerDataTailVersion) {
    Skip(cursor, kServerDataTailBytes);
  }
  if (Overran(cursor)) return;
  StartLevel(walk.out, walk.protocolVersion, version, title,
             multiView ? kMvdLevelStyle : kQwdLevelStyle);
  walk.layout = NegotiatedLayout(extensions, multiView, walk.protocolVersion);
}

// svc_modellist: the list that starts at index 0 names the map first,
// "maps/dm3.bsp".
void ReadModelList(MessageCursor& cursor, QuakeWorldWalk& walk,
                   bool shortIndex) {
  MessageCursor first = cursor;
  unsigned start = 0;
  if (shortIndex) {
    start = ReadShort(first);
  } else if (walk.layout.indexedLists) {
    start = ReadByte(first);
  }
  std::string_view map = ReadString(first);
  if (shortIndex) {
    SkipShortIndexedNameList(cursor);
  } else {
    SkipNameList(cursor, walk.layout, walk.layout.modelListPastByte);
  }
  if (Overran(cursor) || Overran(first) || start != 0 || map.empty()) return;
  ReportMap(walk.out, map);
}

// The scoreboard's messages: svc_updatefrags ([byte] slot, [short] frags),
// svc_updateuserinfo ([byte] slot, [long] user id, [string] info) and
// svc_setinfo ([byte] slot, [string] key, [string] value).
void ReadUpdateFrags(MessageCursor& cursor, QuakeWorldWalk& walk) {
  std::uint8_t slot = ReadByte(cursor);
  auto frags = static_cast<std::int16_t>(ReadShort(cursor));
  if (Overran(cursor)) return;
  ReportPlayer(walk.out, {PlayerUpdateKind::Frags, slot, frags, {}, {}});
}

void ReadUpdateUserinfo(MessageCursor& cursor, QuakeWorldWalk& walk) {
  std::uint8_t slot = ReadByte(cursor);
  Skip(cursor, 4);  // user id
  std::string_view info = ReadString(cursor);
  if (Overran(cursor)) return;
  ReportPlayer(walk.out, {PlayerUpdateKind::Userinfo, slot, 0, {}, info});
}

void ReadSetInfo(MessageCursor& cursor, QuakeWorldWalk& walk) {
  std::uint8_t slot = ReadByte(cursor);
  std::string_view key = ReadString(cursor);
  std::string_view value = ReadString(cursor);
  if (Overran(cursor)) return;
  ReportPlayer(walk.out, {PlayerUpdateKind::InfoKey, slot, 0, key, value});
}

// A message that only the game's client code can read ends its block: the
// walk goes on at the next block, the text read so far kept.
bool EndBlockAtGameCode(MessageCursor& cursor, const QuakeWorldWalk& walk) {
  SetPosition(cursor, walk.blockEnd);
  return true;
}

// svcfte_csqcentities_sized: entries up to a zero number, each but a
// removal stepped over by its size.
void SkipSizedCsqcEntities(MessageCursor& cursor,
                           const QuakeWorldLayout& layout) {
  for (;;) {
    std::uint16_t entry = ReadShort(cursor);
    bool remove = (entry & fte::kEntryRemove) != 0;
    std::uint32_t number = entry & fte::kCsqcNumberMask;
    if (layout.csqcEntityHighByte && (entry & fte::kEntryHighByte)) {
      number = (entry & fte::kEntryNumberMask) |
               std::uint32_t{ReadByte(cursor)} << fte::kEntryHighByteShift;
    }
    if ((number == 0 && !remove) || Overran(cursor)) return;
    if (!remove) Skip(cursor, ReadShort(cursor));
  }
}

// Reads one message; returns false when the file is given up. An opcode of
// an extension that the layout has not negotiated is unknown.
bool ReadMessage(MessageCursor& cursor, QuakeWorldWalk& walk) {
  using M = QuakeWorldMessage;
  std::uint8_t opcode = ReadByte(cursor);
  if (Overran(cursor)) return true;  // the data ended where a message began
  const QuakeWorldLayout& layout = walk.layout;
  switch (layout.messages[opcode]) {
    case M::unknown: return StopOnUnknownMessage(walk.out, opcode, cursor);
    case M::svc_nop: break;
    case M::svc_disconnect: SkipDisconnect(cursor, walk); break;
    case M::svc_updatestat: Skip(cursor, 2); break;
    case M::svc_setview: SkipEntity(cursor, layout); break;
    case M::svc_sound: SkipSound(cursor, layout); break;
    case M::svc_print: ReadPrint(cursor, walk.line, ReadByte(cursor)); break;
    case M::svc_stufftext: SkipString(cursor); break;
    case M::svc_setangle:
      Skip(cursor, layout.setAnglePrefix);
      SkipAngles(cursor, layout);
      break;
    case M::svc_serverdata: ReadServerData(cursor, walk); break;
    case M::svc_lightstyle:
      Skip(cursor, 1);
      SkipString(cursor);
      break;
    case M::svc_updatefrags: ReadUpdateFrags(cursor, walk); break;
    case M::svc_stopsound: Skip(cursor, 2); break;
    case M::svc_damage:
      Skip(cursor, 2);
      SkipPosition(cursor, layout);
      break;
    case M::svc_spawnstatic:
      Skip(cursor, 4);
      SkipOriginAndAngles(cursor, layout);
      break;
    case M::svc_fte_spawnstatic2: SkipDeltaFromZero(cursor, layout); break;
    case M::svc_spawnbaseline:
      Skip(cursor, 2 + 4);
      SkipOriginAndAngles(cursor, layout);
      break;
    case M::svc_temp_entity: return SkipTempEntity(cursor, walk);
    case M::svc_setpause: Skip(cursor, 1); break;
    case M::svcfte_splitscreenconfig: SkipSeatList(cursor); break;
    case M::svc_centerprint: SkipString(cursor); break;
    case M::svc_killedmonster: break;
    case M::svc_foundsecret: break;
    case M::svc_spawnstaticsound:
      SkipPosition(cursor, layout);
      Skip(cursor, 3);
      break;
    case M::svc_intermission: SkipOriginAndAngles(cursor, layout); break;
    case M::svc_finale: SkipString(cursor); break;
    case M::svc_cdtrack: Skip(cursor, 1); break;
    case M::svc_sellscreen: break;
    case M::svc_smallkick: break;
    case M::svc_bigkick: break;
    case M::svc_updateping: Skip(cursor, 3); break;
    case M::svc_updateentertime: Skip(cursor, 5); break;
    case M::svc_updatestatlong: Skip(cursor, 5); break;
    case M::svc_muzzleflash: Skip(cursor, 2); break;
    case M::svc_updateuserinfo: ReadUpdateUserinfo(cursor, walk); break;
    case M::svc_download: SkipDownload(cursor, layout); break;
    case M::svc_playerinfo: SkipPlayerInfoOf(cursor, layout); break;
    case M::svc_nails: SkipNails(cursor, 6); break;
    case M::svc_chokecount: Skip(cursor, 1); break;
    case M::svc_modellist: ReadModelList(cursor, walk, false); break;
    case M::svc_soundlist:
      SkipNameList(cursor, layout, layout.soundListPastByte);
      break;
    case M::svc_packetentities: SkipEntityDeltas(cursor, layout); break;
    case M::svc_deltapacketentities:
      Skip(cursor, 1);
      SkipEntityDeltas(cursor, layout);
      break;
    case M::svc_maxspeed: Skip(cursor, 4); break;
    case M::svc_entgravity: Skip(cursor, 4); break;
    case M::svc_setinfo: ReadSetInfo(cursor, walk); break;
    case M::svc_serverinfo:
      SkipString(cursor);
      SkipString(cursor);
      break;
    case M::svc_updatepl: Skip(cursor, 2); break;
    case M::svc_nails2: SkipNails(cursor, 7); break;
    case M::svcfte_soundextended: SkipExtendedSound(cursor, layout); break;
    case M::svcfte_soundlistshort: SkipShortIndexedNameList(cursor); break;
    case M::svcfte_lightstylecol: SkipLightStyleColour(cursor); break;
    case M::svc_fte_modellistshort: ReadModelList(cursor, walk, true); break;
    case M::svc_fte_spawnbaseline2: SkipDeltaFromZero(cursor, layout); break;
    case M::svcfte_choosesplitclient: Skip(cursor, 1); break;
    case M::svcfte_csqcentities: return EndBlockAtGameCode(cursor, walk);
    case M::svcfte_updatestatstring:
      Skip(cursor, 1);
      SkipString(cursor);
      break;
    case M::svcfte_updatestatfloat: Skip(cursor, 1 + 4); break;
    case M::svc_qizmovoice: Skip(cursor, kQizmoVoiceBytes); break;
    case M::svcfte_cgamepacket: return EndBlockAtGameCode(cursor, walk);
    case M::svc_fte_voicechat: SkipVoiceChat(cursor); break;
    case M::svcfte_setangledelta: Skip(cursor, 6); break;
    case M::svcfte_updateentities:
      return SkipFteEntities(cursor, layout.replacementDeltas, walk.out);
    case M::svcfte_cgamepacket_sized: Skip(cursor, ReadShort(cursor)); break;
    case M::svcfte_temp_entity_sized:
      Skip(cursor, ReadShort(cursor) & fte::kSizedTempEntityBytes);
      break;
    case M::svcfte_csqcentities_sized:
      SkipSizedCsqcEntities(cursor, layout);
      break;
    case M::svcfte_spawnstatic2:
      return SkipFteStatic(cursor, layout.replacementDeltas, walk.out);
    case M::svcfte_spawnbaseline2:
      return SkipFteBaseline(cursor, layout.replacementDeltas, walk.out);
  }
  return true;
}

// The messages of every QuakeWorld server, in opcode order.
constexpr std::array<QuakeWorldMessage, 256> QuakeWorldMessages() {
  using M = QuakeWorldMessage;
  std::array<QuakeWorldMessage, 256> m{};
  m[svc_nop] = M::svc_nop;
  m[svc_disconnect] = M::svc_disconnect;
  m[svc_updatestat] = M::svc_updatestat;
  m[svc_sound] = M::svc_sound;
  m[svc_print] = M::svc_print;
  m[svc_stufftext] = M::svc_stufftext;
  m[svc_setangle] = M::svc_setangle;
  m[svc_serverdata] = M::svc_serverdata;
  m[svc_lightstyle] = M::svc_lightstyle;
  m[svc_updatefrags] = M::svc_updatefrags;
  m[svc_stopsound] = M::svc_stopsound;
  m[svc_damage] = M::svc_damage;
  m[svc_spawnstatic] = M::svc_spawnstatic;
  m[svc_spawnbaseline] = M::svc_spawnbaseline;
  m[svc_temp_entity] = M::svc_temp_entity;
  m[svc_setpause] = M::svc_setpause;
  m[svc_centerprint] = M::svc_centerprint;
  m[svc_killedmonster] = M::svc_killedmonster;
  m[svc_foundsecret] = M::svc_foundsecret;
  m[svc_spawnstaticsound] = M::svc_spawnstaticsound;
  m[svc_intermission] = M::svc_intermission;
  m[svc_finale] = M::svc_finale;
  m[svc_cdtrack] = M::svc_cdtrack;
  m[svc_sellscreen] = M::svc_sellscreen;
  m[svc_smallkick] = M::svc_smallkick;
  m[svc_bigkick] = M::svc_bigkick;
  m[svc_updateping] = M::svc_updateping;
  m[svc_updateentertime] = M::svc_updateentertime;
  m[svc_updatestatlong] = M::svc_updatestatlong;
  m[svc_muzzleflash] = M::svc_muzzleflash;
  m[svc_updateuserinfo] = M::svc_updateuserinfo;
  m[svc_download] = M::svc_download;
  m[svc_playerinfo] = M::svc_playerinfo;
  m[svc_nails] = M::svc_nails;
  m[svc_chokecount] = M::svc_chokecount;
  m[svc_modellist] = M::svc_modellist;
  m[svc_soundlist] = M::svc_soundlist;
  m[svc_packetentities] = M::svc_packetentities;
  m[svc_deltapacketentities] = M::svc_deltapacketentities;
  m[svc_maxspeed] = M::svc_maxspeed;
  m[svc_entgravity] = M::svc_entgravity;
  m[svc_setinfo] = M::svc_setinfo;
  m[svc_serverinfo] = M::svc_serverinfo;
  m[svc_updatepl] = M::svc_updatepl;
  return m;
}
constexpr std::array<QuakeWorldMessage, 256> kQuakeWorldMessages =
    QuakeWorldMessages();

// The extensions' messages, each where what brings it was negotiated.
void AddNegotiatedMessages(std::array<QuakeWorldMessage, 256>& m,
                           const QuakeWorldExtensions& extensions,
                           bool multiView) {
  using M = QuakeWorldMessage;
  const std::uint32_t fte = extensions.fte;
  const std::uint32_t fte2 = extensions.fte2;
  const bool replacementDeltas = (fte2 & PEXT2_REPLACEMENTDELTAS) != 0;
  const bool csqc = (fte & PEXT_CSQC) != 0;
  // FTE's server sends svc_setview under VIEW2 alone, and FTE's client
  // records one whatever was negotiated: any extension pair will do.
  if (extensions.extended || (fte & (PEXT_SETVIEW | PEXT_VIEW2)) != 0)
    m[svc_setview] = M::svc_setview;
  // FTE's client reads 21 and 66 in the replacement form wherever those
  // deltas were negotiated, with or without the bit of their own.
  if (replacementDeltas) {
    m[svc_fte_spawnstatic2] = M::svcfte_spawnstatic2;
    m[svc_fte_spawnbaseline2] = M::svcfte_spawnbaseline2;
  } else if (fte & PEXT_SPAWNSTATIC2) {
    m[svc_fte_spawnstatic2] = M::svc_fte_spawnstatic2;
    m[svc_fte_spawnbaseline2] = M::svc_fte_spawnbaseline2;
  }
  if (fte & PEXT_SPLITSCREEN) {
    m[svcfte_splitscreenconfig] = M::svcfte_splitscreenconfig;
    m[svcfte_choosesplitclient] = M::svcfte_choosesplitclient;
  }
  if (multiView) m[svc_nails2] = M::svc_nails2;
  if ((fte & PEXT_SOUNDDBL) || replacementDeltas)
    m[svcfte_soundextended] = M::svcfte_soundextended;
  if (fte & PEXT_SOUNDDBL) m[svcfte_soundlistshort] = M::svcfte_soundlistshort;
  if (fte & PEXT_LIGHTSTYLECOL)
    m[svcfte_lightstylecol] = M::svcfte_lightstylecol;
  if (fte & PEXT_MODELDBL)
    m[svc_fte_modellistshort] = M::svc_fte_modellistshort;
  if (csqc || replacementDeltas) {
    m[svcfte_updatestatstring] = M::svcfte_updatestatstring;
    m[svcfte_updatestatfloat] = M::svcfte_updatestatfloat;
  }
  // Opcode 83 is ezQuake's voice where FTE's own messages do not claim it.
  // FTE's messages of the game's client code (CSQC): 76 and an unsized 83
  // end their block, whose rest only that code can read; 90, 91 and 92 are
  // stepped over by their sizes.
  if (csqc) {
    m[fte::svcfte_csqcentities] = M::svcfte_csqcentities;
    m[fte::svcfte_cgamepacket] = M::svcfte_cgamepacket;
    m[fte::svcfte_cgamepacket_sized] = M::svcfte_cgamepacket_sized;
    m[fte::svcfte_temp_entity_sized] = M::svcfte_temp_entity_sized;
    m[fte::svcfte_csqcentities_sized] = M::svcfte_csqcentities_sized;
  } else if (extensions.extended) {
    m[svc_qizmovoice] = M::svc_qizmovoice;
  }
  if (fte2 & PEXT2_VOICECHAT) m[svc_fte_voicechat] = M::svc_fte_voicechat;
  if (fte2 & PEXT2_SETANGLEDELTA)
    m[svcfte_setangledelta] = M::svcfte_setangledelta;
  if (replacementDeltas)
    m[fte::svcfte_updateentities] = M::svcfte_updateentities;
}

}  // namespace

void SkipPosition(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  Skip(cursor, 3 * std::uint64_t{layout.coord});
}

void SkipAngles(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  Skip(cursor, 3 * std::uint64_t{layout.angle});
}

void SkipEntity(MessageCursor& cursor, const QuakeWorldLayout& layout) {
  std::uint16_t entity = ReadShort(cursor);
  if (layout.bigEntities && (entity & kBigEntityFlag)) Skip(cursor, 1);
}

SCRIVEL_COUNTS_BITS
QuakeWorldLayout NegotiatedLayout(const QuakeWorldExtensions& extensions,
                                  bool multiView,
                                  std::int32_t protocolVersion) {
  const std::uint32_t fte = extensions.fte;
  const std::uint32_t fte2 = extensions.fte2;
  const std::uint32_t mvd1 = extensions.mvd1;
  const bool replacementDeltas = (fte2 & PEXT2_REPLACEMENTDELTAS) != 0;
  QuakeWorldLayout layout;
  layout.negotiated = extensions;
  layout.protocolVersion = protocolVersion;
  layout.multiView = multiView;
  bool floatCoords = (fte & PEXT_FLOATCOORDS) != 0;
  layout.coord = floatCoords ? 4 : 2;
  layout.angle = floatCoords ? 2 : 1;
  layout.bigEntities = replacementDeltas;
  layout.entityCoord = (mvd1 & MVD_PEXT1_FLOATCOORDS) ? 4 : layout.coord;
  layout.setAnglePrefix =
      multiView || (mvd1 & MVD_PEXT1_HIGHLAGTELEPORT) ? 1 : 0;
  layout.indexedLists = protocolVersion >= kIndexedListVersion;
  layout.shortMovement = protocolVersion >= kShortMovementVersion;
  layout.modelListPastByte = (fte & PEXT_MODELDBL) != 0;
  layout.soundListPastByte = (fte & PEXT_SOUNDDBL) != 0;
  layout.entityMoreBytes = fte != 0;
  layout.removalCarriesNumber = (fte & PEXT_ENTITYDBL) != 0;
  layout.extraPlayerFlags = (fte & kExtraPlayerFlagsBits) != 0;
  layout.chunkedDownloads = (fte & PEXT_CHUNKEDDOWNLOADS) != 0;
  layout.hiddenRecords = (mvd1 & MVD_PEXT1_HIDDEN_MESSAGES) != 0;
  layout.messages = kQuakeWorldMessages;
  AddNegotiatedMessages(layout.messages, extensions, multiView);
  layout.csqcEntityHighByte = replacementDeltas;
  layout.bulletTempEntities = (fte & PEXT_TE_BULLET) != 0;
  const std::uint8_t origin = layout.entityCoord;
  const std::uint8_t angle = layout.angle;
  const GatedField entityFields[] = {
      {U_MODEL, 1},        {U_FRAME, 1},        {U_COLORMAP, 1},
      {U_SKIN, 1},         {U_EFFECTS, 1},      {U_ORIGIN1, origin},
      {U_ANGLE1, angle},   {U_ORIGIN2, origin}, {U_ANGLE2, angle},
      {U_ORIGIN3, origin}, {U_ANGLE3, angle},
  };
  layout.entityFields = WidthsOf<2>(entityFields);
  // FTE reads the last four whatever the bits say.
  const GatedField entityMoreFields[] = {
      {U_SCALE, WidthIf(fte, PEXT_SCALE, 1)},
      {U_TRANS, WidthIf(fte, PEXT_TRANS, 1)},
      {U_FATNESS, WidthIf(fte, PEXT_FATNESS, 1)},
      {U_DRAWFLAGS, WidthIf(fte, PEXT_HEXEN2, 1)},
      {U_ABSLIGHT, WidthIf(fte, PEXT_HEXEN2, 1)},
      {U_COLOURMOD, WidthIf(fte, PEXT_COLOURMOD, 3)},
      {U_DPFLAGS, 1},
      {U_TAGINFO, 4},
      {U_LIGHT, 10},
      {U_EFFECTS16, 1},
  };
  layout.entityMoreFields = WidthsOf<2>(entityMoreFields);
  // ezQuake records PF_COLOURMOD's flag but never its bytes, so it has none.
  const GatedField playerFields[] = {
      {PF_VELOCITY1, 2},
      {PF_VELOCITY2, 2},
      {PF_VELOCITY3, 2},
      {PF_MODEL, 1},
      {PF_SKINNUM, 1},
      {PF_EFFECTS, 1},
      {PF_WEAPONFRAME, 1},
      {PF_SCALE, WidthIf(fte, PEXT_SCALE, 1)},
      {PF_TRANS, WidthIf(fte, PEXT_TRANS, 1)},
      {PF_FATNESS, WidthIf(fte, PEXT_FATNESS, 1)},
      {PF_HULLSIZE_Z, WidthIf(fte, PEXT_HULLSIZE, 1)},
  };
  layout.playerFields = WidthsOf<3>(playerFields);
  // The angles of a multi-view player are always shorts.
  const GatedField multiViewPlayerFields[] = {
      {DF_ORIGIN, layout.coord},
      {DF_ORIGIN << 1, layout.coord},
      {DF_ORIGIN << 2, layout.coord},
      {DF_ANGLES, 2},
      {DF_ANGLES << 1, 2},
      {DF_ANGLES << 2, 2},
      {DF_MODEL, 1},
      {DF_SKINNUM, 1},
      {DF_EFFECTS, 1},
      {DF_WEAPONFRAME, 1},
  };
  layout.multiViewPlayerFields = WidthsOf<2>(multiViewPlayerFields);
  layout.replacementDeltas = QuakeWorldFteDeltaLayout(fte, fte2);
  return layout;
}

BlockEnd WalkQuakeWorldMessages(MessageCursor& cursor, std::uint64_t blockEnd,
                                QuakeWorldWalk& walk) {
  EmptyPendingLine(walk.line);
  walk.blockEnd = blockEnd;
  BlockEnd end = WalkBlockMessages(cursor, blockEnd,
                                   [&] { return ReadMessage(cursor, walk); });
  // With keep-going a stop ends the block only, its text so far kept.
  if (end == BlockEnd::Stopped) end = EndStoppedBlock(walk.out, walk.line);
  ReportBlockEnd(walk, Position(cursor), blockEnd);
  return end;
}

RangeEnd StopAtUnknownBlock(QuakeWorldWalk& walk, std::uint64_t blockStart) {
  ReportStop(walk.out, StopScope::WholeFile, "unknown block at 0x%llX\n",
             static_cast<unsigned long long>(blockStart));
  return RangeEnd::Stopped;
}

}  // namespace scrivel
