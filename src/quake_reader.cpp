#include "quake_reader.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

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

// The flags and their fields, in the order they follow the flags (their sum
// is all that counts): the view, the status fields, and in 666 and 999 the
// status fields' high bytes and the weapon's alpha behind SU_EXTEND1. Every
// message carries the items (whatever SU_ITEMS says: the game's own client
// reads them unconditionally, and real recordings carry them with the bit
// clear), health (a [short]), current ammunition, four counts and weapon.
constexpr QuakeClientData QuakeClientDataOf(std::uint32_t extend) {
  const GatedField fields[] = {
      {SU_VIEWHEIGHT, 1},   {SU_IDEALPITCH, 1},  {SU_PUNCH1, 1},
      {SU_VELOCITY1, 1},    {SU_PUNCH2, 1},      {SU_VELOCITY2, 1},
      {SU_PUNCH3, 1},       {SU_VELOCITY3, 1},   {SU_WEAPONFRAME, 1},
      {SU_ARMOR, 1},        {SU_WEAPON, 1},      {SU_WEAPON2, 1},
      {SU_ARMOR2, 1},       {SU_AMMO2, 1},       {SU_SHELLS2, 1},
      {SU_NAILS2, 1},       {SU_ROCKETS2, 1},    {SU_CELLS2, 1},
      {SU_WEAPONFRAME2, 1}, {SU_WEAPONALPHA, 1},
  };
  constexpr std::uint8_t kItemsBytes = 4;
  constexpr std::uint8_t kStatusBytes = 8;
  return {.extend = extend,
          .fields = WidthsOf<4>(fields),
          .fixedBytes = kItemsBytes + kStatusBytes};
}
constexpr QuakeClientData kNetQuakeClientData = QuakeClientDataOf(0);
constexpr QuakeClientData kFitzQuakeClientData = QuakeClientDataOf(SU_EXTEND1);

// Ahead of the sound's fixed fields; in 666 and 999 the large entity's
// channel byte and the large sound number's second byte.
constexpr QuakeSound QuakeSoundOf(bool fitzQuake) {
  const std::uint8_t large = fitzQuake ? 1 : 0;
  const GatedField fields[] = {
      {SND_VOLUME, 1},
      {SND_ATTENUATION, 1},
      {SND_LARGEENTITY, large},
      {SND_LARGESOUND, large},
  };
  return {.fields = WidthsOf<1>(fields), .number = 1};
}
constexpr QuakeSound kNetQuakeSound = QuakeSoundOf(false);
constexpr QuakeSound kFitzQuakeSound = QuakeSoundOf(true);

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

// Every message of the family, by the label of the protocol that brings it.
// A layout's table says which of them each opcode carries there; an opcode
// whose entry is `unknown` does not exist in that protocol. Where two
// protocols give one opcode different messages (52 is FitzQuake's
// svc_achievement and DarkPlaces' svc_effect), or one message a body of
// another shape, the entries differ, and no case asks which protocol it is.
enum class Message : std::uint8_t {
  unknown,
  // Quake's (0 to 34)
  svc_bad,
  svc_nop,
  svc_disconnect,
  svc_updatestat,
  svc_version,
  svc_setview,
  svc_sound,
  svc_time,
  svc_print,
  svc_stufftext,
  svc_setangle,
  svc_serverinfo,
  svc_lightstyle,
  svc_updatename,
  svc_updatefrags,
  svc_clientdata,
  svc_stopsound,
  svc_updatecolors,
  svc_particle,
  svc_damage,
  svc_spawnstatic,
  svc_spawnbaseline,
  svc_temp_entity,
  svc_setpause,
  svc_signonnum,
  svc_centerprint,
  svc_killedmonster,
  svc_foundsecret,
  svc_spawnstaticsound,
  svc_intermission,
  svc_finale,
  svc_cdtrack,
  svc_sellscreen,
  svc_cutscene,
  // FitzQuake's (svc_skybox and svc_spawnstaticsound2 also DarkPlaces')
  svc_skybox,
  svc_bf,
  svc_fog,
  svc_spawnbaseline2,
  svc_spawnstatic2,
  svc_spawnstaticsound2,
  svc_achievement,
  svc_localsound,
  // DarkPlaces' (svcdp_updatestatbyte and svcdp_precache also FTE's)
  svcdp_showlmp,
  svcdp_hidelmp,
  svcdp_downloaddata,
  svcdp_updatestatbyte,
  svcdp_effect,
  svcdp_effect2,
  svcdp_sound2,  // DP1 to DP3's message 54
  svcdp_precache,
  svcdp_spawnbaseline2,
  svcdp_spawnstatic2,
  svcdp_entities,
  svcdp_csqcentities,
  svcdp_trailparticles,
  svcdp_pointparticles,
  svcdp_pointparticles1,
  // FTE's
  svcfte_spawnstatic2,
  svcfte_spawnbaseline2,
  svcfte_updatestatstring,
  svcfte_updatestatfloat,
  svcfte_voicechat,
  svcfte_updateentities,
  // Quake's messages with a body of the extension's own shape:
  // svc_sound under FTE's replacement deltas, and svc_temp_entity with
  // DarkPlaces' types.
  svc_sound_fte,
  svc_temp_entity_dp,
};

