#include "quake_reader.h"

#include <cstdint>

#include "demo_image.h"

namespace scrivel {

namespace {

// Server message opcodes of the Quake protocol (version 15).
enum QuakeOpcode : std::uint8_t {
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

// A first byte with the top bit set is not an opcode but an entity update.
constexpr std::uint8_t U_SIGNAL = 0x80;

// Entity update flags, after the first byte's top bit is cleared and the
// optional second byte has supplied bits 8 to 15.
constexpr std::uint16_t U_MOREBITS = 0x0001;
constexpr std::uint16_t U_ORIGIN1 = 0x0002;
constexpr std::uint16_t U_ORIGIN2 = 0x0004;
constexpr std::uint16_t U_ORIGIN3 = 0x0008;
constexpr std::uint16_t U_ANGLE2 = 0x0010;
constexpr std::uint16_t U_FRAME = 0x0040;
constexpr std::uint16_t U_ANGLE1 = 0x0100;
constexpr std::uint16_t U_ANGLE3 = 0x0200;
constexpr std::uint16_t U_MODEL = 0x0400;
constexpr std::uint16_t U_COLORMAP = 0x0800;
constexpr std::uint16_t U_SKIN = 0x1000;
constexpr std::uint16_t U_EFFECTS = 0x2000;
constexpr std::uint16_t U_LONGENTITY = 0x4000;

// In the order they follow the flags: the entity number is one byte, or two
// with U_LONGENTITY; the fields come after it.
constexpr GatedField kEntityUpdateFields[] = {
    {U_LONGENTITY, 1}, {U_MODEL, 1},   {U_FRAME, 1},   {U_COLORMAP, 1},
    {U_SKIN, 1},       {U_EFFECTS, 1}, {U_ORIGIN1, 2}, {U_ANGLE1, 1},
    {U_ORIGIN2, 2},    {U_ANGLE2, 1},  {U_ORIGIN3, 2}, {U_ANGLE3, 1},
};

constexpr std::uint8_t SND_VOLUME = 0x01;
constexpr std::uint8_t SND_ATTENUATION = 0x02;

constexpr std::uint16_t SU_VIEWHEIGHT = 0x0001;
constexpr std::uint16_t SU_IDEALPITCH = 0x0002;
constexpr std::uint16_t SU_PUNCH1 = 0x0004;
constexpr std::uint16_t SU_PUNCH2 = 0x0008;
constexpr std::uint16_t SU_PUNCH3 = 0x0010;
constexpr std::uint16_t SU_VELOCITY1 = 0x0020;
constexpr std::uint16_t SU_VELOCITY2 = 0x0040;
constexpr std::uint16_t SU_VELOCITY3 = 0x0080;
constexpr std::uint16_t SU_WEAPONFRAME = 0x1000;
constexpr std::uint16_t SU_ARMOR = 0x2000;
constexpr std::uint16_t SU_WEAPON = 0x4000;

constexpr GatedField kClientDataViewFields[] = {
    {SU_VIEWHEIGHT, 1}, {SU_IDEALPITCH, 1}, {SU_PUNCH1, 1}, {SU_VELOCITY1, 1},
    {SU_PUNCH2, 1},     {SU_VELOCITY2, 1},  {SU_PUNCH3, 1}, {SU_VELOCITY3, 1},
};
constexpr GatedField kClientDataStatusFields[] = {
    {SU_WEAPONFRAME, 1},
    {SU_ARMOR, 1},
    {SU_WEAPON, 1},
};

// Bytes after the type byte of each temporary-entity type, TE_SPIKE (0) to
// TE_BEAM (13). Higher types carry nothing.
constexpr std::uint8_t kTempEntityBytes[] = {6, 6, 6,  6, 6, 14, 14,
                                             6, 6, 14, 6, 6, 8,  14};

// Length, then three floats of view angles, then the messages.
constexpr std::uint64_t kBlockHeaderBytes = 16;

struct QuakeReader {
  LogStream& log;
  PendingLine line;
  std::int32_t protocolVersion = 0;
};

// The gated fields of these messages are only stepped over: the walk needs
// their total width, which tables give in one lookup per flags byte.
constexpr auto kEntityUpdateWidths = WidthsOf<2>(kEntityUpdateFields);
constexpr auto kClientDataViewWidths = WidthsOf<2>(kClientDataViewFields);
constexpr auto kClientDataStatusWidths = WidthsOf<2>(kClientDataStatusFields);

void SkipEntityUpdate(MessageCursor& cursor, std::uint8_t firstByte) {
  std::uint16_t flags = firstByte & ~U_SIGNAL;
  if (flags & U_MOREBITS) flags |= ReadByte(cursor) << 8;
  constexpr std::uint64_t kEntityNumberFirstByte = 1;
  Skip(cursor,
       kEntityNumberFirstByte + GatedFieldBytes(flags, kEntityUpdateWidths));
}

void SkipSound(MessageCursor& cursor) {
  std::uint8_t flags = ReadByte(cursor);
  if (flags & SND_VOLUME) Skip(cursor, 1);
  if (flags & SND_ATTENUATION) Skip(cursor, 1);
  Skip(cursor, 9);  // channel and entity, sound number, origin
}

// The items field is read whatever SU_ITEMS says: the game's own client
// reads it unconditionally, and real recordings carry it with the bit clear.
void SkipClientData(MessageCursor& cursor) {
  std::uint16_t flags = ReadShort(cursor);
  constexpr std::uint64_t kItemsBytes = 4;
  // Health, current ammunition, four counts, weapon.
  constexpr std::uint64_t kStatusBytes = 8;
  Skip(cursor, GatedFieldBytes(flags, kClientDataViewWidths) + kItemsBytes +
                   GatedFieldBytes(flags, kClientDataStatusWidths) +
                   kStatusBytes);
}

void SkipTempEntity(MessageCursor& cursor) {
  std::uint8_t type = ReadByte(cursor);
  if (type < sizeof kTempEntityBytes) Skip(cursor, kTempEntityBytes[type]);
}

// Names up to an empty one, which ends the list.
void SkipStringList(MessageCursor& cursor) {
  while (SkipString(cursor) != 0) {
  }
}

void ReadPrint(MessageCursor& cursor, QuakeReader& reader) {
  std::string_view text = ReadString(cursor);
  if (!cursor.overrun && !text.empty()) AppendPendingLine(reader.line, text);
}

// The message writes only once it has been read whole: its title stays in
// the StringBuffer while the model and sound lists are stepped over.
void ReadServerInfo(MessageCursor& cursor, QuakeReader& reader) {
  FlushPendingLine(reader.log, reader.line);
  std::int32_t version = ReadLong(cursor);
  Skip(cursor, 2);  // maximum clients, game type
  std::string_view title = ReadString(cursor);
  SkipStringList(cursor);  // models
  SkipStringList(cursor);  // sounds
  if (cursor.overrun) return;
  if (reader.protocolVersion == 0) {
    reader.protocolVersion = version;
    ConsoleWrite("DEM v%d\n", version);
  }
  WriteSeparatorLine(reader.log, 1);
  bool endsWithFeed = !title.empty() && title.back() == '\n';
  LogWrite(reader.log, endsWithFeed ? "\x02%s" : "\x02%s\n", title.data());
}

void ReadVersion(MessageCursor& cursor, QuakeReader& reader) {
  std::int32_t version = ReadLong(cursor);
  if (!cursor.overrun) reader.protocolVersion = version;
}

// Reads one message; returns false when the file is given up.
bool ReadMessage(MessageCursor& cursor, QuakeReader& reader) {
  std::uint8_t opcode = ReadByte(cursor);
  if (opcode & U_SIGNAL) {
    SkipEntityUpdate(cursor, opcode);
    return true;
  }
  switch (opcode) {
    case svc_bad: break;
    case svc_nop: break;
    case svc_disconnect: break;
    case svc_updatestat: Skip(cursor, 5); break;
    case svc_version: ReadVersion(cursor, reader); break;
    case svc_setview: Skip(cursor, 2); break;
    case svc_sound: SkipSound(cursor); break;
    case svc_time: Skip(cursor, 4); break;
    case svc_print: ReadPrint(cursor, reader); break;
    case svc_stufftext: SkipString(cursor); break;
    case svc_setangle: Skip(cursor, 3); break;
    case svc_serverinfo: ReadServerInfo(cursor, reader); break;
    case svc_lightstyle:
      Skip(cursor, 1);
      SkipString(cursor);
      break;
    case svc_updatename:
      Skip(cursor, 1);
      SkipString(cursor);
      break;
    case svc_updatefrags: Skip(cursor, 3); break;
    case svc_clientdata: SkipClientData(cursor); break;
    case svc_stopsound: Skip(cursor, 2); break;
    case svc_updatecolors: Skip(cursor, 2); break;
    case svc_particle: Skip(cursor, 11); break;
    case svc_damage: Skip(cursor, 8); break;
    case svc_spawnstatic: Skip(cursor, 13); break;
    case svc_spawnbaseline: Skip(cursor, 15); break;
    case svc_temp_entity: SkipTempEntity(cursor); break;
    case svc_setpause: Skip(cursor, 1); break;
    case svc_signonnum: Skip(cursor, 1); break;
    case svc_centerprint: SkipString(cursor); break;
    case svc_killedmonster: break;
    case svc_foundsecret: break;
    case svc_spawnstaticsound: Skip(cursor, 9); break;
    case svc_intermission: break;
    case svc_finale: SkipString(cursor); break;
    case svc_cdtrack: Skip(cursor, 2); break;
    case svc_sellscreen: break;
    case svc_cutscene: SkipString(cursor); break;
    default: return StopOnUnknownMessage(opcode, cursor);
  }
  return true;
}

void WalkBlocks(MessageCursor& cursor, QuakeReader& reader) {
  SkipPast(cursor, '\n');  // the CD track line
  std::uint64_t blockStart = cursor.position;
  // A header cut off by the end of the data holds no message.
  while (blockStart < cursor.length &&
         cursor.length - blockStart >= kBlockHeaderBytes) {
    SetPosition(cursor, blockStart);
    auto messageBytes = static_cast<std::uint32_t>(ReadLong(cursor));
    SetPosition(cursor, blockStart + kBlockHeaderBytes);
    std::uint64_t blockEnd = blockStart + kBlockHeaderBytes + messageBytes;
    BlockEnd end =
        WalkBlockWithPendingLine(cursor, blockEnd, reader.log, reader.line,
                                 [&] { return ReadMessage(cursor, reader); });
    if (end != BlockEnd::Complete) return;
    blockStart = blockEnd;
  }
}

}  // namespace

void ReadQuakeDemo(std::FILE* demo, LogStream& log) {
  std::optional<DemoImage> image = LoadDemoFile(demo);
  if (!image) return;
  MessageCursor cursor = CursorOver(*image);
  QuakeReader reader{log, {}, 0};
  WalkBlocks(cursor, reader);
}

}  // namespace scrivel
