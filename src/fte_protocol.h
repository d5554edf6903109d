// FTE's protocol extensions as both Quake and QuakeWorld servers negotiate
// them: the extension pairs ahead of the protocol version, the bits of the
// second pair that change what a Quake or QuakeWorld stream holds, and the
// replacement-delta entity format that PEXT2_REPLACEMENTDELTAS brings, the
// same in both protocols.
//
// A replacement delta is one to four bit bytes, each of the first three
// announcing the next with its top bit, then the fields of the set bits in
// the order of the UF_* constants below; a predicted entity's fields follow
// their own bit byte (UFP_*). [coord] and [angle] are the stream's widths;
// [angle16] is a short, a float where a Quake server's flags make angles
// floats.
#pragma once

#include <cstdint>

#include "quakeworld_protocol.h"

namespace scrivel::fte {

// The tags of the pairs, QuakeWorld's and Quake's alike.
using qw::PROTOCOL_VERSION_FTE;
using qw::PROTOCOL_VERSION_FTE2;
using qw::PROTOCOL_VERSION_MVD1;
using qw::PROTOCOL_VERSION_VARLENGTH;

// FTE2 bits.
using qw::PEXT2_VOICECHAT;
// Entities as svcfte_updateentities, baselines and statics in the same
// form, stats as the byte, float and string messages.
constexpr std::uint32_t PEXT2_REPLACEMENTDELTAS = 0x00000008;
// An input ack: a Quake server's svc_time and svcfte_updateentities carry a
// [short] ahead of the time; a predicted entity's view angles replace the
// old weapon frame.
constexpr std::uint32_t PEXT2_PREDINFO = 0x00000020;
// UF_SOLID starts with an encoding byte.
constexpr std::uint32_t PEXT2_NEWSIZEENCODING = 0x00000040;

// Under PREDINFO a Quake server sends its players' userinfo as text
// commands for the client (svc_stufftext), one a line: the whole info
// string, `//fui SLOT "\name\Bob..."`, and one key, `//ui SLOT "KEY"
// "VALUE"`. QuakeSpasm-Spiked's servers then send no svc_updatename.
constexpr char kFullUserinfoCommand[] = "//fui";
constexpr char kUserinfoKeyCommand[] = "//ui";

// Server message opcodes of the extensions, the same in both protocols.
enum Opcode : std::uint8_t {
  svcfte_spawnstatic2 = 21,      // (replacement deltas) a delta from nothing
  svcdp_updatestatbyte = 51,     // (replacement deltas) [byte] stat
                                 // [byte] value
  svcdp_precache = 54,           // (any FTE2 bits) [short] kind (top two
                                 // bits) and index [string] name: a model,
                                 // particle effect or sound precached late
  svcfte_spawnbaseline2 = 66,    // (replacement deltas) [entity] number,
                                 // a delta from nothing
  svcfte_csqcentities = 76,      // (FTEX csqc) entries whose bodies only
                                 // the game's client code knows
  svcfte_updatestatstring = 78,  // (replacement deltas) [byte] stat
                                 // [string] value
  svcfte_updatestatfloat = 79,   // (replacement deltas) [byte] stat
                                 // [float] value
  svcfte_cgamepacket = 83,       // (FTEX csqc) a body only the game's
                                 // client code knows
  svcfte_voicechat = 84,         // (FTE2 voicechat) [byte] sender [byte]
                                 // generation [byte] sequence [short] bytes
  svcfte_updateentities = 86,    // (replacement deltas) [short] input ack
                                 // where a Quake server negotiated PREDINFO,
                                 // [float] time, then entries (see below) up
                                 // to a zero [short]
  // The game code's messages as FTE's servers send them where they are
  // asked to debug it: the same bodies with their sizes.
  svcfte_cgamepacket_sized = 90,   // (FTEX csqc) [short] size, size bytes
  svcfte_temp_entity_sized = 91,   // (FTEX csqc) [short] size (its top bit:
                                   // the body is in NetQuake's form), then
                                   // temporary entities of that many bytes
  svcfte_csqcentities_sized = 92,  // (FTEX csqc) entries (see below) up to a
                                   // zero [short]
};

// An entry of svcfte_updateentities: a [short] whose top bit removes the
// entity; with the next bit a [byte] follows with the number's bits 14 to
// 21. Anything but a removal is followed by the entity's delta. Removing
// entity 0 forgets every entity.
constexpr std::uint16_t kEntryRemove = 0x8000;
constexpr std::uint16_t kEntryHighByte = 0x4000;
constexpr std::uint16_t kEntryNumberMask = 0x3FFF;
constexpr unsigned kEntryHighByteShift = 14;

// An entry of svcfte_csqcentities_sized is numbered as these are where
// replacement deltas were negotiated (without them: the [short] less its
// top bit); anything but a removal carries a [short] size and that many
// bytes of the game's own.
constexpr std::uint16_t kCsqcNumberMask = 0x7FFF;

// The size of svcfte_temp_entity_sized, less the bit of the body's form.
constexpr std::uint16_t kSizedTempEntityBytes = 0x7FFF;

// An [entity] in these messages: a [short]; with its top bit set a [byte]
// follows (the number's low byte).
constexpr std::uint16_t kEntityWide = 0x8000;

// Replacement delta bits, in the order their fields follow.
constexpr std::uint32_t UF_FRAME = 1u << 0;     // [byte], [short] if UF_16BIT
constexpr std::uint32_t UF_ORIGINXY = 1u << 1;  // 2x[coord]
constexpr std::uint32_t UF_ORIGINZ = 1u << 2;   // [coord]
constexpr std::uint32_t UF_ANGLESXZ = 1u << 3;  // 2x[angle] (see UF_PREDINFO)
constexpr std::uint32_t UF_ANGLESY = 1u << 4;   // [angle]
constexpr std::uint32_t UF_EFFECTS = 1u << 5;   // [byte] (see UF_EFFECTS2)
// A predicted entity: without PREDINFO its angles are [angle16]s; its own
// bit byte and fields come after the effects.
constexpr std::uint32_t UF_PREDINFO = 1u << 6;
constexpr std::uint32_t UF_EXTEND1 = 1u << 7;    // a second bit byte follows
constexpr std::uint32_t UF_RESET = 1u << 8;      // no field
constexpr std::uint32_t UF_16BIT = 1u << 9;      // frame, model, skin, second
                                                 // model are shorts
constexpr std::uint32_t UF_MODEL = 1u << 10;     // [byte] or [short]
constexpr std::uint32_t UF_SKIN = 1u << 11;      // [byte] or [short]
constexpr std::uint32_t UF_COLORMAP = 1u << 12;  // [byte]
// [short] size; with PEXT2_NEWSIZEENCODING an encoding byte: 16 a [short]
// size follows, 32 a [long], 0 to 3 nothing.
constexpr std::uint32_t UF_SOLID = 1u << 13;
constexpr std::uint32_t UF_FLAGS = 1u << 14;    // [byte]
constexpr std::uint32_t UF_EXTEND2 = 1u << 15;  // a third bit byte follows
constexpr std::uint32_t UF_ALPHA = 1u << 16;    // [byte]
constexpr std::uint32_t UF_SCALE = 1u << 17;    // [byte]
// [byte] bone flags: 0x80 [byte] count and 7x[short] per bone; 0x40 [byte]
// base bone [short] base frame; the other bits no client reads.
constexpr std::uint32_t UF_BONEDATA = 1u << 18;
// [byte] draw flags, then [byte] absolute light where their low three bits
// are all set.
constexpr std::uint32_t UF_DRAWFLAGS = 1u << 19;
constexpr std::uint32_t UF_TAGINFO = 1u << 20;  // [entity] [byte] tag index
constexpr std::uint32_t UF_LIGHT = 1u << 21;    // 4x[short] [byte] [byte]
// [short] trail; with its top bit a [short] emitter follows.
constexpr std::uint32_t UF_TRAILEFFECT = 1u << 22;
constexpr std::uint32_t UF_EXTEND3 = 1u << 23;      // a fourth bit byte
constexpr std::uint32_t UF_COLORMOD = 1u << 24;     // 3x[byte]
constexpr std::uint32_t UF_GLOW = 1u << 25;         // 5x[byte]
constexpr std::uint32_t UF_FATNESS = 1u << 26;      // [byte]
constexpr std::uint32_t UF_MODELINDEX2 = 1u << 27;  // [byte] or [short]
constexpr std::uint32_t UF_GRAVITYDIR = 1u << 28;   // 2x[byte]
// The effects are a [short]; with UF_EFFECTS as well, a [long].
constexpr std::uint32_t UF_EFFECTS2 = 1u << 29;
// No client reads an entity with these; it ends the game.
constexpr std::uint32_t UF_UNUSED2 = 1u << 30;
constexpr std::uint32_t UF_UNUSED1 = 1u << 31;

// A predicted entity's bit byte, in the order its fields follow.
constexpr std::uint8_t UFP_FORWARD = 1u << 0;     // [short]
constexpr std::uint8_t UFP_SIDE = 1u << 1;        // [short]
constexpr std::uint8_t UFP_UP = 1u << 2;          // [short]
constexpr std::uint8_t UFP_MOVETYPE = 1u << 3;    // [byte]
constexpr std::uint8_t UFP_VELOCITYXY = 1u << 4;  // 2x[short]
constexpr std::uint8_t UFP_VELOCITYZ = 1u << 5;   // [short]
constexpr std::uint8_t UFP_MSEC = 1u << 6;        // [byte]
// With PREDINFO the view angles, a [short] for each angle that the delta's
// angle bits announce; before it the weapon frame, a [byte] and, where its
// top bit is set, a second [byte].
constexpr std::uint8_t UFP_VIEWANGLE = 1u << 7;
constexpr std::uint8_t UFP_WEAPONFRAME_OLD = 1u << 7;
constexpr std::uint8_t kWeaponFrameHighByte = 0x80;

// UF_BONEDATA's flags.
constexpr std::uint8_t kBonesPresent = 0x80;
constexpr std::uint8_t kBaseBonePresent = 0x40;
constexpr std::uint8_t kBoneFlagsUnread = 0x3F;
constexpr unsigned kShortsPerBone = 7;
// UF_DRAWFLAGS: the absolute light byte follows these three bits.
constexpr std::uint8_t kDrawFlagsAbsoluteLight = 0x07;
// UF_TRAILEFFECT: an emitter follows.
constexpr std::uint16_t kTrailEmitter = 0x8000;
// UF_SOLID with PEXT2_NEWSIZEENCODING: the encodings with a size behind.
constexpr std::uint8_t kSizeShort = 16;
constexpr std::uint8_t kSizeLong = 32;
constexpr std::uint8_t kSizeLastFixed = 3;

// svc_sound's flags under replacement deltas, beyond Quake's: more flags as
// a variable-length number (its first byte's leading one bits count the
// bytes that follow), pitch as DarkPlaces has it, a time offset, a pitch
// percentage, and, in the more flags, a velocity. They follow volume and
// attenuation in the order pitch adjustment, time offset, velocity, pitch.
constexpr std::uint8_t SND_FTE_MOREFLAGS = 1u << 2;
constexpr std::uint8_t SND_DP_PITCH = 1u << 5;       // [short]
constexpr std::uint8_t SND_FTE_TIMEOFS = 1u << 6;    // [short]
constexpr std::uint8_t SND_FTE_PITCHADJ = 1u << 7;   // [byte]
constexpr std::uint32_t SND_FTE_VELOCITY = 1u << 8;  // 3x[short]

}  // namespace scrivel::fte