// What each opcode below U_SIGNAL carries.
using MessageTable = std::array<Message, U_SIGNAL>;

constexpr MessageTable NetQuakeMessages() {
  MessageTable m{};
  m[svc_bad] = Message::svc_bad;
  m[svc_nop] = Message::svc_nop;
  m[svc_disconnect] = Message::svc_disconnect;
  m[svc_updatestat] = Message::svc_updatestat;
  m[svc_version] = Message::svc_version;
  m[svc_setview] = Message::svc_setview;
  m[svc_sound] = Message::svc_sound;
  m[svc_time] = Message::svc_time;
  m[svc_print] = Message::svc_print;
  m[svc_stufftext] = Message::svc_stufftext;
  m[svc_setangle] = Message::svc_setangle;
  m[svc_serverinfo] = Message::svc_serverinfo;
  m[svc_lightstyle] = Message::svc_lightstyle;
  m[svc_updatename] = Message::svc_updatename;
  m[svc_updatefrags] = Message::svc_updatefrags;
  m[svc_clientdata] = Message::svc_clientdata;
  m[svc_stopsound] = Message::svc_stopsound;
  m[svc_updatecolors] = Message::svc_updatecolors;
  m[svc_particle] = Message::svc_particle;
  m[svc_damage] = Message::svc_damage;
  m[svc_spawnstatic] = Message::svc_spawnstatic;
  m[svc_spawnbaseline] = Message::svc_spawnbaseline;
  m[svc_temp_entity] = Message::svc_temp_entity;
  m[svc_setpause] = Message::svc_setpause;
  m[svc_signonnum] = Message::svc_signonnum;
  m[svc_centerprint] = Message::svc_centerprint;
  m[svc_killedmonster] = Message::svc_killedmonster;
  m[svc_foundsecret] = Message::svc_foundsecret;
  m[svc_spawnstaticsound] = Message::svc_spawnstaticsound;
  m[svc_intermission] = Message::svc_intermission;
  m[svc_finale] = Message::svc_finale;
  m[svc_cdtrack] = Message::svc_cdtrack;
  m[svc_sellscreen] = Message::svc_sellscreen;
  m[svc_cutscene] = Message::svc_cutscene;
  return m;
}

constexpr MessageTable FitzQuakeMessages() {
  MessageTable m = NetQuakeMessages();
  m[svc_skybox] = Message::svc_skybox;
  m[svc_bf] = Message::svc_bf;
  m[svc_fog] = Message::svc_fog;
  m[svc_spawnbaseline2] = Message::svc_spawnbaseline2;
  m[svc_spawnstatic2] = Message::svc_spawnstatic2;
  m[svc_spawnstaticsound2] = Message::svc_spawnstaticsound2;
  m[svc_achievement] = Message::svc_achievement;
  m[svc_localsound] = Message::svc_localsound;
  return m;
}

