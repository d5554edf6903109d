#include "quake2_reader.h"

#include <bit>
#include <cstdint>

#include "bit_count.h"
#include "block_framing.h"
#include "block_walk.h"
#include "demo_image.h"
#include "parallel_walk.h"
#include "quake2_protocol.h"

namespace scrivel {

namespace {

using namespace q2;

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

constexpr LevelStyle kLevelStyle{"DM2 v%d\n", 2, false};

// The game runs at ten server frames a second.
constexpr double kSecondsPerFrame = 0.1;

struct Quake2Reader {
  DemoOutput& out;
  PendingLine line;
  std::int32_t protocolVersion = 0;
  Quake2Layout layout;
  bool assertion = false;  // message 19 was met
  // The recording's time begins at its first frame: a walk's first frame
  // time goes out though no event follows it (the analysis keeps the file's
  // first and lets a later one wait for its event).
  bool firstFrameAhead = true;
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

// The one width of Quake II's coordinates: three 16-bit values.
void SkipPosition(MessageCursor& cursor) { Skip(cursor, kPositionBytes); }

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
  if (flags & SND_POS) SkipPosition(cursor);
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

// The configstrings that name the map and the players; the rest are stepped
// over.
void ReadConfigString(MessageCursor& cursor, Quake2Reader& reader) {
  int index = ReadShort(cursor);
  std::string_view value = ReadString(cursor);
  if (Overran(cursor)) return;
  if (index == CS_MODELS + 1) {
    ReportMap(reader.out, value);
  } else if (index >= CS_PLAYERSKINS && index < CS_GENERAL) {
    ReportPlayer(
        reader.out,
        {PlayerUpdateKind::Quake2Skin, index - CS_PLAYERSKINS, 0, {}, value});
  }
}

// The scoreboard layout carries the scores, where the game sends them.
void ReadLayout(MessageCursor& cursor, Quake2Reader& reader) {
  std::string_view layout = ReadString(cursor);
  if (Overran(cursor)) return;
  ReportPlayer(reader.out, {PlayerUpdateKind::ScoreLayout, -1, 0, {}, layout});
}

void SkipSpawnBaseline(MessageCursor& cursor) {
  SkipEntityDelta(cursor, ReadEntityHeader(cursor).bits);
}

// Entities up to number 0, whose header ends the list whatever its bits say.
// An overrun reads as number 0 too, so the loop always ends.
void SkipPacketEntities(MessageCursor& cursor) {
  for (;;) {
    EntityHeader header = ReadEntityHeader(cursor);
    if (header.number == 0 || Overran(cursor)) return;
    SkipEntityDelta(cursor, header.bits);
  }
}

// The statistics follow the fields: a 16-bit value for each bit of the mask,
// as CL_ParsePlayerstate reads them. STAT_FRAGS, the recording player's own
// score, goes to the analysis.
SCRIVEL_COUNTS_BITS
void ReadPlayerState(MessageCursor& cursor, Quake2Reader& reader) {
  std::uint16_t flags = ReadShort(cursor);
  Skip(cursor, GatedFieldBytes(flags, kPlayerStateWidths));
  auto statMask = static_cast<std::uint32_t>(ReadLong(cursor));
  if (!(statMask & (std::uint32_t{1} << STAT_FRAGS))) {
    Skip(cursor, kStatBytes * std::popcount(statMask));
    return;
  }
  int frags = 0;
  for (int stat = 0; stat < MAX_STATS; ++stat) {
    if (!(statMask & (std::uint32_t{1} << stat))) continue;
    auto value = static_cast<std::int16_t>(ReadShort(cursor));
    if (stat == STAT_FRAGS) frags = value;
  }
  if (Overran(cursor)) return;
  ReportPlayer(reader.out, {PlayerUpdateKind::OwnFrags, -1, frags, {}, {}});
}

// Older protocols announce a download's size and percentage only.
void SkipDownload(MessageCursor& cursor, const Quake2Layout& layout) {
  std::uint16_t size = ReadShort(cursor);
  Skip(cursor, 1);  // percent
  if (layout.downloadData) Skip(cursor, size);
}

void ReadFrame(MessageCursor& cursor, Quake2Reader& reader) {
  std::int32_t frame = ReadLong(cursor);
  if (!Overran(cursor)) {
    SetDemoTime(reader.out, frame * kSecondsPerFrame);
    if (reader.firstFrameAhead) SendPendingTime(reader.out);
    reader.firstFrameAhead = false;
  }
  Skip(cursor, 4);  // delta frame
  if (reader.layout.frameSuppressCount) Skip(cursor, 1);
  Skip(cursor, ReadByte(cursor));  // area bits
}

// The notices go straight into the log, ahead of the block's print text.
void LogDisconnect(Quake2Reader& reader) {
  LogNotice(reader.out, NoticeKind::Disconnect, "Server disconnected");
}
void LogReconnect(Quake2Reader& reader) {
  LogNotice(reader.out, NoticeKind::Reconnect,
            "Server disconnected, reconnecting");
}

// The message writes only once it has been read whole. The print text of the
// block stays pending, so separator and title stand ahead of it in the log.
void ReadServerData(MessageCursor& cursor, Quake2Reader& reader) {
  std::int32_t version = ReadLong(cursor);
  Skip(cursor, 5);     // server count, attract-loop flag
  SkipString(cursor);  // game directory
  auto playerNumber = static_cast<std::int16_t>(ReadShort(cursor));
  std::string_view levelName = ReadString(cursor);
  if (Overran(cursor)) return;
  StartLevel(reader.out, reader.protocolVersion, version, levelName,
             kLevelStyle);
  ReportPlayer(reader.out,
               {PlayerUpdateKind::RecordingPlayer, playerNumber, 0, {}, {}});
  reader.layout = Quake2LayoutOf(reader.protocolVersion);
}

// Message 19 has no layout of its own in a recording: the walk ends, and
// with it the run.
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
    case svc_layout: ReadLayout(cursor, reader); break;
    case svc_inventory: Skip(cursor, kInventoryBytes); break;
    case svc_nop: break;
    case svc_disconnect: LogDisconnect(reader); break;
    case svc_reconnect: LogReconnect(reader); break;
    case svc_sound: SkipSound(cursor); break;
    case svc_print: ReadPrint(cursor, reader.line, ReadByte(cursor)); break;
    case svc_stufftext: SkipString(cursor); break;
    case svc_serverdata: ReadServerData(cursor, reader); break;
    case svc_configstring: ReadConfigString(cursor, reader); break;
    case svc_spawnbaseline: SkipSpawnBaseline(cursor); break;
    case svc_centerprint: SkipString(cursor); break;
    case svc_download: SkipDownload(cursor, reader.layout); break;
    case svc_playerinfo: ReadPlayerState(cursor, reader); break;
    case svc_packetentities: SkipPacketEntities(cursor); break;
    case svc_deltapacketentities: return StopOnAssertion(reader);
    case svc_frame: ReadFrame(cursor, reader); break;
    default: return StopOnUnknownMessage(reader.out, opcode, cursor);
  }
  return true;
}

}  // namespace

