// The Quake II network protocol as a demo records it: server message
// opcodes with their bodies, and the flag bits that gate fields. [position]
// is three 16-bit coordinates, [dir] one byte.
#pragma once

#include <cstdint>

namespace scrivel::q2 {

// Server message opcodes of the Quake II protocol.
enum Opcode : std::uint8_t {
  svc_bad = 0,           // (nothing)
  svc_muzzleflash = 1,   // [short] entity [byte] weapon
  svc_muzzleflash2 = 2,  // [short] entity [byte] flash
  svc_temp_entity = 3,   // [byte] type ... (see TE_*)
  svc_layout = 4,        // [string] layout
  svc_inventory = 5,     // 256x[short] counts
  svc_nop = 6,           // (nothing)
  svc_disconnect = 7,    // (nothing)
  svc_reconnect = 8,     // (nothing)
  svc_sound = 9,         // [byte] flags [byte] sound ... (see SND_*)
  svc_print = 10,        // [byte] level [string] text
  svc_stufftext = 11,    // [string] command
  svc_serverdata = 12,   // [long] protocol [long] server count [byte] attract
                        // [string] game directory [short] player [string] level
  svc_configstring = 13,   // [short] index [string] value
  svc_spawnbaseline = 14,  // entity header, entity delta
  svc_centerprint = 15,    // [string] text
  svc_download = 16,       // [short] size [byte] percent, from 32: [size bytes]
  svc_playerinfo = 17,     // [short] flags ... (see PS_*) [long] stat mask
  svc_packetentities = 18,       // entity deltas up to entity number 0
  svc_deltapacketentities = 19,  // (never in a recording)
  svc_frame = 20,  // [long] frame [long] delta [byte] suppress (not in 26)
                   // [byte] count, count bytes of area bits
};

// Configstring indices (svc_configstring): the map's model is the first
// model, "maps/q2dm1.bsp"; the players' "name\\model/skin" strings follow
// the items, one per client slot.
constexpr int MAX_CLIENTS = 256;
constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;
constexpr int MAX_IMAGES = 256;
constexpr int MAX_LIGHTSTYLES = 256;
constexpr int MAX_ITEMS = 256;
// The player state's statistics (q_shared.h): the recording player's own
// score is one of them, sent when it changes.
constexpr int MAX_STATS = 32;
constexpr int STAT_FRAGS = 14;
constexpr int CS_NAME = 0;
constexpr int CS_MODELS = 32;
constexpr int CS_SOUNDS = CS_MODELS + MAX_MODELS;
constexpr int CS_IMAGES = CS_SOUNDS + MAX_SOUNDS;
constexpr int CS_LIGHTS = CS_IMAGES + MAX_IMAGES;
constexpr int CS_ITEMS = CS_LIGHTS + MAX_LIGHTSTYLES;
constexpr int CS_PLAYERSKINS = CS_ITEMS + MAX_ITEMS;
constexpr int CS_GENERAL = CS_PLAYERSKINS + MAX_CLIENTS;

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

// Print levels of svc_print.
constexpr int PRINT_LOW = 0;
constexpr int PRINT_MEDIUM = 1;
constexpr int PRINT_HIGH = 2;
constexpr int PRINT_CHAT = 3;

}  // namespace scrivel::q2