// FTE's messages come with FitzQuake's: a server of protocol 15 that
// negotiates FTE2 bits but not the replacement deltas has Quake's messages
// alone, and the replacement deltas bring FitzQuake's whatever the protocol
// (the engines that negotiate them read those). Any FTE2 bits bring the late
// precache, the voice chat bit its message, and the replacement deltas
// their entities, baselines, statics, stats and sound.
struct FteMessages {
  bool replacementDeltas;
  bool voiceChat;
  bool latePrecache;
};
constexpr MessageTable QuakeMessages(bool fitzQuake, FteMessages fte) {
  if (!fitzQuake && !fte.replacementDeltas) return NetQuakeMessages();
  MessageTable m = FitzQuakeMessages();
  if (fte.latePrecache) m[fte::svcdp_precache] = Message::svcdp_precache;
  if (fte.voiceChat) m[fte::svcfte_voicechat] = Message::svcfte_voicechat;
  if (!fte.replacementDeltas) return m;
  m[svc_sound] = Message::svc_sound_fte;
  m[fte::svcfte_spawnstatic2] = Message::svcfte_spawnstatic2;
  m[fte::svcdp_updatestatbyte] = Message::svcdp_updatestatbyte;
  m[fte::svcfte_spawnbaseline2] = Message::svcfte_spawnbaseline2;
  m[fte::svcfte_updatestatstring] = Message::svcfte_updatestatstring;
  m[fte::svcfte_updatestatfloat] = Message::svcfte_updatestatfloat;
  m[fte::svcfte_updateentities] = Message::svcfte_updateentities;
  return m;
}

// Quake's first 35 messages, then DarkPlaces' own; `sound2`: DP1 to DP3,
// whose message 54 is a sound.
constexpr MessageTable DarkPlacesMessages(bool sound2) {
  namespace dp = darkplaces;
  MessageTable m = NetQuakeMessages();
  m[svc_temp_entity] = Message::svc_temp_entity_dp;
  m[dp::svc_showlmp] = Message::svcdp_showlmp;
  m[dp::svc_hidelmp] = Message::svcdp_hidelmp;
  m[dp::svc_skybox] = Message::svc_skybox;
  m[dp::svc_downloaddata] = Message::svcdp_downloaddata;
  m[dp::svc_updatestatubyte] = Message::svcdp_updatestatbyte;
  m[dp::svc_effect] = Message::svcdp_effect;
  m[dp::svc_effect2] = Message::svcdp_effect2;
  m[dp::svc_precache] =
      sound2 ? Message::svcdp_sound2 : Message::svcdp_precache;
  m[dp::svc_spawnbaseline2] = Message::svcdp_spawnbaseline2;
  m[dp::svc_spawnstatic2] = Message::svcdp_spawnstatic2;
  m[dp::svc_entities] = Message::svcdp_entities;
  m[dp::svc_csqcentities] = Message::svcdp_csqcentities;
  m[dp::svc_spawnstaticsound2] = Message::svc_spawnstaticsound2;
  m[dp::svc_trailparticles] = Message::svcdp_trailparticles;
  m[dp::svc_pointparticles] = Message::svcdp_pointparticles;
  m[dp::svc_pointparticles1] = Message::svcdp_pointparticles1;
  return m;
}

// What differs between the protocols' messages. It is learned with the
// version: the server info's, and svc_version's, which changes the protocol
// but keeps the widths the server info's flags gave.
struct QuakeLayout {
  MessageTable messages;
  std::uint8_t coord;  // bytes of a [coord]
  std::uint8_t angle;  // bytes of an [angle]
  const QuakeClientData* clientData;
  const QuakeSound* sound;
  // Bytes of svc_spawnstaticsound's sound number, and of a static's model
  // and frame together.
  std::uint8_t staticSoundNumber = 1;
  std::uint8_t staticModelAndFrame = 2;
  // The entity number and the fields of the first two flags bytes, and
  // whether U_EXTEND1 announces a third (null: DarkPlaces' updates).
  const GatedFieldWidths<2>* entityUpdate;
  // FTE's replacement deltas where the server info's FTE2 pair negotiated
  // them: entities, baselines and statics as FTE's messages.
  FteDeltaLayout fteDeltas{};
  // svc_time's input ack behind the time (FTE2 PREDINFO).
  std::uint8_t timeAckBytes = 0;
  // Whether text commands carry the players' userinfo (FTE2 PREDINFO).
  bool userinfoCommands = false;
  // DarkPlaces' widths, for the messages of its own shape.
  const darkplaces::Layout* darkPlaces;
  // Whether a text command that begins a download switches to DarkPlaces'
  // messages: ahead of the first server info only.
  bool downloadBegins;
};

constexpr QuakeLayout kNetQuakeLayout{
    .messages = NetQuakeMessages(),
    .coord = 2,
    .angle = 1,
    .clientData = &kNetQuakeClientData,
    .sound = &kNetQuakeSound,
    .entityUpdate = &kEntityUpdateTables.byWidths[0][0][0],
    .darkPlaces = nullptr,
    .downloadBegins = false,
};