// The first version other than 0 holds for the file; until then (version
// 0) the messages read as those of the versions below 26.
Quake2Layout Quake2LayoutOf(std::int32_t protocolVersion) {
  return {.frameSuppressCount = protocolVersion != kNoSuppressCountVersion,
          .downloadData = protocolVersion >= kFirstDownloadDataVersion};
}

// Blocks up to the end marker or the end of the data. A header cut off by the
// end of the data, or a message that runs past it, ends the walk quietly.
RangeEnd WalkQuake2Blocks(const DemoImage& image, Quake2State& state,
                          std::uint64_t from, std::uint64_t to,
                          DemoOutput& out) {
  MessageCursor cursor = CursorOver(image);
  Quake2Reader reader{out, {}, state.protocolVersion, state.layout, false};
  RangeEnd end = WalkLengthPrefixedBlocks(
      cursor, from, to, kQuake2BlockFraming, out, reader.line,
      [&] { return ReadMessage(cursor, reader); });
  state.protocolVersion = reader.protocolVersion;
  state.layout = reader.layout;
  return reader.assertion ? RangeEnd::AssertionFailed : end;
}

ReadOutcome ReadQuake2Demo(const DemoImage& image, DemoOutput& out) {
  Quake2State state;
  return OutcomeOf(WalkQuake2Blocks(image, state, 0, kNoRangeEnd, out));
}

namespace {

struct Quake2Chunks {
  using State = Quake2State;
  static constexpr bool kFramesInRegions = true;
  static FramedBlock Frame(MessageCursor& cursor, FramePoint& point) {
    return FrameLengthPrefixedBlock(
        cursor, kQuake2BlockFraming, point,
        [](MessageCursor& at, std::uint64_t messages, std::uint64_t end) {
          return FirstMessageIs(at, messages, end, svc_serverdata);
        });
  }
  static RangeEnd Walk(const DemoImage& image, State& state, std::uint64_t from,
                       std::uint64_t to, DemoOutput& out) {
    return WalkQuake2Blocks(image, state, from, to, out);
  }
  // The version is the first level's for the rest of the file, and a
  // server data message depends on nothing before it.
  static bool AtLevelStart(const State& opening, const FramePoint&,
                           State& start, bool&) {
    start = opening;
    return opening.protocolVersion != 0;
  }
  static bool NamesVersion(const State& state) {
    return state.protocolVersion != 0;
  }
};

}  // namespace

ReadOutcome ReadQuake2DemoInChunks(const DemoImage& image, DemoOutput& out,
                                   const ChunkPlan& plan) {
  return ReadInChunks<Quake2Chunks>(image, out, plan, Quake2State{}, 0);
}

}  // namespace scrivel
