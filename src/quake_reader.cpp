#include "quake_reader.h"

#include <cstdint>
#include <span>

#include "block_framing.h"
#include "block_walk.h"
#include "darkplaces_messages.h"
#include "demo_image.h"
#include "fte_messages.h"
#include "fte_protocol.h"
#include "parallel_walk.h"
#include "quake_protocol.h"

namespace scrivel {

namespace {

using namespace quake;

// The widths that the PRFL_* flags can give a [coord] and an [angle].
constexpr std::uint8_t kCoordWidths[] = {2, 3, 4};
constexpr std::uint8_t kAngleWidths[] = {1, 2, 4};
constexpr std::size_t kCoordKinds = sizeof kCoordWidths;
constexpr std::size_t kAngleKinds = sizeof kAngleWidths;

// A width that no sum of fields reaches (at most 30 bytes): the entry of a
// U_EXTEND1 that announces a third flags byte, so that the one lookup of the
// fields' total also tells whether that byte follows.
constexpr std::uint8_t kThirdFlagsByteMark = 0x80;

// In the order they follow the flags: the entity number is one byte, or two
// with U_LONGENTITY; the fields come after it. The fields of the third flags
// byte come after these; each is one byte.
constexpr GatedFieldWidths<2> EntityUpdateWidths(std::uint8_t coord,
                                                 std::uint8_t angle,
                                                 bool thirdFlagsByte) {
  const GatedField fields[] = {
      {U_LONGENTITY, 1},
      {U_MODEL, 1},
      {U_FRAME, 1},
      {U_COLORMAP, 1},
      {U_SKIN, 1},
      {U_EFFECTS, 1},
      {U_ORIGIN1, coord},
      {U_ANGLE1, angle},
      {U_ORIGIN2, coord},
      {U_ANGLE2, angle},
      {U_ORIGIN3, coord},
      {U_ANGLE3, angle},
      {U_EXTEND1, thirdFlagsByte ? kThirdFlagsByteMark : std::uint8_t{0}},
  };
  return WidthsOf<2>(fields);
}
constexpr GatedField kEntityUpdateExtensionFields[] = {
    {U_ALPHA, 1}, {U_SCALE, 1}, {U_FRAME2, 1}, {U_MODEL2, 1}, {U_LERPFINISH, 1},
};

// One table per pair of widths, without and with the third flags byte; an
// entity update looks its fields' total up instead of branching per field.
struct EntityUpdateTables {
  GatedFieldWidths<2> byWidths[2][kCoordKinds][kAngleKinds];
};
constexpr EntityUpdateTables MakeEntityUpdateTables() {
  EntityUpdateTables tables;
  for (std::size_t e = 0; e < 2; ++e) {
    for (std::size_t c = 0; c < kCoordKinds; ++c) {
      for (std::size_t a = 0; a < kAngleKinds; ++a) {
        tables.byWidths[e][c][a] =
            EntityUpdateWidths(kCoordWidths[c], kAngleWidths[a], e == 1);
      }
    }
  }
  return tables;
}
constexpr EntityUpdateTables kEntityUpdateTables = MakeEntityUpdateTables();

constexpr GatedField kClientDataViewFields[] = {
    {SU_VIEWHEIGHT, 1}, {SU_IDEALPITCH, 1}, {SU_PUNCH1, 1}, {SU_VELOCITY1, 1},
    {SU_PUNCH2, 1},     {SU_VELOCITY2, 1},  {SU_PUNCH3, 1}, {SU_VELOCITY3, 1},
};
constexpr GatedField kClientDataStatusFields[] = {
    {SU_WEAPONFRAME, 1},
    {SU_ARMOR, 1},
    {SU_WEAPON, 1},
};
// The high bytes of the status fields, then the weapon's alpha.
constexpr GatedField kClientDataExtensionFields[] = {
    {SU_WEAPON2, 1}, {SU_ARMOR2, 1},       {SU_AMMO2, 1},
    {SU_SHELLS2, 1}, {SU_NAILS2, 1},       {SU_ROCKETS2, 1},
    {SU_CELLS2, 1},  {SU_WEAPONFRAME2, 1}, {SU_WEAPONALPHA, 1},
};

// Ahead of the sound's fixed fields; the large entity's channel byte and the
// large sound number's second byte in 666 and 999.
constexpr GatedField kSoundFields[] = {
    {SND_VOLUME, 1},
    {SND_ATTENUATION, 1},
    {SND_LARGEENTITY, 1},
    {SND_LARGESOUND, 1},
};

// A static2's fields beyond a static's: the second bytes of the model and
// of the frame, alpha, scale.
constexpr GatedField kStatic2Fields[] = {
    {B_LARGEMODEL, 1},
    {B_LARGEFRAME, 1},
    {B_ALPHA, 1},
    {B_SCALE, 1},
};

// The body of each temporary-entity type, TE_SPIKE (0) to TE_BEAM (13), as
// [coord]s and other bytes. Higher types carry nothing.
struct TempEntityBody {
  std::uint8_t coords;
  std::uint8_t otherBytes;
};
constexpr TempEntityBody kPoint{3, 0};
constexpr TempEntityBody kBeam{6, 2};  // entity, start, end
constexpr TempEntityBody kTempEntityBodies[] = {
    kPoint, kPoint, kPoint, kPoint, kPoint, kBeam,  kBeam,
    kPoint, kPoint, kBeam,  kPoint, kPoint, {3, 2}, kBeam,
};
constexpr std::size_t kTempEntityTypes =
    sizeof kTempEntityBodies / sizeof kTempEntityBodies[0];

// What differs between the protocols' messages. It is learned with the
// version: the server info's, and svc_version's, which changes the protocol
// but keeps the widths the server info's flags gave.
struct QuakeLayout {
  std::uint8_t coord;  // bytes of a [coord]
  std::uint8_t angle;  // bytes of an [angle]
  // The flag that announces a further flags byte in client data: SU_EXTEND1
  // where the protocol has it.
  std::uint32_t clientDataExtend;
  // The sound flags that the protocol has (see kSoundFields).
  std::uint8_t soundFieldFlags;
  // Whether the opcodes from svc_skybox on exist.
  bool fitzQuakeMessages;
  // The entity number and the fields of the first two flags bytes, and
  // whether U_EXTEND1 announces a third.
  const GatedFieldWidths<2>* entityUpdate;
  // FTE's replacement deltas where the server info's FTE2 pair negotiated
  // them: entities, baselines, statics and stats as FTE's messages, and
  // svc_sound with FTE's fields.
  FteDeltaLayout fteDeltas{};
  // svc_time's input ack behind the time (FTE2 PREDINFO).
  std::uint8_t timeAckBytes = 0;
  bool voiceChat = false;     // svcfte_voicechat (FTE2 VOICECHAT)
  bool latePrecache = false;  // svcdp_precache (any FTE2 bits)
  // DarkPlaces' protocols read their messages by their own table.
  const darkplaces::Layout* darkPlaces;
  // Whether a text command that begins a download switches to DarkPlaces'
  // table: ahead of the first server info only.
  bool downloadBegins;
};

constexpr QuakeLayout kNetQuakeLayout{
    .coord = 2,
    .angle = 1,
    .clientDataExtend = 0,
    .soundFieldFlags = SND_VOLUME | SND_ATTENUATION,
    .fitzQuakeMessages = false,
    .entityUpdate = &kEntityUpdateTables.byWidths[0][0][0],
    .darkPlaces = nullptr,
    .downloadBegins = false,
};

constexpr QuakeLayout kFitzQuakeLayout{
    .coord = 2,
    .angle = 1,
    .clientDataExtend = SU_EXTEND1,
    .soundFieldFlags =
        SND_VOLUME | SND_ATTENUATION | SND_LARGEENTITY | SND_LARGESOUND,
    .fitzQuakeMessages = true,
    .entityUpdate = &kEntityUpdateTables.byWidths[1][0][0],
    .darkPlaces = nullptr,
    .downloadBegins = false,
};

// Before the first server info: 15, where a download may begin.
constexpr QuakeLayout BeforeServerInfo() {
  QuakeLayout layout = kNetQuakeLayout;
  layout.downloadBegins = true;
  return layout;
}
constexpr QuakeLayout kBeforeServerInfoLayout = BeforeServerInfo();

constexpr QuakeLayout DarkPlaces(const darkplaces::Layout& family) {
  QuakeLayout layout = kNetQuakeLayout;
  layout.darkPlaces = &family;
  return layout;
}
constexpr QuakeLayout kDownloadPreambleLayout =
    DarkPlaces(darkplaces::kDownloadPreambleLayout);

constexpr LevelStyle kLevelStyle{"DEM v%d\n", 1, true};

struct QuakeReader {
  DemoOutput& out;
  PendingLine line;
  std::int32_t protocolVersion = 0;
  std::uint32_t protocolFlags = 0;
  // One of the constant layouts, or `built` for widths that flags gave.
  // (Behind a pointer, the walk loads the few fields a message needs instead
  // of holding them all in registers.)
  const QuakeLayout* layout = &kNetQuakeLayout;
  QuakeLayout built = kNetQuakeLayout;
  std::int32_t layoutProtocol = 0;  // the protocol that chose the layout
  std::uint32_t fte2 = 0;           // the server info's FTE2 bits
  bool downloadPreamble = false;
  darkplaces::EntityMemory entities{};
  // Set where a message only the game's code can read ended the block; the
  // position of its body.
  bool blockEndedByGameCode = false;
  std::uint64_t gameCodeAt = 0;
  // Whether a server info or version has named a protocol, and whether
  // keep-going has gone on past a stop in this file.
  bool protocolNamed = false;
  bool wentOnAfterStop = false;
};

constexpr auto kEntityUpdateExtensionWidths =
    WidthsOf<3>(kEntityUpdateExtensionFields);
constexpr auto kClientDataViewWidths = WidthsOf<2>(kClientDataViewFields);
constexpr auto kClientDataStatusWidths = WidthsOf<2>(kClientDataStatusFields);
constexpr auto kClientDataExtensionWidths =
    WidthsOf<4>(kClientDataExtensionFields);
constexpr auto kSoundWidths = WidthsOf<1>(kSoundFields);
constexpr auto kStatic2Widths = WidthsOf<1>(kStatic2Fields);

// The protocols read: Quake's, FitzQuake's, RMQ's and DarkPlaces' family
// (and 0, which names none: read as 15).
bool ReadsProtocol(std::int32_t protocol) {
  return protocol == 0 || protocol == PROTOCOL_NETQUAKE ||
         protocol == PROTOCOL_FITZQUAKE || protocol == PROTOCOL_RMQ ||
         darkplaces::LayoutFor(protocol);
}

// 666 and 999 have FitzQuake's messages, DarkPlaces' protocols their own
// table; any other protocol is read as 15 (0: none learned yet). The flags
// are those of a 999 server info (else 0); they set the widths. The FTE2
// bits add FTE's messages; the engines that negotiate them read FitzQuake's
// messages whatever the protocol.
void SetLayout(QuakeReader& reader, std::int32_t protocol, std::uint32_t flags,
               std::uint32_t fte2) {
  reader.layoutProtocol = protocol;
  if (protocol == 0) {
    reader.layout = reader.downloadPreamble ? &kDownloadPreambleLayout
                                            : &kBeforeServerInfoLayout;
    return;
  }
  reader.downloadPreamble = false;
  if (const darkplaces::Layout* family = darkplaces::LayoutFor(protocol)) {
    reader.built = DarkPlaces(*family);
    reader.layout = &reader.built;
    return;
  }
  bool fitzQuake = protocol == PROTOCOL_FITZQUAKE || protocol == PROTOCOL_RMQ;
  reader.layout = fitzQuake ? &kFitzQuakeLayout : &kNetQuakeLayout;
  std::size_t coord = flags & PRFL_FLOATCOORD   ? 2
                      : flags & PRFL_INT32COORD ? 2
                      : flags & PRFL_24BITCOORD ? 1
                                                : 0;
  std::size_t angle = flags & PRFL_FLOATANGLE   ? 2
                      : flags & PRFL_SHORTANGLE ? 1
                                                : 0;
  if (coord == 0 && angle == 0 && fte2 == 0) return;
  reader.built = *reader.layout;
  reader.built.coord = kCoordWidths[coord];
  reader.built.angle = kAngleWidths[angle];
  reader.built.entityUpdate =
      &kEntityUpdateTables.byWidths[fitzQuake][coord][angle];
  reader.built.fteDeltas =
      QuakeFteDeltaLayout(fte2, kCoordWidths[coord], kAngleWidths[angle]);
  reader.built.fitzQuakeMessages |= reader.built.fteDeltas.negotiated;
  reader.built.timeAckBytes = fte2 & fte::PEXT2_PREDINFO ? 2 : 0;
  reader.built.voiceChat = (fte2 & fte::PEXT2_VOICECHAT) != 0;
  reader.built.latePrecache = fte2 != 0;
  reader.layout = &reader.built;
}

// A point (three [coord]s) and a direction (three [angle]s) in the
// protocol's widths.
void SkipPosition(MessageCursor& cursor, const QuakeLayout& layout) {
  Skip(cursor, 3 * layout.coord);
}
void SkipAngles(MessageCursor& cursor, const QuakeLayout& layout) {
  Skip(cursor, 3 * layout.angle);
}

[[gnu::always_inline]] inline void SkipEntityUpdate(MessageCursor& cursor,
                                                    std::uint8_t firstByte,
                                                    const QuakeLayout& layout) {
  std::uint32_t flags = firstByte & ~U_SIGNAL;
  if (flags & U_MOREBITS) flags |= ReadByte(cursor) << 8;
  constexpr std::uint64_t kEntityNumberFirstByte = 1;
  std::uint64_t bytes = GatedFieldBytes(flags, *layout.entityUpdate);
  // The third flags byte comes right after the second, and the fourth after
  // the third; the third's fields join the sum that is stepped over at once.
  if (bytes >= kThirdFlagsByteMark) {
    bytes -= kThirdFlagsByteMark;
    flags |= std::uint32_t{ReadByte(cursor)} << 16;
    if (flags & U_EXTEND2) Skip(cursor, 1);  // no fields yet
    bytes += GatedFieldBytes(flags, kEntityUpdateExtensionWidths);
  }
  Skip(cursor, kEntityNumberFirstByte + bytes);
}

void SkipSound(MessageCursor& cursor, const QuakeLayout& layout) {
  std::uint8_t flags = ReadByte(cursor);
  constexpr std::uint64_t kChannelAndEntityBytes = 2;
  constexpr std::uint64_t kSoundNumberBytes = 1;
  Skip(cursor, GatedFieldBytes(flags & layout.soundFieldFlags, kSoundWidths) +
                   kChannelAndEntityBytes + kSoundNumberBytes);
  SkipPosition(cursor, layout);
}

// The items field is read whatever SU_ITEMS says: the game's own client
// reads it unconditionally, and real recordings carry it with the bit clear.
void SkipClientData(MessageCursor& cursor, const QuakeLayout& layout) {
  std::uint32_t flags = ReadShort(cursor);
  std::uint64_t extensionBytes = 0;
  if (flags & layout.clientDataExtend) {
    flags |= std::uint32_t{ReadByte(cursor)} << 16;
    if (flags & SU_EXTEND2) flags |= std::uint32_t{ReadByte(cursor)} << 24;
    extensionBytes = GatedFieldBytes(flags, kClientDataExtensionWidths);
  }
  constexpr std::uint64_t kItemsBytes = 4;
  // Health, current ammunition, four counts, weapon.
  constexpr std::uint64_t kStatusBytes = 8;
  Skip(cursor, GatedFieldBytes(flags, kClientDataViewWidths) + kItemsBytes +
                   GatedFieldBytes(flags, kClientDataStatusWidths) +
                   kStatusBytes + extensionBytes);
}

void SkipTempEntity(MessageCursor& cursor, const QuakeLayout& layout) {
  std::uint8_t type = ReadByte(cursor);
  if (type >= kTempEntityTypes) return;
  const TempEntityBody& body = kTempEntityBodies[type];
  Skip(cursor, body.coords * layout.coord + body.otherBytes);
}

// Model, frame, colormap and skin, then the origin and the angles
// interleaved.
std::uint64_t StaticBytes(const QuakeLayout& layout) {
  return 4 + 3 * (layout.coord + layout.angle);
}

void SkipStatic2(MessageCursor& cursor, const QuakeLayout& layout) {
  std::uint8_t flags = ReadByte(cursor);
  Skip(cursor, GatedFieldBytes(flags, kStatic2Widths) + StaticBytes(layout));
}

void SkipLocalSound(MessageCursor& cursor) {
  std::uint8_t flags = ReadByte(cursor);
  Skip(cursor, flags & SND_LARGESOUND ? 2 : 1);
}

// Names up to an empty one, which ends the list.
void SkipStringList(MessageCursor& cursor) {
  while (SkipString(cursor) != 0) {
  }
}

// A protocol that has no layout of its own is read with 15's, the first
// protocol's server info being laid out as Quake's whatever its number.
// Where such a number is the file's first, the reader says that it guessed
// (a number met after another protocol was named is read on quietly, as
// damaged bytes often name one). Only after keep-going went on past a stop,
// where the bytes may be anything, does such a number stop: the rest of that
// block is skipped and no level starts.
bool StopsAtUnreadProtocol(const QuakeReader& reader, std::int32_t protocol) {
  return !ReadsProtocol(protocol) && reader.wentOnAfterStop;
}
bool StopOnUnreadProtocol(QuakeReader& reader, std::int32_t protocol) {
  if (reader.protocolNamed) {
    return ReportStop(reader.out, StopScope::InBlock,
                      "protocol %d is not read\n", protocol);
  }
  if (reader.protocolVersion == 0) {
    reader.protocolVersion = protocol;
    ConsoleWrite(reader.out, "DEM v%d\n", protocol);
  }
  return ReportStop(reader.out, StopScope::WholeFile,
                    "protocol %d is not read\n", protocol);
}
bool FirstNamesUnknownProtocol(const QuakeReader& reader,
                               std::int32_t protocol) {
  return !reader.protocolNamed && !ReadsProtocol(protocol);
}

// The message writes only once it has been read whole. The block's print
// text so far goes ahead of the separator. False where the file stops.
bool ReadServerInfo(MessageCursor& cursor, QuakeReader& reader) {
  FlushPendingLine(reader.out, reader.line);
  ExtensionPairs pairs = ReadExtensionPairs(cursor);
  std::int32_t version = pairs.version;
  std::uint32_t flags = 0;
  if (version == PROTOCOL_RMQ)
    flags = static_cast<std::uint32_t>(ReadLong(cursor));
  if (pairs.fte2 & fte::PEXT2_PREDINFO) SkipString(cursor);  // game folder
  Skip(cursor, 2);  // maximum clients, game type
  std::string_view title = ReadString(cursor);
  // The first model is the map, "maps/e1m2.bsp".
  std::string_view map = ReadString(cursor);
  if (!map.empty()) SkipStringList(cursor);  // the other models
  SkipStringList(cursor);                    // sounds
  if (Overran(cursor)) return true;
  if (StopsAtUnreadProtocol(reader, version))
    return StopOnUnreadProtocol(reader, version);
  bool guessed = FirstNamesUnknownProtocol(reader, version);
  // A level starts afresh: its entities are new, and a stop that keep-going
  // went past belongs to the level before.
  reader.protocolNamed = true;
  reader.wentOnAfterStop = false;
  reader.entities = {};
  reader.protocolFlags = flags;
  reader.fte2 = pairs.fte2;
  SetLayout(reader, version, flags, pairs.fte2);
  StartLevel(reader.out, reader.protocolVersion, version, title, kLevelStyle);
  ReportMap(reader.out, map);
  if (guessed) ReportUnknownProtocol(reader.out, version, PROTOCOL_NETQUAKE);
  return true;
}

// svc_updatename, svc_updatecolors and svc_updatefrags: the scoreboard's
// slot, then its name, its colours or its frags (a signed short).
void ReadUpdateName(MessageCursor& cursor, QuakeReader& reader) {
  std::uint8_t slot = ReadByte(cursor);
  std::string_view name = ReadString(cursor);
  if (Overran(cursor)) return;
  ReportPlayer(reader.out, {PlayerUpdateKind::Name, slot, 0, {}, name});
}

void ReadUpdateColors(MessageCursor& cursor, QuakeReader& reader) {
  std::uint8_t slot = ReadByte(cursor);
  std::uint8_t colors = ReadByte(cursor);
  if (Overran(cursor)) return;
  ReportPlayer(reader.out, {PlayerUpdateKind::Colors, slot, colors, {}, {}});
}

void ReadUpdateFrags(MessageCursor& cursor, QuakeReader& reader) {
  std::uint8_t slot = ReadByte(cursor);
  auto frags = static_cast<std::int16_t>(ReadShort(cursor));
  if (Overran(cursor)) return;
  ReportPlayer(reader.out, {PlayerUpdateKind::Frags, slot, frags, {}, {}});
}

void ReadTime(MessageCursor& cursor, QuakeReader& reader) {
  float time = ReadFloat(cursor);
  Skip(cursor, reader.layout->timeAckBytes);
  if (!Overran(cursor)) SetDemoTime(reader.out, time);
}

// The time of FTE's entity message is the server's, as svc_time's is.
bool ReadEntitiesUpdate(MessageCursor& cursor, QuakeReader& reader) {
  float time = 0;
  if (!ReadFteEntities(cursor, reader.layout->fteDeltas, reader.out, time))
    return false;
  if (!Overran(cursor)) SetDemoTime(reader.out, time);
  return true;
}

bool ReadVersion(MessageCursor& cursor, QuakeReader& reader) {
  std::int32_t version = ReadLong(cursor);
  if (Overran(cursor)) return true;
  if (StopsAtUnreadProtocol(reader, version))
    return StopOnUnreadProtocol(reader, version);
  bool guessed = FirstNamesUnknownProtocol(reader, version);
  reader.protocolNamed = true;
  reader.protocolVersion = version;
  SetLayout(reader, version, reader.protocolFlags, reader.fte2);
  if (guessed) ReportUnknownProtocol(reader.out, version, PROTOCOL_NETQUAKE);
  return true;
}

bool Unknown(QuakeReader& reader, std::uint8_t opcode,
             const MessageCursor& cursor) {
  return StopOnUnknownMessage(reader.out, opcode, cursor);
}

// A download ahead of the first server info (the game's client code that
// DarkPlaces records into the demo) switches to DarkPlaces' table, which
// knows the download's messages.
void ReadStuffText(MessageCursor& cursor, QuakeReader& reader) {
  std::string_view command = ReadString(cursor);
  if (Overran(cursor) || !reader.layout->downloadBegins ||
      !darkplaces::BeginsDownload(command)) {
    return;
  }
  reader.downloadPreamble = true;
  SetLayout(reader, reader.layoutProtocol, reader.protocolFlags, reader.fte2);
}

// A message that only the game's client code can read ends its block: the
// walk goes on at the next block, with the text read so far kept.
void EndBlockAtGameCode(MessageCursor& cursor, QuakeReader& reader) {
  reader.blockEndedByGameCode = true;
  reader.gameCodeAt = Position(cursor);
  SetPosition(cursor, Limit(cursor));
}

bool ReadDarkPlacesMessage(MessageCursor& cursor, std::uint8_t opcode,
                           QuakeReader& reader) {
  using darkplaces::Step;
  switch (darkplaces::ReadMessage(cursor, opcode, *reader.layout->darkPlaces,
                                  reader.out, reader.line, reader.entities)) {
    case Step::Read: return true;
    case Step::ServerInfo: return ReadServerInfo(cursor, reader);
    case Step::Version: return ReadVersion(cursor, reader);
    case Step::GameCode: EndBlockAtGameCode(cursor, reader); return true;
    case Step::Unknown: return StopOnUnknownMessage(reader.out, opcode, cursor);
  }
  return true;
}

// Reads one message; returns false when the file is given up.
bool ReadMessage(MessageCursor& cursor, QuakeReader& reader) {
  std::uint8_t opcode = ReadByte(cursor);
  const QuakeLayout& layout = *reader.layout;
  if (opcode & U_SIGNAL) {
    // Most messages are entity updates, and most files protocol 15: its
    // table as a constant saves the walk a tenth of its time.
    if (&layout == &kNetQuakeLayout) {
      SkipEntityUpdate(cursor, opcode, kNetQuakeLayout);
      return true;
    }
    if (layout.darkPlaces) return ReadDarkPlacesMessage(cursor, opcode, reader);
    SkipEntityUpdate(cursor, opcode, layout);
    return true;
  }
  if (layout.darkPlaces) return ReadDarkPlacesMessage(cursor, opcode, reader);
  // FitzQuake's opcodes are unknown in the other protocols.
  if (opcode >= svc_skybox && !layout.fitzQuakeMessages)
    return StopOnUnknownMessage(reader.out, opcode, cursor);
  switch (opcode) {
    case svc_bad: break;
    case svc_nop: break;
    case svc_disconnect: break;
    case svc_updatestat: Skip(cursor, 5); break;
    case svc_version: return ReadVersion(cursor, reader);
    case svc_setview: Skip(cursor, 2); break;
    case svc_sound:
      if (layout.fteDeltas.negotiated) {
        SkipFteSound(cursor, layout.fteDeltas);
      } else {
        SkipSound(cursor, layout);
      }
      break;
    case svc_time: ReadTime(cursor, reader); break;
    case svc_print: ReadPrint(cursor, reader.line); break;
    case svc_stufftext: ReadStuffText(cursor, reader); break;
    case svc_setangle: SkipAngles(cursor, layout); break;
    case svc_serverinfo: return ReadServerInfo(cursor, reader);
    case svc_lightstyle:
      Skip(cursor, 1);
      SkipString(cursor);
      break;
    case svc_updatename: ReadUpdateName(cursor, reader); break;
    case svc_updatefrags: ReadUpdateFrags(cursor, reader); break;
    case svc_clientdata: SkipClientData(cursor, layout); break;
    case svc_stopsound: Skip(cursor, 2); break;
    case svc_updatecolors: ReadUpdateColors(cursor, reader); break;
    case svc_particle:
      SkipPosition(cursor, layout);
      Skip(cursor, 3 + 2);  // direction, count, colour
      break;
    case svc_damage:
      Skip(cursor, 2);  // armour, blood
      SkipPosition(cursor, layout);
      break;
    case svc_spawnstatic: Skip(cursor, StaticBytes(layout)); break;
    case fte::svcfte_spawnstatic2:
      if (!layout.fteDeltas.negotiated) return Unknown(reader, opcode, cursor);
      return SkipFteStatic(cursor, layout.fteDeltas, reader.out);
    case svc_spawnbaseline: Skip(cursor, 2 + StaticBytes(layout)); break;
    case svc_temp_entity: SkipTempEntity(cursor, layout); break;
    case svc_setpause: Skip(cursor, 1); break;
    case svc_signonnum: Skip(cursor, 1); break;
    case svc_centerprint: SkipString(cursor); break;
    case svc_killedmonster: break;
    case svc_foundsecret: break;
    case svc_spawnstaticsound:
      SkipPosition(cursor, layout);
      Skip(cursor, 3);  // sound, volume, attenuation
      break;
    case svc_intermission: break;
    case svc_finale: SkipString(cursor); break;
    case svc_cdtrack: Skip(cursor, 2); break;
    case svc_sellscreen: break;
    case svc_cutscene: SkipString(cursor); break;
    case svc_skybox: SkipString(cursor); break;
    case svc_bf: break;
    case svc_fog: Skip(cursor, 4 + 2); break;  // density, colour; time
    case svc_spawnbaseline2:
      Skip(cursor, 2);  // entity
      SkipStatic2(cursor, layout);
      break;
    case svc_spawnstatic2: SkipStatic2(cursor, layout); break;
    case svc_spawnstaticsound2:
      SkipPosition(cursor, layout);
      Skip(cursor, 4);  // sound, volume, attenuation
      break;
    case fte::svcdp_updatestatbyte:
      if (!layout.fteDeltas.negotiated) return Unknown(reader, opcode, cursor);
      Skip(cursor, 1 + 1);  // stat, value
      break;
    case svc_achievement: SkipString(cursor); break;
    case fte::svcdp_precache:
      if (!layout.latePrecache) return Unknown(reader, opcode, cursor);
      Skip(cursor, 2);  // kind and index
      SkipString(cursor);
      break;
    case svc_localsound: SkipLocalSound(cursor); break;
    case fte::svcfte_spawnbaseline2:
      if (!layout.fteDeltas.negotiated) return Unknown(reader, opcode, cursor);
      return SkipFteBaseline(cursor, layout.fteDeltas, reader.out);
    case fte::svcfte_updatestatstring:
      if (!layout.fteDeltas.negotiated) return Unknown(reader, opcode, cursor);
      Skip(cursor, 1);  // stat
      SkipString(cursor);
      break;
    case fte::svcfte_updatestatfloat:
      if (!layout.fteDeltas.negotiated) return Unknown(reader, opcode, cursor);
      Skip(cursor, 1 + 4);  // stat, value
      break;
    case fte::svcfte_voicechat:
      if (!layout.voiceChat) return Unknown(reader, opcode, cursor);
      SkipFteVoiceChat(cursor);
      break;
    case fte::svcfte_updateentities:
      if (!layout.fteDeltas.negotiated) return Unknown(reader, opcode, cursor);
      return ReadEntitiesUpdate(cursor, reader);
    default: return StopOnUnknownMessage(reader.out, opcode, cursor);
  }
  return true;
}

// Whether a block's first message is other than a time: a time begins an
// unreliable block, in DarkPlaces' recordings. (Looked at once the block is
// walked, so that the walk of the messages carries nothing for the check.)
bool IsReliableBlock(const MessageCursor& cursor, const BlockExtent& block) {
  std::span<const std::uint8_t> messages =
      ViewBytes(cursor, block.messages, block.end);
  return !messages.empty() && messages[0] != svc_time;
}

void CountBlockEnd(BlockEndCheck& check, const MessageCursor& cursor,
                   const BlockExtent& block, const QuakeReader& reader) {
  std::uint64_t blockEnd = block.end;
  std::uint64_t messagesEnd = Position(cursor);
  ++check.blocks;
  if (reader.blockEndedByGameCode) {
    ++check.gameCodeEnds;
    if (IsReliableBlock(cursor, block)) ++check.gameCodeEndsInReliable;
    if (darkplaces::MayHoldPrint(cursor, reader.gameCodeAt, blockEnd))
      ++check.gameCodeEndsBeforePrint;
    return;
  }
  if (messagesEnd == blockEnd) return;
  if (check.misfits++ == 0) {
    check.firstMisfitEnd = blockEnd;
    check.firstMisfitAt = messagesEnd;
  }
}

// The blocks start behind the CD track line.
std::uint64_t FirstBlock(const DemoImage& image) {
  return FirstQuakeBlock(CursorOver(image));
}

// One walk for the program and the tests: `check`, where given, sees where
// the messages of each block walked whole ended.
RangeEnd WalkQuake(const DemoImage& image, QuakeState& state,
                   std::uint64_t from, std::uint64_t to, DemoOutput& out,
                   BlockEndCheck* check) {
  MessageCursor cursor = CursorOver(image);
  QuakeReader reader{out, {}, state.protocolVersion, state.protocolFlags};
  reader.fte2 = state.fte2;
  reader.downloadPreamble = state.downloadPreamble;
  reader.entities = state.entities;
  reader.protocolNamed = state.protocolNamed;
  reader.wentOnAfterStop = state.wentOnAfterStop;
  SetLayout(reader, state.layoutProtocol, state.protocolFlags, state.fte2);
  RangeEnd end = WalkLengthPrefixedBlocks(
      cursor, from, to, kQuakeBlockFraming, out, reader.line,
      [&] {
        bool read = ReadMessage(cursor, reader);
        // A stop that keep-going goes past (see StopsAtUnreadProtocol).
        if (!read && out.skipRestOfBlock) reader.wentOnAfterStop = true;
        return read;
      },
      [&](const BlockExtent& block) {
        if (check) CountBlockEnd(*check, cursor, block, reader);
        reader.blockEndedByGameCode = false;
      });
  state.protocolVersion = reader.protocolVersion;
  state.protocolFlags = reader.protocolFlags;
  state.layoutProtocol = reader.layoutProtocol;
  state.fte2 = reader.fte2;
  state.downloadPreamble = reader.downloadPreamble;
  state.entities = reader.entities;
  state.protocolNamed = reader.protocolNamed;
  state.wentOnAfterStop = reader.wentOnAfterStop;
  return end;
}

}  // namespace

RangeEnd WalkQuakeBlocks(const DemoImage& image, QuakeState& state,
                         std::uint64_t from, std::uint64_t to,
                         DemoOutput& out) {
  return WalkQuake(image, state, from, to, out, nullptr);
}

ReadOutcome ReadQuakeDemo(const DemoImage& image, DemoOutput& out) {
  QuakeState state;
  return OutcomeOf(
      WalkQuake(image, state, FirstBlock(image), kNoRangeEnd, out, nullptr));
}

ReadOutcome ReadQuakeDemoCheckingBlockEnds(const DemoImage& image,
                                           DemoOutput& out,
                                           BlockEndCheck& check) {
  QuakeState state;
  return OutcomeOf(
      WalkQuake(image, state, FirstBlock(image), kNoRangeEnd, out, &check));
}

namespace {

struct QuakeChunks {
  using State = QuakeState;
  static constexpr bool kFramesInRegions = true;
  static FramedBlock Frame(MessageCursor& cursor, FramePoint& point) {
    return FrameLengthPrefixedBlock(cursor, kQuakeBlockFraming, point,
                                    BeginsWithServerInfo);
  }
  // A server info whose version is a protocol read, not 0: the version
  // then names the protocol, whatever the blocks before set, and the level
  // starts afresh (see ReadServerInfo). A server sends its banner
  // first: prints, which every layout reads alike, may stand ahead of it.
  // The look stays inside the block, on a cursor of its own.
  static bool BeginsWithServerInfo(MessageCursor& cursor,
                                   std::uint64_t messages, std::uint64_t end) {
    if (end <= messages || messages >= Limit(cursor)) return false;
    MessageCursor block = BlockCursor(cursor, end);
    SetPosition(block, messages);
    std::uint8_t opcode = ReadByte(block);
    while (opcode == svc_print && !Overran(block)) {
      SkipString(block);
      if (Overran(block) || AtEnd(block)) return false;
      opcode = ReadByte(block);
    }
    if (opcode != svc_serverinfo || Overran(block)) return false;
    std::int32_t version = ReadExtensionPairs(block).version;
    return version != 0 && ReadsProtocol(version) && !Overran(block);
  }
  static RangeEnd Walk(const DemoImage& image, State& state, std::uint64_t from,
                       std::uint64_t to, DemoOutput& out) {
    return WalkQuake(image, state, from, to, out, nullptr);
  }
  // The server info sets the flags and the layout. The version only tells
  // whether the console has named one: the level's own line goes out
  // unless the blocks before named one, and from then on the version is
  // not 0 either way.
  static bool AtLevelStart(const State&, const FramePoint&, State& start,
                           bool& versionLineFromChunkBefore) {
    start = QuakeState{};
    // The opening chunk holds the file's first level start.
    start.protocolNamed = true;
    versionLineFromChunkBefore = true;
    return true;
  }
  static bool NamesVersion(const State& state) {
    return state.protocolVersion != 0;
  }
};

}  // namespace

ReadOutcome ReadQuakeDemoInChunks(const DemoImage& image, DemoOutput& out,
                                  const ChunkPlan& plan) {
  return ReadInChunks<QuakeChunks>(image, out, plan, QuakeState{},
                                   FirstBlock(image));
}

}  // namespace scrivel