constexpr QuakeLayout kFitzQuakeLayout{
    .messages = FitzQuakeMessages(),
    .coord = 2,
    .angle = 1,
    .clientData = &kFitzQuakeClientData,
    .sound = &kFitzQuakeSound,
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
  return {
      .messages = DarkPlacesMessages(family.precacheIsSound),
      .coord = family.coord,
      .angle = family.angle,
      .clientData = &family.clientData,
      .sound = &family.sound,
      .staticSoundNumber = family.soundNumber,
      .staticModelAndFrame =
          static_cast<std::uint8_t>(family.shortModels ? 3 : 2),
      .entityUpdate = nullptr,
      .darkPlaces = &family,
      .downloadBegins = false,
  };
}
const QuakeLayout kDownloadPreambleLayout =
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
constexpr auto kStatic2Widths = WidthsOf<1>(kStatic2Fields);

// The protocols read: Quake's, FitzQuake's, RMQ's and DarkPlaces' family
// (and 0, which names none: read as 15).
bool ReadsProtocol(std::int32_t protocol) {
  return protocol == 0 || protocol == PROTOCOL_NETQUAKE ||
         protocol == PROTOCOL_FITZQUAKE || protocol == PROTOCOL_RMQ ||
         darkplaces::LayoutFor(protocol);
}

// The one place that asks which protocol it is: 666 and 999 have FitzQuake's
// messages, DarkPlaces' protocols Quake's first 35 and their own; any other
// protocol is read as 15 (0: none learned yet). The flags are those of a 999
// server info (else 0); they set the widths. The FTE2 bits add FTE's
// messages (see QuakeMessages).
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
  reader.built.messages = QuakeMessages(
      fitzQuake, {.replacementDeltas = reader.built.fteDeltas.negotiated,
                  .voiceChat = (fte2 & fte::PEXT2_VOICECHAT) != 0,
                  .latePrecache = fte2 != 0});
  reader.built.timeAckBytes = fte2 & fte::PEXT2_PREDINFO ? 2 : 0;
  reader.built.userinfoCommands = (fte2 & fte::PEXT2_PREDINFO) != 0;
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

void SkipSound(MessageCursor& cursor, const QuakeSound& sound,
               const QuakeLayout& layout) {
  std::uint8_t flags = ReadByte(cursor);
  constexpr std::uint64_t kChannelAndEntityBytes = 2;
  Skip(cursor, GatedFieldBytes(flags, sound.fields) + kChannelAndEntityBytes +
                   sound.number);
  SkipPosition(cursor, layout);
}

void SkipClientData(MessageCursor& cursor, const QuakeClientData& data) {
  std::uint32_t flags = ReadShort(cursor);
  if (flags & data.extend) {
    flags |= std::uint32_t{ReadByte(cursor)} << 16;
    if (flags & SU_EXTEND2) flags |= std::uint32_t{ReadByte(cursor)} << 24;
  }
  Skip(cursor, GatedFieldBytes(flags, data.fields) + data.fixedBytes);
}

void SkipTempEntity(MessageCursor& cursor, const QuakeLayout& layout) {
  std::uint8_t type = ReadByte(cursor);
  if (type >= kTempEntityTypes) return;
  const TempEntityBody& body = kTempEntityBodies[type];
  Skip(cursor, body.coords * layout.coord + body.otherBytes);
}

// Model and frame, colormap and skin, then the origin and the angles
// interleaved; DarkPlaces' second forms have [short] model and frame.
std::uint64_t StaticBytes(const QuakeLayout& layout) {
  return layout.staticModelAndFrame + 2 + 3 * (layout.coord + layout.angle);
}
std::uint64_t WideStaticBytes(const QuakeLayout& layout) {
  return 4 + 2 + 3 * (layout.coord + layout.angle);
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

// A command's next word, `text` going on behind it: a quoted string without
// its quotes, or the characters up to a blank. False where none is left or
// a quote is not closed.
bool NextWord(std::string_view& text, std::string_view& word) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  if (text.front() == '"') {
    std::size_t end = text.find('"', 1);
    if (end == std::string_view::npos) return false;
    word = text.substr(1, end - 1);
    text.remove_prefix(end + 1);
    return true;
  }
  word = text.substr(0, text.find(' '));
  text.remove_prefix(word.size());
  return true;
}

