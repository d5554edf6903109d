#include "quake_reader.h"

#include <cstdint>

#include "demo_image.h"
#include "parallel_walk.h"
#include "quake_protocol.h"

namespace scrivel {

namespace {

using namespace quake;

// In the order they follow the flags: the entity number is one byte, or two
// with U_LONGENTITY; the fields come after it.
constexpr GatedField kEntityUpdateFields[] = {
    {U_LONGENTITY, 1}, {U_MODEL, 1},   {U_FRAME, 1},   {U_COLORMAP, 1},
    {U_SKIN, 1},       {U_EFFECTS, 1}, {U_ORIGIN1, 2}, {U_ANGLE1, 1},
    {U_ORIGIN2, 2},    {U_ANGLE2, 1},  {U_ORIGIN3, 2}, {U_ANGLE3, 1},
};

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
constexpr LengthPrefixedBlocks kBlockFraming{16, std::nullopt};

constexpr LevelStyle kLevelStyle{"DEM v%d\n", 1, true};

struct QuakeReader {
  DemoOutput& out;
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

// The message writes only once it has been read whole. The block's print
// text so far goes ahead of the separator.
void ReadServerInfo(MessageCursor& cursor, QuakeReader& reader) {
  FlushPendingLine(reader.out, reader.line);
  std::int32_t version = ReadLong(cursor);
  Skip(cursor, 2);  // maximum clients, game type
  std::string_view title = ReadString(cursor);
  SkipStringList(cursor);  // models
  SkipStringList(cursor);  // sounds
  if (cursor.overrun) return;
  StartLevel(reader.out, reader.protocolVersion, version, title, kLevelStyle);
}

void ReadTime(MessageCursor& cursor, QuakeReader& reader) {
  float time = ReadFloat(cursor);
  if (!cursor.overrun) SetDemoTime(reader.out, time);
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
    case svc_time: ReadTime(cursor, reader); break;
    case svc_print: ReadPrint(cursor, reader.line); break;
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
    default: return StopOnUnknownMessage(reader.out, opcode, cursor);
  }
  return true;
}

// The blocks start behind the CD track line.
std::uint64_t FirstBlock(const DemoImage& image) {
  MessageCursor cursor = CursorOver(image);
  SkipPast(cursor, '\n');
  return cursor.position;
}

struct QuakeChunks {
  using State = QuakeState;
  static bool Frame(const DemoImage& image, FramePoint& point,
                    std::uint64_t target) {
    return FrameLengthPrefixedBlocks(image, kBlockFraming, point.block, target);
  }
  static RangeEnd Walk(const DemoImage& image, State& state,
                       std::uint64_t from, std::uint64_t to, DemoOutput& out) {
    return WalkQuakeBlocks(image, state, from, to, out);
  }
  static void Place(State&, const FramePoint&) {}
  static bool Same(const State& assumed, const State& actual) {
    return assumed.protocolVersion == actual.protocolVersion;
  }
};

}  // namespace

RangeEnd WalkQuakeBlocks(const DemoImage& image, QuakeState& state,
                         std::uint64_t from, std::uint64_t to,
                         DemoOutput& out) {
  MessageCursor cursor = CursorOver(image);
  QuakeReader reader{out, {}, state.protocolVersion};
  RangeEnd end = WalkLengthPrefixedBlocks(
      cursor, from, to, kBlockFraming, out, reader.line,
      [&] { return ReadMessage(cursor, reader); });
  state.protocolVersion = reader.protocolVersion;
  return end;
}

ReadOutcome ReadQuakeDemo(const DemoImage& image, DemoOutput& out) {
  QuakeState state;
  return OutcomeOf(
      WalkQuakeBlocks(image, state, FirstBlock(image), kNoRangeEnd, out));
}

ReadOutcome ReadQuakeDemoInChunks(const DemoImage& image, DemoOutput& out,
                                  const ChunkPlan& plan) {
  return ReadInChunks<QuakeChunks>(image, out, plan, QuakeState{},
                                   FirstBlock(image));
}

}  // namespace scrivel
