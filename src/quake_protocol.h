// The Quake network protocol as a demo records it: server message opcodes
// with their bodies, and the flag bits that gate fields. Protocol 15 is the
// game's own; FitzQuake's 666 adds flag bytes, fields and messages; RMQ's 999
// is 666 with a protocol-flags word in the server info that sets the widths.
// [coord] and [angle] are the protocol's widths: 2 and 1 bytes in 15 and 666,
// by the PRFL_* flags in 999.
#pragma once

#include <cstdint>

namespace scrivel::quake {

constexpr std::int32_t PROTOCOL_NETQUAKE = 15;
constexpr std::int32_t PROTOCOL_FITZQUAKE = 666;
constexpr std::int32_t PROTOCOL_RMQ = 999;

// Server message opcodes. Those marked FitzQuake exist in 666 and 999 only.
enum Opcode : std::uint8_t {
  svc_bad = 0,                 // (nothing)
  svc_nop = 1,                 // (nothing)
  svc_disconnect = 2,          // (nothing)
  svc_updatestat = 3,          // [byte] stat [long] value
  svc_version = 4,             // [long] protocol
  svc_setview = 5,             // [short] entity
  svc_sound = 6,               // [byte] flags ... (see SND_*)
  svc_time = 7,                // [float] server time
  svc_print = 8,               // [string] text
  svc_stufftext = 9,           // [string] command
  svc_setangle = 10,           // 3x[angle]
  svc_serverinfo = 11,         // [long] protocol, in 999 only [long] protocol
                               // flags (see PRFL_*), [byte] maxclients [byte]
                               // game type [string] title, models, sounds
  svc_lightstyle = 12,         // [byte] style [string] pattern
  svc_updatename = 13,         // [byte] client [string] name
  svc_updatefrags = 14,        // [byte] client [short] frags
  svc_clientdata = 15,         // [short] bits ... (see SU_*)
  svc_stopsound = 16,          // [short] channel and entity
  svc_updatecolors = 17,       // [byte] client [byte] colours
  svc_particle = 18,           // 3x[coord] 3x[char] direction [byte] count
                               // [byte] colour
  svc_damage = 19,             // [byte] armour [byte] blood 3x[coord] from
  svc_spawnstatic = 20,        // [byte] model [byte] frame [byte] colormap
                               // [byte] skin 3x([coord][angle])
  svc_spawnbinary = 21,        // (no longer sent; no body is known)
  svc_spawnbaseline = 22,      // [short] entity, then the body of a static
  svc_temp_entity = 23,        // [byte] type ... (see TE_*)
  svc_setpause = 24,           // [byte] paused
  svc_signonnum = 25,          // [byte] stage
  svc_centerprint = 26,        // [string] text
  svc_killedmonster = 27,      // (nothing)
  svc_foundsecret = 28,        // (nothing)
  svc_spawnstaticsound = 29,   // 3x[coord] [byte] sound [byte] volume
                               // [byte] attenuation
  svc_intermission = 30,       // (nothing)
  svc_finale = 31,             // [string] text
  svc_cdtrack = 32,            // [byte] track [byte] loop track
  svc_sellscreen = 33,         // (nothing)
  svc_cutscene = 34,           // [string] text
  svc_skybox = 37,             // FitzQuake: [string] name
  svc_bf = 40,                 // FitzQuake: (nothing)
  svc_fog = 41,                // FitzQuake: [byte] density [byte] red
                               // [byte] green [byte] blue [short] time
  svc_spawnbaseline2 = 42,     // FitzQuake: [short] entity, then the body of
                               // a static2
  svc_spawnstatic2 = 43,       // FitzQuake: [byte] bits (see B_*), [short]
                               // model if B_LARGEMODEL else [byte], [short]
                               // frame if B_LARGEFRAME else [byte], [byte]
                               // colormap [byte] skin 3x([coord][angle]),
                               // [byte] alpha if B_ALPHA, [byte] scale if
                               // B_SCALE
  svc_spawnstaticsound2 = 44,  // FitzQuake: 3x[coord] [short] sound
                               // [byte] volume [byte] attenuation
  svc_achievement = 52,        // FitzQuake: [string] name
  svc_localsound = 56,         // FitzQuake: [byte] flags, [short] sound if
                               // SND_LARGESOUND else [byte]
};

// A first byte with the top bit set is not an opcode but an entity update.
constexpr std::uint8_t U_SIGNAL = 0x80;

// Entity update flags, after the first byte's top bit is cleared and the
// optional second byte has supplied bits 8 to 15; in 666 and 999, the
// optional third and fourth bytes supply bits 16 to 23 and 24 to 31.
constexpr std::uint32_t U_MOREBITS = 0x0001;
constexpr std::uint32_t U_ORIGIN1 = 0x0002;
constexpr std::uint32_t U_ORIGIN2 = 0x0004;
constexpr std::uint32_t U_ORIGIN3 = 0x0008;
constexpr std::uint32_t U_ANGLE2 = 0x0010;
constexpr std::uint32_t U_STEP = 0x0020;
constexpr std::uint32_t U_FRAME = 0x0040;
constexpr std::uint32_t U_SIGNAL_BIT = 0x0080;
constexpr std::uint32_t U_ANGLE1 = 0x0100;
constexpr std::uint32_t U_ANGLE3 = 0x0200;
constexpr std::uint32_t U_MODEL = 0x0400;
constexpr std::uint32_t U_COLORMAP = 0x0800;
constexpr std::uint32_t U_SKIN = 0x1000;
constexpr std::uint32_t U_EFFECTS = 0x2000;
constexpr std::uint32_t U_LONGENTITY = 0x4000;
// 666 and 999: a third flags byte follows the second. (15 leaves the bit
// without a field.)
constexpr std::uint32_t U_EXTEND1 = 0x8000;
// Nehahra's protocol 15 gives the same bit its transparency fields.
constexpr std::uint32_t U_TRANS = 0x8000;
// The third byte's fields, each a [byte], read in this order after the
// angles: alpha, scale, second frame byte, second model byte, lerp finish.
constexpr std::uint32_t U_ALPHA = 0x010000;
constexpr std::uint32_t U_FRAME2 = 0x020000;
constexpr std::uint32_t U_MODEL2 = 0x040000;
constexpr std::uint32_t U_LERPFINISH = 0x080000;
constexpr std::uint32_t U_SCALE = 0x100000;
// A fourth flags byte follows the third; its bits announce nothing yet.
constexpr std::uint32_t U_EXTEND2 = 0x800000;

// Sound flags: the optional bytes ahead of the sound's fixed fields
// ([short] channel and entity [byte] sound 3x[coord]).
constexpr std::uint8_t SND_VOLUME = 0x01;
constexpr std::uint8_t SND_ATTENUATION = 0x02;
constexpr std::uint8_t SND_LOOPING = 0x04;  // no field
// 666 and 999: [short] entity [byte] channel in place of the short that
// holds both; [short] sound in place of [byte] sound.
constexpr std::uint8_t SND_LARGEENTITY = 0x08;
constexpr std::uint8_t SND_LARGESOUND = 0x10;

// Client data flags.
constexpr std::uint32_t SU_VIEWHEIGHT = 0x0001;
constexpr std::uint32_t SU_IDEALPITCH = 0x0002;
constexpr std::uint32_t SU_PUNCH1 = 0x0004;
constexpr std::uint32_t SU_PUNCH2 = 0x0008;
constexpr std::uint32_t SU_PUNCH3 = 0x0010;
constexpr std::uint32_t SU_VELOCITY1 = 0x0020;
constexpr std::uint32_t SU_VELOCITY2 = 0x0040;
constexpr std::uint32_t SU_VELOCITY3 = 0x0080;
constexpr std::uint32_t SU_ITEMS = 0x0200;
constexpr std::uint32_t SU_ONGROUND = 0x0400;
constexpr std::uint32_t SU_INWATER = 0x0800;
constexpr std::uint32_t SU_WEAPONFRAME = 0x1000;
constexpr std::uint32_t SU_ARMOR = 0x2000;
constexpr std::uint32_t SU_WEAPON = 0x4000;
// 666 and 999: a third flags byte follows the short, and a fourth after it
// with SU_EXTEND2. Their fields are a [byte] each, the high bytes of the
// status fields, read after the status fields in this order.
constexpr std::uint32_t SU_EXTEND1 = 0x8000;
constexpr std::uint32_t SU_WEAPON2 = 0x010000;
constexpr std::uint32_t SU_ARMOR2 = 0x020000;
constexpr std::uint32_t SU_AMMO2 = 0x040000;
constexpr std::uint32_t SU_SHELLS2 = 0x080000;
constexpr std::uint32_t SU_NAILS2 = 0x100000;
constexpr std::uint32_t SU_ROCKETS2 = 0x200000;
constexpr std::uint32_t SU_CELLS2 = 0x400000;
constexpr std::uint32_t SU_EXTEND2 = 0x800000;
constexpr std::uint32_t SU_WEAPONFRAME2 = 0x01000000;
constexpr std::uint32_t SU_WEAPONALPHA = 0x02000000;

// Baseline flags of svc_spawnbaseline2 and svc_spawnstatic2.
constexpr std::uint8_t B_LARGEMODEL = 0x01;
constexpr std::uint8_t B_LARGEFRAME = 0x02;
constexpr std::uint8_t B_ALPHA = 0x04;
constexpr std::uint8_t B_SCALE = 0x08;

// Protocol flags of a 999 server info. The first of each group that is set
// decides: [coord] is a float, a long, a short and a byte, or a short;
// [angle] a float, a short, or a byte. The rest change no layout.
constexpr std::uint32_t PRFL_SHORTANGLE = 0x02;
constexpr std::uint32_t PRFL_FLOATANGLE = 0x04;
constexpr std::uint32_t PRFL_24BITCOORD = 0x08;
constexpr std::uint32_t PRFL_FLOATCOORD = 0x10;
constexpr std::uint32_t PRFL_EDICTSCALE = 0x20;
constexpr std::uint32_t PRFL_ALPHASANITY = 0x40;
constexpr std::uint32_t PRFL_INT32COORD = 0x80;
constexpr std::uint32_t PRFL_MOREFLAGS = 0x80000000;

// Temporary-entity types.
enum TempEntityType : std::uint8_t {
  TE_SPIKE = 0,         // 3x[coord]
  TE_SUPERSPIKE = 1,    // 3x[coord]
  TE_GUNSHOT = 2,       // 3x[coord]
  TE_EXPLOSION = 3,     // 3x[coord]
  TE_TAREXPLOSION = 4,  // 3x[coord]
  TE_LIGHTNING1 = 5,    // [short] entity 3x[coord] start 3x[coord] end
  TE_LIGHTNING2 = 6,    // as TE_LIGHTNING1
  TE_WIZSPIKE = 7,      // 3x[coord]
  TE_KNIGHTSPIKE = 8,   // 3x[coord]
  TE_LIGHTNING3 = 9,    // as TE_LIGHTNING1
  TE_LAVASPLASH = 10,   // 3x[coord]
  TE_TELEPORT = 11,     // 3x[coord]
  TE_EXPLOSION2 = 12,   // 3x[coord] [byte] colour start [byte] length
  TE_BEAM = 13,         // as TE_LIGHTNING1
};

}  // namespace scrivel::quake