// The userinfo commands among the lines of a text command (see
// fte::kFullUserinfoCommand), reported as QuakeWorld's svc_updateuserinfo
// and svc_setinfo are; any other line, or one not of that form, is left.
void ReportUserinfoCommands(std::string_view text, QuakeReader& reader) {
  while (!text.empty()) {
    std::size_t lineEnd = text.find('\n');
    std::string_view line = text.substr(0, lineEnd);
    text.remove_prefix(lineEnd == std::string_view::npos ? text.size()
                                                         : lineEnd + 1);
    std::string_view name, slotText, first, second;
    if (!NextWord(line, name) || !NextWord(line, slotText) ||
        !NextWord(line, first)) {
      continue;
    }
    unsigned slot = 0;
    auto [end, error] = std::from_chars(
        slotText.data(), slotText.data() + slotText.size(), slot);
    if (error != std::errc{} || end != slotText.data() + slotText.size() ||
        slot > 255) {
      continue;
    }
    auto playerSlot = static_cast<std::uint8_t>(slot);
    if (name == fte::kFullUserinfoCommand) {
      ReportPlayer(reader.out,
                   {PlayerUpdateKind::Userinfo, playerSlot, 0, {}, first});
    } else if (name == fte::kUserinfoKeyCommand && NextWord(line, second)) {
      ReportPlayer(reader.out,
                   {PlayerUpdateKind::InfoKey, playerSlot, 0, first, second});
    }
  }
}

