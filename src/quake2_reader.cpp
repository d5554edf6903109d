#include "quake2_reader.h"

#include <bit>
#include <cstdint>

#include "demo_image.h"

namespace scrivel {

namespace {

// Server message opcodes of the Quake II protocol.
enum Quake2Opcode : std::uint8_t {
  svc_bad = 0,
  svc_muzzleflash = 1,
  svc_muzzleflash2 = 2,
  svc_temp_entity = 3,
  svc_layout = 4,
  svc_inventory = 5,
  svc_nop = 6,
  svc_disconnect = 7,
  svc_reconnect = 8,
  svc_sound = 9,
  svc_print = 10,
  svc_stufftext = 11,
  svc_serverdata = 12,
  svc_configstring = 13,
  svc_spawnbaseline = 14,
  svc_centerprint = 15,
  svc_download = 16,
  svc_playerinfo = 17,
  svc_packetentities = 18,
  svc_deltapacketentities = 19,
  svc_frame = 20,
};

// Protocol versions that change a layout.
constexpr std::int32_t kNoSuppressCountVersion = 26;
constexpr std::int32_t kFirstDownloadDataVersion = 32;

constexpr std::uint64_t kPositionBytes = 6;  // three 16-bit coordinates
constexpr std::uint64_t kDirectionBytes = 1;
constexpr std::uint64_t kInventoryBytes = 512;  // 256 16-bit counts

// Temporary-entity types. Types 26 and 27 have no label of their own here,
// and types above 29 carry nothing after the type byte.
enum TempEntityType : std::uint8_t {
  TE_GUNSHOT = 0,
  TE_BLOOD = 1,
  TE_BLASTER = 2,
  TE_RAILTRAIL = 3,
  TE_SHOTGUN = 4,
  TE_EXPLOSION1 = 5,
  TE_EXPLOSION2 = 6,
  TE_ROCKET_EXPLOSION = 7,
  TE_GRENADE_EXPLOSION = 8,
  TE_SPARKS = 9,
  TE_SPLASH = 10,
  TE_BUBBLETRAIL = 11,
  TE_SCREEN_SPARKS = 12,
  TE_SHIELD_SPARKS = 13,
  TE_BULLET_SPARKS = 14,
  TE_LASER_SPARKS = 15,
  TE_PARASITE_ATTACK = 16,
  TE_ROCKET_EXPLOSION_WATER = 17,
  TE_GRENADE_EXPLOSION_WATER = 18,
  TE_MEDIC_CABLE_ATTACK = 19,
  TE_BFG_EXPLOSION = 20,
  TE_BFG_BIGEXPLOSION = 21,
  TE_BOSSTPORT = 22,
  TE_BFG_LASER = 23,
  TE_GRAPPLE_CABLE = 24,
  TE_WELDING_SPARKS = 25,
  TE_PLASMA_EXPLOSION = 28,
  TE_TUNNEL_SPARKS = 29,
};

constexpr std::uint8_t SND_VOLUME = 0x01;
constexpr std::uint8_t SND_ATTENUATION = 0x02;
constexpr std::uint8_t SND_POS = 0x04;
constexpr std::uint8_t SND_ENT = 0x08;
constexpr std::uint8_t SND_OFFSET = 0x10;

// Entity bits: the first byte, and up to three more announced by the
// continuation bits.
constexpr std::uint32_t U_ORIGIN1 = 0x00000001;
constexpr std::uint32_t U_ORIGIN2 = 0x00000002;
constexpr std::uint32_t U_ANGLE2 = 0x00000004;
constexpr std::uint32_t U_ANGLE3 = 0x00000008;
constexpr std::uint32_t U_FRAME8 = 0x00000010;
constexpr std::uint32_t U_EVENT = 0x00000020;
constexpr std::uint32_t U_MOREBITS1 = 0x00000080;
constexpr std::uint32_t U_NUMBER16 = 0x00000100;
constexpr std::uint32_t U_ORIGIN3 = 0x00000200;
constexpr std::uint32_t U_ANGLE1 = 0x00000400;
constexpr std::uint32_t U_MODEL = 0x00000800;
constexpr std::uint32_t U_RENDERFX8 = 0x00001000;
constexpr std::uint32_t U_EFFECTS8 = 0x00004000;
constexpr std::uint32_t U_MOREBITS2 = 0x00008000;
constexpr std::uint32_t U_SKIN8 = 0x00010000;
constexpr std::uint32_t U_FRAME16 = 0x00020000;
constexpr std::uint32_t U_RENDERFX16 = 0x00040000;
constexpr std::uint32_t U_EFFECTS16 = 0x00080000;
constexpr std::uint32_t U_MODEL2 = 0x00100000;
constexpr std::uint32_t U_MODEL3 = 0x00200000;
constexpr std::uint32_t U_MODEL4 = 0x00400000;
constexpr std::uint32_t U_MOREBITS3 = 0x00800000;
constexpr std::uint32_t U_OLDORIGIN = 0x01000000;
constexpr std::uint32_t U_SKIN16 = 0x02000000;
constexpr std::uint32_t U_SOUND = 0x04000000;
constexpr std::uint32_t U_SOLID = 0x08000000;

constexpr std::uint16_t PS_M_TYPE = 0x0001;
constexpr std::uint16_t PS_M_ORIGIN = 0x0002;
constexpr std::uint16_t PS_M_VELOCITY = 0x0004;
constexpr std::uint16_t PS_M_TIME = 0x0008;
constexpr std::uint16_t PS_M_FLAGS = 0x0010;
constexpr std::uint16_t PS_M_GRAVITY = 0x0020;
constexpr std::uint16_t PS_M_DELTA_ANGLES = 0x0040;
constexpr std::uint16_t PS_VIEWOFFSET = 0x0080;
constexpr std::uint16_t PS_VIEWANGLES = 0x0100;
constexpr std::uint16_t PS_KICKANGLES = 0x0200;
constexpr std::uint16_t PS_BLEND = 0x0400;
constexpr std::uint16_t PS_FOV = 0x0800;
constexpr std::uint16_t PS_WEAPONINDEX = 0x1000;
constexpr std::uint16_t PS_WEAPONFRAME = 0x2000;
constexpr std::uint16_t PS_RDFLAGS = 0x4000;

constexpr std::uint64_t kStatBytes = 2;

// In the order the fields follow the player-state flags; the weapon fields
// come before the blend and the field of view.
constexpr GatedField kPlayerStateFields[] = {
    {PS_M_TYPE, 1},
    {PS_M_ORIGIN, 6},
    {PS_M_VELOCITY, 6},
    {PS_M_TIME, 1},
    {PS_M_FLAGS, 1},
    {PS_M_GRAVITY, 2},
    {PS_M_DELTA_ANGLES, 6},
    {PS_VIEWOFFSET, 3},
    {PS_VIEWANGLES, 6},
    {PS_KICKANGLES, 3},
    {PS_WEAPONINDEX, 1},
    {PS_WEAPONFRAME, 7},  // frame, then three offsets and three angles
    {PS_BLEND, 4},
    {PS_FOV, 1},
    {PS_RDFLAGS, 1},
};

constexpr auto kPlayerStateWidths = WidthsOf<2>(kPlayerStateFields);

// In the order the fields follow the entity number; the skin, effects and
// render effects values stand between the frame and the origin.
constexpr GatedField kEntityDeltaFields[] = {
    {U_MODEL, 1},     {U_MODEL2, 1},  {U_MODEL3, 1},  {U_MODEL4, 1},
    {U_FRAME8, 1},    {U_FRAME16, 2}, {U_ORIGIN1, 2}, {U_ORIGIN2, 2},
    {U_ORIGIN3, 2},   {U_ANGLE1, 1},  {U_ANGLE2, 1},  {U_ANGLE3, 1},
    {U_OLDORIGIN, 6}, {U_SOUND, 1},   {U_EVENT, 1},   {U_SOLID, 2},
};
constexpr auto kEntityDeltaWidths = WidthsOf<4>(kEntityDeltaFields);

// The end marker in place of a block length.
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
constexpr std::uint64_t kBlockHeaderBytes = 4;

struct Quake2Reader {
  LogStream& log;
  PendingLine line;
  std::int32_t protocolVersion = 0;
  bool assertion = false;  // message 19 was met
};

// A value sent in one, two or four bytes: the 8-bit mask alone, the 16-bit
// mask alone, or both for the full 32 bits.
constexpr std::uint64_t SizedValueBytes(std::uint32_t bits, std::uint32_t mask8,
                                        std::uint32_t mask16) {
  std::uint64_t has8 = (bits & mask8) != 0;
  std::uint64_t has16 = (bits & mask16) != 0;
  return has8 + 2 * has16 + (has8 & has16);
}

// Bytes after the type byte, by the layout each type carries.
std::uint64_t TempEntityBytes(std::uint8_t type) {
  switch (type) {
    case TE_GUNSHOT:
    case TE_BLOOD:
    case TE_BLASTER:
    case TE_SHOTGUN:
    case TE_SPARKS:
    case TE_SCREEN_SPARKS:
    case TE_SHIELD_SPARKS:
    case TE_BULLET_SPARKS:
    case 27: return kPositionBytes + kDirectionBytes;
    case TE_RAILTRAIL:
    case TE_BUBBLETRAIL:
    case TE_BFG_LASER:
    case 26: return 2 * kPositionBytes;
    case TE_EXPLOSION1:
    case TE_EXPLOSION2:
    case TE_ROCKET_EXPLOSION:
    case TE_GRENADE_EXPLOSION:
    case TE_ROCKET_EXPLOSION_WATER:
    case TE_GRENADE_EXPLOSION_WATER:
    case TE_BFG_EXPLOSION:
    case TE_BFG_BIGEXPLOSION:
    case TE_BOSSTPORT:
    case TE_PLASMA_EXPLOSION: return kPositionBytes;
    case TE_SPLASH:
    case TE_LASER_SPARKS:
    case TE_WELDING_SPARKS:
    case TE_TUNNEL_SPARKS:  // count, position, direction, colour
      return 1 + kPositionBytes + kDirectionBytes + 1;
    case TE_PARASITE_ATTACK:
    case TE_MEDIC_CABLE_ATTACK: return 2 + 2 * kPositionBytes;  // entity first
    case TE_GRAPPLE_CABLE: return 2 + 3 * kPositionBytes;
    default: return 0;
  }
}

void SkipTempEntity(MessageCursor& cursor) {
  Skip(cursor, TempEntityBytes(ReadByte(cursor)));
}

void SkipSound(MessageCursor& cursor) {
  std::uint8_t flags = ReadByte(cursor);
  Skip(cursor, 1);  // sound index
  SkipIf(cursor, flags, SND_VOLUME, 1);
  SkipIf(cursor, flags, SND_ATTENUATION, 1);
  SkipIf(cursor, flags, SND_OFFSET, 1);  // the offset comes before the entity
  SkipIf(cursor, flags, SND_ENT, 2);
  SkipIf(cursor, flags, SND_POS, kPositionBytes);
}

struct EntityHeader {
  std::uint32_t bits = 0;
  std::uint16_t number = 0;
};

// Each continuation bit is tested on the bits gathered so far.
EntityHeader ReadEntityHeader(MessageCursor& cursor) {
  EntityHeader header;
  header.bits = ReadByte(cursor);
  if (header.bits & U_MOREBITS1) header.bits |= ReadByte(cursor) << 8;
  if (header.bits & U_MOREBITS2) header.bits |= ReadByte(cursor) << 16;
  if (header.bits & U_MOREBITS3) {
    header.bits |= std::uint32_t{ReadByte(cursor)} << 24;
  }
  header.number =
      (header.bits & U_NUMBER16) ? ReadShort(cursor) : ReadByte(cursor);
  return header;
}

// U_REMOVE is not consulted: an entity marked for removal still carries the
// fields its bits announce. Only their total width matters for stepping over
// them; the sized skin, effects and render effects values are worked out
// apart, since each takes its width from two bits.
void SkipEntityDelta(MessageCursor& cursor, std::uint32_t bits) {
  Skip(cursor, GatedFieldBytes(bits, kEntityDeltaWidths) +
                   SizedValueBytes(bits, U_SKIN8, U_SKIN16) +
                   SizedValueBytes(bits, U_EFFECTS8, U_EFFECTS16) +
                   SizedValueBytes(bits, U_RENDERFX8, U_RENDERFX16));
}

void SkipConfigString(MessageCursor& cursor) {
  Skip(cursor, 2);  // index
  SkipString(cursor);
}

void SkipSpawnBaseline(MessageCursor& cursor) {
  SkipEntityDelta(cursor, ReadEntityHeader(cursor).bits);
}

// Entities up to number 0, whose header ends the list whatever its bits say.
// An overrun reads as number 0 too, so the loop always ends.
void SkipPacketEntities(MessageCursor& cursor) {
  for (;;) {
    EntityHeader header = ReadEntityHeader(cursor);
    if (header.number == 0 || cursor.overrun) return;
    SkipEntityDelta(cursor, header.bits);
  }
}

// The statistics follow the fields: a 16-bit value for each bit of the mask.
void SkipPlayerState(MessageCursor& cursor) {
  std::uint16_t flags = ReadShort(cursor);
  Skip(cursor, GatedFieldBytes(flags, kPlayerStateWidths));
  auto statMask = static_cast<std::uint32_t>(ReadLong(cursor));
  Skip(cursor, kStatBytes * std::popcount(statMask));
}

// Older protocols announce a download's size and percentage only.
void SkipDownload(MessageCursor& cursor, const Quake2Reader& reader) {
  std::uint16_t size = ReadShort(cursor);
  Skip(cursor, 1);  // percent
  if (reader.protocolVersion >= kFirstDownloadDataVersion) Skip(cursor, size);
}

void SkipFrame(MessageCursor& cursor, const Quake2Reader& reader) {
  Skip(cursor, 8);  // server frame, delta frame
  if (reader.protocolVersion != kNoSuppressCountVersion) {
    Skip(cursor, 1);  // suppress count
  }
  Skip(cursor, ReadByte(cursor));  // area bits
}

void ReadPrint(MessageCursor& cursor, Quake2Reader& reader) {
  Skip(cursor, 1);  // level
  std::string_view text = ReadString(cursor);
  if (!cursor.overrun && !text.empty()) AppendPendingLine(reader.line, text);
}

// The notices go straight into the log, ahead of the block's print text.
void LogDisconnect(Quake2Reader& reader) {
  LogWrite(reader.log, "Server disconnected\n");
}
void LogReconnect(Quake2Reader& reader) {
  LogWrite(reader.log, "Server disconnected, reconnecting\n");
}

// The message writes only once it has been read whole. The print text of the
// block stays pending, so separator and title stand ahead of it in the log.
void ReadServerData(MessageCursor& cursor, Quake2Reader& reader) {
  std::int32_t version = ReadLong(cursor);
  Skip(cursor, 5);     // server count, attract-loop flag
  SkipString(cursor);  // game directory
  Skip(cursor, 2);     // player number
  std::string_view levelName = ReadString(cursor);
  if (cursor.overrun) return;
  if (reader.protocolVersion == 0) {
    reader.protocolVersion = version;
    ConsoleWrite("DM2 v%d\n", version);
  }
  WriteSeparatorLine(reader.log, 2);
  LogWrite(reader.log, "\x02%s\n", levelName.data());
}

// Message 19 has no layout of its own in a recording: the walk ends, and
// ReadQuake2Demo ends the run.
bool StopOnAssertion(Quake2Reader& reader) {
  reader.assertion = true;
  return false;
}

// Reads one message; returns false when the walk of the file ends here.
bool ReadMessage(MessageCursor& cursor, Quake2Reader& reader) {
  std::uint8_t opcode = ReadByte(cursor);
  switch (opcode) {
    case svc_bad: break;
    case svc_muzzleflash: Skip(cursor, 3); break;
    case svc_muzzleflash2: Skip(cursor, 3); break;
    case svc_temp_entity: SkipTempEntity(cursor); break;
    case svc_layout: SkipString(cursor); break;
    case svc_inventory: Skip(cursor, kInventoryBytes); break;
    case svc_nop: break;
    case svc_disconnect: LogDisconnect(reader); break;
    case svc_reconnect: LogReconnect(reader); break;
    case svc_sound: SkipSound(cursor); break;
    case svc_print: ReadPrint(cursor, reader); break;
    case svc_stufftext: SkipString(cursor); break;
    case svc_serverdata: ReadServerData(cursor, reader); break;
    case svc_configstring: SkipConfigString(cursor); break;
    case svc_spawnbaseline: SkipSpawnBaseline(cursor); break;
    case svc_centerprint: SkipString(cursor); break;
    case svc_download: SkipDownload(cursor, reader); break;
    case svc_playerinfo: SkipPlayerState(cursor); break;
    case svc_packetentities: SkipPacketEntities(cursor); break;
    case svc_deltapacketentities: return StopOnAssertion(reader);
    case svc_frame: SkipFrame(cursor, reader); break;
    default: return StopOnUnknownMessage(opcode, cursor);
  }
  return true;
}

// Blocks up to the end marker or the end of the data. A header cut off by the
// end of the data, or a message that runs past it, ends the walk quietly.
void WalkBlocks(MessageCursor& cursor, Quake2Reader& reader) {
  std::uint64_t blockStart = 0;
  while (blockStart < cursor.length &&
         cursor.length - blockStart >= kBlockHeaderBytes) {
    SetPosition(cursor, blockStart);
    auto messageBytes = static_cast<std::uint32_t>(ReadLong(cursor));
    if (messageBytes == kEndMarker) return;
    std::uint64_t blockEnd = blockStart + kBlockHeaderBytes + messageBytes;
    BlockEnd end =
        WalkBlockWithPendingLine(cursor, blockEnd, reader.log, reader.line,
                                 [&] { return ReadMessage(cursor, reader); });
    if (end != BlockEnd::Complete) return;
    blockStart = blockEnd;
  }
}

}  // namespace

Quake2Outcome WalkQuake2Demo(std::FILE* demo, LogStream& log) {
  std::optional<DemoImage> image = LoadDemoFile(demo);
  if (!image) return Quake2Outcome::Finished;
  MessageCursor cursor = CursorOver(*image);
  Quake2Reader reader{log, {}, 0, false};
  WalkBlocks(cursor, reader);
  return reader.assertion ? Quake2Outcome::Assertion : Quake2Outcome::Finished;
}

void ReadQuake2Demo(std::FILE* demo, LogStream& log) {
  if (WalkQuake2Demo(demo, log) == Quake2Outcome::Assertion) {
    std::fflush(stdout);
    std::fprintf(stderr, "ASSERT at %s:%d\n", "scrivel", 1286);
    CloseLogAndExit(log, 1);
  }
}

}  // namespace scrivel
