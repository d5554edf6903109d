// The QuakeWorld network protocol as a demo records it: block types, server
// message opcodes with their bodies, and the flag bits that gate fields.
// [coord] is 2 bytes and [angle] 1 byte.
#pragma once

#include <cstdint>

namespace scrivel::qw {

// Block types of a ".qwd" demo, after the 4-byte time stamp.
enum BlockType : std::uint8_t {
  dem_cmd = 0,   // 36 bytes of recorded movement
  dem_read = 1,  // [long] length, then a server packet of that length
  dem_set = 2,   // [long] outgoing [long] incoming sequence
};

// The protocol versions from which three layouts changed.
constexpr std::int32_t kServerDataTailVersion = 25;  // 40 bytes of movevars
constexpr std::int32_t kIndexedListVersion = 26;     // model and sound lists
constexpr std::int32_t kShortMovementVersion = 27;   // player commands

// Server message opcodes.
enum Opcode : std::uint8_t {
  svc_nop = 1,                   // (nothing)
  svc_disconnect = 2,            // (nothing)
  svc_updatestat = 3,            // [byte] stat [byte] value
  svc_sound = 6,                 // [short] channel ... (see SND_*)
  svc_print = 8,                 // [byte] level [string] text
  svc_stufftext = 9,             // [string] command
  svc_setangle = 10,             // 3x[angle]
  svc_serverdata = 11,           // [long] protocol [long] server count
                                 // [string] game directory [byte] player
                                 // [string] title, from 25: 10x[float]
  svc_lightstyle = 12,           // [byte] style [string] pattern
  svc_updatefrags = 14,          // [byte] player [short] frags
  svc_stopsound = 16,            // [short] channel and entity
  svc_damage = 19,               // [byte] armour [byte] blood 3x[coord]
  svc_spawnstatic = 20,          // [byte] model [byte] frame [byte] colormap
                                 // [byte] skin 3x([coord][angle])
  svc_spawnbaseline = 22,        // [short] entity, then the body of a static
  svc_temp_entity = 23,          // [byte] type ... (see TE_*)
  svc_setpause = 24,             // [byte] paused
  svc_centerprint = 26,          // [string] text
  svc_killedmonster = 27,        // (nothing)
  svc_foundsecret = 28,          // (nothing)
  svc_spawnstaticsound = 29,     // 3x[coord] [byte] sound [byte] volume
                                 // [byte] attenuation
  svc_intermission = 30,         // 3x[coord] 3x[angle]
  svc_finale = 31,               // [string] text
  svc_cdtrack = 32,              // [byte] track
  svc_sellscreen = 33,           // (nothing)
  svc_smallkick = 34,            // (nothing)
  svc_bigkick = 35,              // (nothing)
  svc_updateping = 36,           // [byte] player [short] ping
  svc_updateentertime = 37,      // [byte] player [float] seconds ago
  svc_updatestatlong = 38,       // [byte] stat [long] value
  svc_muzzleflash = 39,          // [short] entity
  svc_updateuserinfo = 40,       // [byte] player [long] user id [string] info
  svc_download = 41,             // [short] size [byte] percent [size bytes]
  svc_playerinfo = 42,           // [byte] player [short] flags ... (PF_*)
  svc_nails = 43,                // [byte] count, count x 6 bytes
  svc_chokecount = 44,           // [byte] count
  svc_modellist = 45,            // from 26: [byte] start, names, [byte] next
  svc_soundlist = 46,            // as svc_modellist
  svc_packetentities = 47,       // entity deltas up to a zero word
  svc_deltapacketentities = 48,  // [byte] from, entity deltas
  svc_maxspeed = 49,             // [float] speed
  svc_entgravity = 50,           // [float] gravity
  svc_setinfo = 51,              // [byte] player [string] key [string] value
  svc_serverinfo = 52,           // [string] key [string] value
  svc_updatepl = 53,             // [byte] player [byte] packet loss
};

// Print levels of svc_print.
constexpr int PRINT_LOW = 0;
constexpr int PRINT_MEDIUM = 1;
constexpr int PRINT_HIGH = 2;
constexpr int PRINT_CHAT = 3;

// Sound: the top bits of the channel word announce the optional bytes.
constexpr std::uint16_t SND_VOLUME = 0x8000;
constexpr std::uint16_t SND_ATTENUATION = 0x4000;

// Player info flags.
constexpr std::uint16_t PF_MSEC = 0x0001;
constexpr std::uint16_t PF_COMMAND = 0x0002;
constexpr std::uint16_t PF_VELOCITY1 = 0x0004;
constexpr std::uint16_t PF_VELOCITY2 = 0x0008;
constexpr std::uint16_t PF_VELOCITY3 = 0x0010;
constexpr std::uint16_t PF_MODEL = 0x0020;
constexpr std::uint16_t PF_SKINNUM = 0x0040;
constexpr std::uint16_t PF_EFFECTS = 0x0080;
constexpr std::uint16_t PF_WEAPONFRAME = 0x0100;

// Player command flags.
constexpr std::uint8_t CM_ANGLE1 = 0x01;
constexpr std::uint8_t CM_ANGLE3 = 0x02;
constexpr std::uint8_t CM_FORWARD = 0x04;
constexpr std::uint8_t CM_SIDE = 0x08;
constexpr std::uint8_t CM_UP = 0x10;
constexpr std::uint8_t CM_BUTTONS = 0x20;
constexpr std::uint8_t CM_IMPULSE = 0x40;
constexpr std::uint8_t CM_ANGLE2 = 0x80;

// Entity delta flags: the top 7 bits of the entity word, and the low byte
// that U_MOREBITS announces.
constexpr std::uint16_t U_ANGLE1 = 0x0001;
constexpr std::uint16_t U_ANGLE3 = 0x0002;
constexpr std::uint16_t U_MODEL = 0x0004;
constexpr std::uint16_t U_COLORMAP = 0x0008;
constexpr std::uint16_t U_SKIN = 0x0010;
constexpr std::uint16_t U_EFFECTS = 0x0020;
constexpr std::uint16_t U_SOLID = 0x0040;
constexpr std::uint16_t U_ORIGIN1 = 0x0200;
constexpr std::uint16_t U_ORIGIN2 = 0x0400;
constexpr std::uint16_t U_ORIGIN3 = 0x0800;
constexpr std::uint16_t U_ANGLE2 = 0x1000;
constexpr std::uint16_t U_FRAME = 0x2000;
constexpr std::uint16_t U_REMOVE = 0x4000;
constexpr std::uint16_t U_MOREBITS = 0x8000;

// The low 9 bits of an entity word are the entity number.
constexpr std::uint16_t kEntityFlagsMask = 0xFE00;

// Temporary-entity types.
enum TempEntityType : std::uint8_t {
  TE_SPIKE = 0,            // 3x[coord]
  TE_SUPERSPIKE = 1,       // 3x[coord]
  TE_GUNSHOT = 2,          // [byte] count 3x[coord]
  TE_EXPLOSION = 3,        // 3x[coord]
  TE_TAREXPLOSION = 4,     // 3x[coord]
  TE_LIGHTNING1 = 5,       // [short] entity 3x[coord] start 3x[coord] end
  TE_LIGHTNING2 = 6,       // as TE_LIGHTNING1
  TE_WIZSPIKE = 7,         // 3x[coord]
  TE_KNIGHTSPIKE = 8,      // 3x[coord]
  TE_LIGHTNING3 = 9,       // as TE_LIGHTNING1
  TE_LAVASPLASH = 10,      // 3x[coord]
  TE_TELEPORT = 11,        // 3x[coord]
  TE_BLOOD = 12,           // [byte] count 3x[coord]
  TE_LIGHTNINGBLOOD = 13,  // 3x[coord]
};

}  // namespace scrivel::qw