// A download ahead of the first server info (the game's client code that
// DarkPlaces records into the demo) switches to DarkPlaces' layout, whose
// messages carry the download.
void ReadStuffText(MessageCursor& cursor, QuakeReader& reader) {
  std::string_view command = ReadString(cursor);
  if (Overran(cursor)) return;
  if (reader.layout->userinfoCommands) ReportUserinfoCommands(command, reader);
  if (!reader.layout->downloadBegins || !darkplaces::BeginsDownload(command))
    return;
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

void SkipDownloadData(MessageCursor& cursor) {
  Skip(cursor, 4);  // start
  Skip(cursor, ReadShort(cursor));
}

void SkipShowLmp(MessageCursor& cursor, const darkplaces::Layout& layout) {
  SkipString(cursor);  // slot
  SkipString(cursor);  // picture
  Skip(cursor, 2 * layout.lmpPosition);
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
    } else if (layout.darkPlaces) {
      darkplaces::SkipEntityUpdate(cursor, opcode, *layout.darkPlaces);
    } else {
      SkipEntityUpdate(cursor, opcode, layout);
    }
    return true;
  }
  switch (layout.messages[opcode]) {
    case Message::unknown:
      return StopOnUnknownMessage(reader.out, opcode, cursor);
    case Message::svc_bad: break;
    case Message::svc_nop: break;
    case Message::svc_disconnect: break;
    case Message::svc_updatestat: Skip(cursor, 5); break;
    case Message::svc_version: return ReadVersion(cursor, reader);
    case Message::svc_setview: Skip(cursor, 2); break;
    case Message::svc_sound: SkipSound(cursor, *layout.sound, layout); break;
    case Message::svc_time: ReadTime(cursor, reader); break;
    case Message::svc_print: ReadPrint(cursor, reader.line); break;
    case Message::svc_stufftext: ReadStuffText(cursor, reader); break;
    case Message::svc_setangle: SkipAngles(cursor, layout); break;
    case Message::svc_serverinfo: return ReadServerInfo(cursor, reader);
    case Message::svc_lightstyle:
      Skip(cursor, 1);
      SkipString(cursor);
      break;
    case Message::svc_updatename: ReadUpdateName(cursor, reader); break;
    case Message::svc_updatefrags: ReadUpdateFrags(cursor, reader); break;
    case Message::svc_clientdata:
      SkipClientData(cursor, *layout.clientData);
      break;
    case Message::svc_stopsound: Skip(cursor, 2); break;
    case Message::svc_updatecolors: ReadUpdateColors(cursor, reader); break;
    case Message::svc_particle:
      SkipPosition(cursor, layout);
      Skip(cursor, 3 + 2);  // direction, count, colour
      break;
    case Message::svc_damage:
      Skip(cursor, 2);  // armour, blood
      SkipPosition(cursor, layout);
      break;
    case Message::svc_spawnstatic: Skip(cursor, StaticBytes(layout)); break;
    case Message::svc_spawnbaseline:
      Skip(cursor, 2 + StaticBytes(layout));  // entity, static
      break;
    case Message::svc_temp_entity: SkipTempEntity(cursor, layout); break;
    case Message::svc_setpause: Skip(cursor, 1); break;
    case Message::svc_signonnum: Skip(cursor, 1); break;
    case Message::svc_centerprint: SkipString(cursor); break;
    case Message::svc_killedmonster: break;
    case Message::svc_foundsecret: break;
    case Message::svc_spawnstaticsound:
      SkipPosition(cursor, layout);
      Skip(cursor, layout.staticSoundNumber + 2);  // sound, volume, attenuation
      break;
    case Message::svc_intermission: break;
    case Message::svc_finale: SkipString(cursor); break;
    case Message::svc_cdtrack: Skip(cursor, 2); break;
    case Message::svc_sellscreen: break;
    case Message::svc_cutscene: SkipString(cursor); break;
    case Message::svc_skybox: SkipString(cursor); break;
    case Message::svc_bf: break;
    case Message::svc_fog: Skip(cursor, 4 + 2); break;  // density, colour; time
    case Message::svc_spawnbaseline2:
      Skip(cursor, 2);  // entity
      SkipStatic2(cursor, layout);
      break;
    case Message::svc_spawnstatic2: SkipStatic2(cursor, layout); break;
    case Message::svc_spawnstaticsound2:
      SkipPosition(cursor, layout);
      Skip(cursor, 4);  // sound, volume, attenuation
      break;
    case Message::svc_achievement: SkipString(cursor); break;
    case Message::svc_localsound: SkipLocalSound(cursor); break;
    case Message::svcdp_showlmp: SkipShowLmp(cursor, *layout.darkPlaces); break;
    case Message::svcdp_hidelmp: SkipString(cursor); break;
    case Message::svcdp_downloaddata: SkipDownloadData(cursor); break;
    case Message::svcdp_updatestatbyte:
      Skip(cursor, 1 + 1);
      break;  // stat, value
    case Message::svcdp_effect:
      SkipPosition(cursor, layout);
      Skip(cursor, 4);  // model, start frame, frames, rate
      break;
    case Message::svcdp_effect2:
      SkipPosition(cursor, layout);
      Skip(cursor, 6);  // model, start frame, frames, rate
      break;
    case Message::svcdp_sound2:
      SkipSound(cursor, layout.darkPlaces->sound2, layout);
      break;
    case Message::svcdp_precache:
      Skip(cursor, 2);  // kind and index
      SkipString(cursor);
      break;
    case Message::svcdp_spawnbaseline2:
      Skip(cursor, 2 + WideStaticBytes(layout));  // entity, static
      break;
    case Message::svcdp_spawnstatic2:
      Skip(cursor, WideStaticBytes(layout));
      break;
    case Message::svcdp_entities:
      darkplaces::SkipEntityFrame(cursor, *layout.darkPlaces, reader.entities);
      break;
    case Message::svcdp_csqcentities: EndBlockAtGameCode(cursor, reader); break;
    case Message::svcdp_trailparticles:
      Skip(cursor, 4);  // entity, effect
      SkipPosition(cursor, layout);
      SkipPosition(cursor, layout);
      break;
    case Message::svcdp_pointparticles:
      Skip(cursor, 2);               // effect
      SkipPosition(cursor, layout);  // origin
      SkipPosition(cursor, layout);  // velocity
      Skip(cursor, 2);               // count
      break;
    case Message::svcdp_pointparticles1:
      Skip(cursor, 2);  // effect
      SkipPosition(cursor, layout);
      break;
    case Message::svcfte_spawnstatic2:
      return SkipFteStatic(cursor, layout.fteDeltas, reader.out);
    case Message::svcfte_spawnbaseline2:
      return SkipFteBaseline(cursor, layout.fteDeltas, reader.out);
    case Message::svcfte_updatestatstring:
      Skip(cursor, 1);  // stat
      SkipString(cursor);
      break;
    case Message::svcfte_updatestatfloat:
      Skip(cursor, 1 + 4);
      break;  // stat, value
    case Message::svcfte_voicechat: SkipFteVoiceChat(cursor); break;
    case Message::svcfte_updateentities:
      return ReadEntitiesUpdate(cursor, reader);
    case Message::svc_sound_fte: SkipFteSound(cursor, layout.fteDeltas); break;
    case Message::svc_temp_entity_dp:
      if (!darkplaces::SkipTempEntity(cursor, *layout.darkPlaces))
        EndBlockAtGameCode(cursor, reader);
      break;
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
