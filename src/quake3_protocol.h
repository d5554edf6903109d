// The Quake III Arena network protocol as a demo records it (the 68, 70
// and 71 of ioquake3 and OpenArena share one layout): server message
// opcodes, the configstrings the log needs, the delta field tables of the
// entity and player states, the events and means of death of the game
// code, and the byte counts the message coder's Huffman tree is built from.
#pragma once

#include <cstdint>

namespace scrivel::q3 {

// A recorded message is at most this long; a longer length is damage.
constexpr std::uint32_t MAX_MSGLEN = 16384;

// Server message opcodes; every message is a bit stream of them, ended by
// svc_EOF.
enum Opcode : std::uint8_t {
  svc_bad = 0,
  svc_nop = 1,
  svc_gamestate = 2,      // [long] command sequence, configstrings and
                          // baselines up to svc_EOF, [long] client
                          // [long] checksum feed
  svc_configstring = 3,   // in a game state: [short] index [bigstring]
  svc_baseline = 4,       // in a game state: [10 bits] entity, entity delta
  svc_serverCommand = 5,  // [long] sequence [string] command
  svc_download = 6,       // [short] block ([long] size) [short] n, n bytes
  svc_snapshot = 7,       // [long] server time [byte] delta [byte] flags
                          // [byte] n, n bytes of area mask, player state
                          // delta, entity deltas up to entity 1023
  svc_EOF = 8,
  // ioquake3's voice chat: [short] sender [byte] generation [long] sequence
  // [byte] frames [short] n [2 bits] flags, n bytes.
  svc_voipSpeex = 9,
  svc_voipOpus = 10,
};
// The builds of 2008 to 2011 hid their voice chat behind svc_EOF:
// svc_EOF, svc_extension, then svc_voip without the flag bits.
constexpr std::uint8_t svc_extension = 9;
constexpr std::uint8_t svc_voip = 10;

constexpr int kVoipFlagBits = 2;
// The most area-mask bytes a snapshot carries (MAX_MAP_AREA_BYTES).
constexpr int kMaxAreaMaskBytes = 32;

// Entity numbers take ten bits; the last number ends a snapshot's list.
constexpr int GENTITYNUM_BITS = 10;
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int kEndOfEntities = MAX_GENTITIES - 1;
constexpr int MAX_CLIENTS = 64;
// The killer of a death by the world (lava, a fall, a trigger).
constexpr int ENTITYNUM_WORLD = MAX_GENTITIES - 2;
// Snapshots kept for the deltas of later ones (PACKET_BACKUP).
constexpr int PACKET_BACKUP = 32;

// The longest strings the client keeps: a server command's and a
// configstring's (MAX_STRING_CHARS, BIG_INFO_STRING), terminator included.
constexpr int MAX_STRING_CHARS = 1024;
constexpr int BIG_INFO_STRING = 8192;
// Chat is cut to this, terminator included (MAX_SAY_TEXT of the game code).
constexpr int MAX_SAY_TEXT = 150;
// The escape the game puts around a speaker's name, removed before a chat
// line is shown.
constexpr char kChatEscape = '\x19';

// Configstrings (the game code's bg_public.h).
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int CS_SERVERINFO = 0;  // the info string with "mapname"
constexpr int CS_MESSAGE = 3;     // the map's title
constexpr int CS_SCORES1 = 6;
constexpr int CS_SCORES2 = 7;
constexpr int CS_MODELS = 32;
constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;
constexpr int CS_PLAYERS = CS_MODELS + MAX_MODELS + MAX_SOUNDS;  // key "n"

// The delta field tables of msg.c, in their order: a field's width in bits,
// 0 for a float (sent as a 13-bit small integer or in 32 bits). The
// engine's tables mark signed fields with a negative width; the bits sent
// are the same.
constexpr int FLOAT_INT_BITS = 13;

// entityState_t, after the number.
enum EntityField : std::uint8_t {
  ES_POS_TRTIME,
  ES_POS_TRBASE0,
  ES_POS_TRBASE1,
  ES_POS_TRDELTA0,
  ES_POS_TRDELTA1,
  ES_POS_TRBASE2,
  ES_APOS_TRBASE1,
  ES_POS_TRDELTA2,
  ES_APOS_TRBASE0,
  ES_EVENT,
  ES_ANGLES2_1,
  ES_ETYPE,
  ES_TORSOANIM,
  ES_EVENTPARM,
  ES_LEGSANIM,
  ES_GROUNDENTITYNUM,
  ES_POS_TRTYPE,
  ES_EFLAGS,
  ES_OTHERENTITYNUM,
  ES_WEAPON,
  ES_CLIENTNUM,
  ES_ANGLES1,
  ES_POS_TRDURATION,
  ES_APOS_TRTYPE,
  ES_ORIGIN0,
  ES_ORIGIN1,
  ES_ORIGIN2,
  ES_SOLID,
  ES_POWERUPS,
  ES_MODELINDEX,
  ES_OTHERENTITYNUM2,
  ES_LOOPSOUND,
  ES_GENERIC1,
  ES_ORIGIN2_2,
  ES_ORIGIN2_0,
  ES_ORIGIN2_1,
  ES_MODELINDEX2,
  ES_ANGLES0,
  ES_TIME,
  ES_APOS_TRTIME,
  ES_APOS_TRDURATION,
  ES_APOS_TRBASE2,
  ES_APOS_TRDELTA0,
  ES_APOS_TRDELTA1,
  ES_APOS_TRDELTA2,
  ES_TIME2,
  ES_ANGLES2,
  ES_ANGLES2_0,
  ES_ANGLES2_2,
  ES_CONSTANTLIGHT,
  ES_FRAME,
  kEntityFieldCount
};

constexpr std::uint8_t kEntityFieldBits[kEntityFieldCount] = {
    32, 0, 0,  0, 0, 0,  0, 0,  0,  10,  // pos.trTime .. event
    0,  8, 8,  8, 8, 10, 8, 19, 10, 8,   // angles2[1] .. weapon
    8,  0, 32, 8, 0, 0,  0, 24, 16, 8,   // clientNum .. modelindex
    10, 8, 8,  0, 0, 0,  8, 0,  32, 32,  // otherEntityNum2 .. apos.trTime
    32, 0, 0,  0, 0, 32, 0, 0,  0,  32,  // apos.trDuration .. constantLight
    16,                                  // frame
};

// playerState_t: its fields, then the stats, persistant values and ammo (16
// bits each) and the powerups (32 bits), each array behind a 16-bit mask.
constexpr int kPlayerFieldCount = 48;
constexpr std::uint8_t kPlayerFieldBits[kPlayerFieldCount] = {
    32, 0, 0,  8,  0,  0,  0,  0,  16, 0,   // commandTime .. origin[2]
    0,  8, 16, 16, 8,  4,  8,  8,  8,  16,  // velocity[2] .. pm_flags
    10, 4, 16, 10, 16, 16, 16, 8,  8,  8,   // groundEntityNum .. damageEvent
    8,  8, 8,  8,  8,  16, 16, 12, 8,  8,   // damageYaw .. eventParms[1]
    8,  5, 0,  0,  0,  0,  10, 16,          // clientNum .. loopSound
};
constexpr int kPlayerArrayMaskBits = 16;

// A temporary entity's type is ET_EVENTS plus its event.
constexpr int ET_EVENTS = 13;
constexpr int EV_OBITUARY = 60;

// The means of death, numbered as the game code with the mission pack's
// weapons, which OpenArena's game code has.
constexpr const char* kMeansOfDeath[] = {
    "MOD_UNKNOWN",       "MOD_SHOTGUN",        "MOD_GAUNTLET",
    "MOD_MACHINEGUN",    "MOD_GRENADE",        "MOD_GRENADE_SPLASH",
    "MOD_ROCKET",        "MOD_ROCKET_SPLASH",  "MOD_PLASMA",
    "MOD_PLASMA_SPLASH", "MOD_RAILGUN",        "MOD_LIGHTNING",
    "MOD_BFG",           "MOD_BFG_SPLASH",     "MOD_WATER",
    "MOD_SLIME",         "MOD_LAVA",           "MOD_CRUSH",
    "MOD_TELEFRAG",      "MOD_FALLING",        "MOD_SUICIDE",
    "MOD_TARGET_LASER",  "MOD_TRIGGER_HURT",   "MOD_NAIL",
    "MOD_CHAINGUN",      "MOD_PROXIMITY_MINE", "MOD_KAMIKAZE",
    "MOD_JUICED",        "MOD_GRAPPLE",
};

// How often each byte value was counted in the game's own traffic
// (msg_hData of msg.c): the message coder's tree is the adaptive tree after
// these counts, added byte value by byte value.
constexpr std::uint32_t kHuffmanCounts[256] = {
    250315, 41193, 6292,  7106, 3730,  3750,  6110, 23283, 33317, 6950, 7838,
    9714,   9257,  17259, 3949, 1778,  8288,  1604, 1590,  1663,  1100, 1213,
    1238,   1134,  1749,  1059, 1246,  1149,  1273, 4486,  2805,  3472, 21819,
    1159,   1670,  1066,  1043, 1012,  1053,  1070, 1726,  888,   1180, 850,
    960,    780,   1752,  3296, 10630, 4514,  5881, 2685,  4650,  3837, 2093,
    1867,   2584,  1949,  1972, 940,   1134,  1788, 1670,  1206,  5719, 6128,
    7222,   6654,  3710,  3795, 1492,  1524,  2215, 1140,  1355,  971,  2180,
    1248,   1328,  1195,  1770, 1078,  1264,  1266, 1168,  965,   1155, 1186,
    1347,   1228,  1529,  1600, 2617,  2048,  2546, 3275,  2410,  3585, 2504,
    2800,   2675,  6146,  3663, 2840,  14253, 3164, 2221,  1687,  3208, 2739,
    3512,   4796,  4091,  3515, 5288,  4016,  7937, 6031,  5360,  3924, 4892,
    3743,   4566,  4807,  5852, 6400,  6225,  8291, 23243, 7838,  7073, 8935,
    5437,   4483,  3641,  5256, 5312,  5328,  5370, 3492,  2458,  1694, 1821,
    2121,   1916,  1149,  1516, 1367,  1236,  1029, 1258,  1104,  1245, 1006,
    1149,   1025,  1241,  952,  1287,  997,   1713, 1009,  1187,  879,  1099,
    929,    1078,  951,   1656, 930,   1153,  1030, 1262,  1062,  1214, 1060,
    1621,   930,   1106,  912,  1034,  892,   1158, 990,   1175,  850,  1121,
    903,    1087,  920,   1144, 1056,  3462,  2240, 4397,  12136, 7758, 1345,
    1307,   3278,  1950,  886,  1023,  1112,  1077, 1042,  1061,  1071, 1484,
    1001,   1096,  915,   1052, 995,   1070,  876,  1111,  851,   1059, 805,
    1112,   923,   1103,  817,  1899,  1872,  976,  841,   1127,  956,  1159,
    950,    7791,  954,   1289, 933,   1127,  3207, 1020,  927,   1355, 768,
    1040,   745,   952,   805,  1073,  740,   1013, 805,   1008,  796,  996,
    1057,   11457, 13504,
};

}  // namespace scrivel::q3
