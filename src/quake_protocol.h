// The Quake network protocol as a demo records it: server message opcodes
// with their bodies, and the flag bits that gate fields. Protocol 15 is the
// game's own. [coord] and [angle] are the protocol's widths: 2 and 1 bytes in
// protocol 15.
#pragma once

#include <cstdint>

namespace scrivel::quake {

constexpr std::int32_t PROTOCOL_NETQUAKE = 15;

// Server message opcodes.
enum Opcode : std::uint8_t {
  svc_bad = 0,                // (nothing)
  svc_nop = 1,                // (nothing)
  svc_disconnect = 2,         // (nothing)
  svc_updatestat = 3,         // [byte] stat [long] value
  svc_version = 4,            // [long] protocol
  svc_setview = 5,            // [short] entity
  svc_sound = 6,              // [byte] flags ... (see SND_*)
  svc_time = 7,               // [float] server time
  svc_print = 8,              // [string] text
  svc_stufftext = 9,          // [string] command
  svc_setangle = 10,          // 3x[angle]
  svc_serverinfo = 11,        // [long] protocol [byte] maxclients [byte] game
                              // type [string] title, models, sounds
  svc_lightstyle = 12,        // [byte] style [string] pattern
  svc_updatename = 13,        // [byte] client [string] name
  svc_updatefrags = 14,       // [byte] client [short] frags
  svc_clientdata = 15,        // [short] bits ... (see SU_*)
  svc_stopsound = 16,         // [short] channel and entity
  svc_updatecolors = 17,      // [byte] client [byte] colours
  svc_particle = 18,          // 3x[coord] 3x[char] direction [byte] count
                              // [byte] colour
  svc_damage = 19,            // [byte] armour [byte] blood 3x[coord] from
  svc_spawnstatic = 20,       // [byte] model [byte] frame [byte] colormap
                              // [byte] skin 3x([coord][angle])
  svc_spawnbaseline = 22,     // [short] entity, then the body of a static
  svc_temp_entity = 23,       // [byte] type ... (see TE_*)
  svc_setpause = 24,          // [byte] paused
  svc_signonnum = 25,         // [byte] stage
  svc_centerprint = 26,       // [string] text
  svc_killedmonster = 27,     // (nothing)
  svc_foundsecret = 28,       // (nothing)
  svc_spawnstaticsound = 29,  // 3x[coord] [byte] sound [byte] volume
                              // [byte] attenuation
  svc_intermission = 30,      // (nothing)
  svc_finale = 31,            // [string] text
  svc_cdtrack = 32,           // [byte] track [byte] loop track
  svc_sellscreen = 33,        // (nothing)
  svc_cutscene = 34,          // [string] text
};

// A first byte with the top bit set is not an opcode but an entity update.
constexpr std::uint8_t U_SIGNAL = 0x80;

// Entity update flags, after the first byte's top bit is cleared and the
// optional second byte has supplied bits 8 to 15.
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

// Sound flags: the optional bytes ahead of the sound's fixed fields
// ([short] channel and entity [byte] sound 3x[coord]).
constexpr std::uint8_t SND_VOLUME = 0x01;
constexpr std::uint8_t SND_ATTENUATION = 0x02;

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
