// The QuakeWorld network protocol as a demo records it: block types, server
// message opcodes with their bodies, the flag bits that gate fields, and the
// protocol extensions that servers and clients negotiate in svc_serverdata.
// Without extensions [coord] is 2 bytes and [angle] 1 byte; the extension
// bits can widen both (see QuakeWorldLayout). [entity] is a short, or with
// replacement deltas a short whose top bit announces a third byte.
#pragma once

#include <cstdint>

namespace scrivel::qw {

// Block types of a ".qwd" demo, after the 4-byte time stamp.
enum BlockType : std::uint8_t {
  dem_cmd = 0,   // 36 bytes of recorded movement
  dem_read = 1,  // [long] length, then a server packet of that length
  dem_set = 2,   // [long] outgoing [long] incoming sequence
};

// Block types of a multi-view ".mvd" recording: the low three bits of the
// byte after the time byte; the high five bits name the player of
// dem_single and dem_stats blocks.
enum MultiViewBlockType : std::uint8_t {
  dem_multiple = 3,  // [long] player mask, [long] length, messages
  dem_single = 4,    // [long] length, messages for one player
  dem_stats = 5,     // [long] length, statistics for one player
  dem_all = 6,       // [long] length, messages for everyone
};
constexpr std::uint8_t kMultiViewTypeMask = 0x07;
constexpr unsigned kMultiViewPlayerShift = 3;

// Records of a dem_multiple block with player mask 0 (MVD1 bit 0x20):
// [long] length [short] type (0xFFFF: another [short]) and length bytes,
// except the pause record that has no length.
constexpr std::uint16_t mvdhidden_paused_duration = 0x000A;  // [byte] ms
constexpr std::uint16_t kHiddenTypeExtended = 0xFFFF;
constexpr std::uint64_t kHiddenPauseBlockBytes = 3;  // [short] type [byte] ms

// Extension pairs ahead of the real version in svc_serverdata: a 4-byte tag
// (its ASCII letters in file order) and 4 bytes of bits.
constexpr std::int32_t PROTOCOL_VERSION_FTE = 0x58455446;   // "FTEX"
constexpr std::int32_t PROTOCOL_VERSION_FTE2 = 0x32455446;  // "FTE2"
constexpr std::int32_t PROTOCOL_VERSION_MVD1 = 0x3144564D;  // "MVD1"
// "vlen": [long] ident [long] length, then length bytes.
constexpr std::int32_t PROTOCOL_VERSION_VARLENGTH = 0x6E656C76;

// FTEX bits that change what the server sends.
constexpr std::uint32_t PEXT_SETVIEW = 0x00000001;        // svc_setview
constexpr std::uint32_t PEXT_SCALE = 0x00000002;          // U_SCALE, PF_SCALE
constexpr std::uint32_t PEXT_LIGHTSTYLECOL = 0x00000004;  // lightstylecol
constexpr std::uint32_t PEXT_TRANS = 0x00000008;          // U_TRANS, PF_TRANS
constexpr std::uint32_t PEXT_VIEW2 = 0x00000010;          // svc_setview
constexpr std::uint32_t PEXT_SOUNDDBL = 0x00000080;       // soundlistshort,
                                                          // lists past 255
constexpr std::uint32_t PEXT_FATNESS = 0x00000100;      // U_FATNESS, PF_FATNESS
constexpr std::uint32_t PEXT_TE_BULLET = 0x00000400;    // TE_BULLET ...
constexpr std::uint32_t PEXT_HULLSIZE = 0x00000800;     // PF_HULLSIZE_Z
constexpr std::uint32_t PEXT_MODELDBL = 0x00001000;     // U_MODELDBL, lists
                                                        // past 255
constexpr std::uint32_t PEXT_ENTITYDBL = 0x00002000;    // U_ENTITYDBL
constexpr std::uint32_t PEXT_ENTITYDBL2 = 0x00004000;   // U_ENTITYDBL2
constexpr std::uint32_t PEXT_FLOATCOORDS = 0x00008000;  // 4-byte [coord]
constexpr std::uint32_t PEXT_COLOURMOD = 0x00080000;    // U_COLOURMOD
constexpr std::uint32_t PEXT_SPLITSCREEN = 0x00100000;  // seats
constexpr std::uint32_t PEXT_HEXEN2 = 0x00200000;  // U_DRAWFLAGS, U_ABSLIGHT
constexpr std::uint32_t PEXT_SPAWNSTATIC2 = 0x00400000;      // 21 and 66
constexpr std::uint32_t PEXT_CHUNKEDDOWNLOADS = 0x20000000;  // svc_download
constexpr std::uint32_t PEXT_CSQC = 0x40000000;  // 83 is FTE's, not ezQuake's;
                                                 // stat strings and floats

// FTE2 bits.
constexpr std::uint32_t PEXT2_VOICECHAT = 0x00000002;      // voicechat
constexpr std::uint32_t PEXT2_SETANGLEDELTA = 0x00000004;  // setangledelta
// Besides the new entity deltas: [entity] may take three bytes, and the
// extended sound and the stat messages come with it.
constexpr std::uint32_t PEXT2_REPLACEMENTDELTAS = 0x00000008;
constexpr std::uint32_t PEXT2_MAXPLAYERS = 0x00000010;  // serverdata

// MVD1 bits.
constexpr std::uint32_t MVD_PEXT1_FLOATCOORDS = 0x01;      // entity origins
constexpr std::uint32_t MVD_PEXT1_HIGHLAGTELEPORT = 0x02;  // setangle reason
constexpr std::uint32_t MVD_PEXT1_HIDDEN_MESSAGES = 0x20;  // hidden records

// The protocol versions from which three layouts changed.
constexpr std::int32_t kServerDataTailVersion = 25;  // 40 bytes of movevars
constexpr std::int32_t kIndexedListVersion = 26;     // model and sound lists
constexpr std::int32_t kShortMovementVersion = 27;   // player commands

// Server message opcodes.
enum Opcode : std::uint8_t {
  svc_nop = 1,                    // (nothing)
  svc_disconnect = 2,             // (nothing; .mvd: [string] where there is
                                  // room in the block)
  svc_updatestat = 3,             // [byte] stat [byte] value
  svc_setview = 5,                // (any extension pair) [entity]
  svc_sound = 6,                  // [short] channel ... (see SND_*)
  svc_print = 8,                  // [byte] level [string] text
  svc_stufftext = 9,              // [string] command
  svc_setangle = 10,              // (.mvd: [byte] player; MVD1 0x02: [byte]
                                  // reason) 3x[angle]
  svc_serverdata = 11,            // [long] protocol [long] server count
                                  // [string] game directory [byte] player
                                  // [string] title, from 25: 10x[float]
  svc_lightstyle = 12,            // [byte] style [string] pattern
  svc_updatefrags = 14,           // [byte] player [short] frags
  svc_stopsound = 16,             // [short] channel and entity
  svc_damage = 19,                // [byte] armour [byte] blood 3x[coord]
  svc_spawnstatic = 20,           // [byte] model [byte] frame [byte] colormap
                                  // [byte] skin 3x([coord][angle])
  svc_fte_spawnstatic2 = 21,      // (FTEX spawnstatic2) [short] word, delta;
                                  // (replacement deltas) a delta of theirs
  svc_spawnbaseline = 22,         // [short] entity, then the body of a static
  svc_temp_entity = 23,           // [byte] type ... (see TE_*)
  svc_setpause = 24,              // [byte] paused
  svcfte_splitscreenconfig = 25,  // (FTEX splitscreen) [byte] seats,
                                  // [byte] player per seat
  svc_centerprint = 26,           // [string] text
  svc_killedmonster = 27,         // (nothing)
  svc_foundsecret = 28,           // (nothing)
  svc_spawnstaticsound = 29,      // 3x[coord] [byte] sound [byte] volume
                                  // [byte] attenuation
  svc_intermission = 30,          // 3x[coord] 3x[angle]
  svc_finale = 31,                // [string] text
  svc_cdtrack = 32,               // [byte] track
  svc_sellscreen = 33,            // (nothing)
  svc_smallkick = 34,             // (nothing)
  svc_bigkick = 35,               // (nothing)
  svc_updateping = 36,            // [byte] player [short] ping
  svc_updateentertime = 37,       // [byte] player [float] seconds ago
  svc_updatestatlong = 38,        // [byte] stat [long] value
  svc_muzzleflash = 39,           // [short] entity
  svc_updateuserinfo = 40,        // [byte] player [long] user id [string] info
  svc_download = 41,              // [short] size [byte] percent [size bytes];
                                  // chunked: [long] chunk, then 1024 bytes,
                                  // or (chunk < 0) [long] size [string] name
  svc_playerinfo = 42,            // [byte] player [short] flags ... (PF_*)
  svc_nails = 43,                 // [byte] count, count x 6 bytes
  svc_chokecount = 44,            // [byte] count
  svc_modellist = 45,             // from 26: [byte] start, names, [byte] next
  svc_soundlist = 46,             // as svc_modellist
  svc_packetentities = 47,        // entity deltas up to a zero word
  svc_deltapacketentities = 48,   // [byte] from, entity deltas
  svc_maxspeed = 49,              // [float] speed
  svc_entgravity = 50,            // [float] gravity
  svc_setinfo = 51,               // [byte] player [string] key [string] value
  svc_serverinfo = 52,            // [string] key [string] value
  svc_updatepl = 53,              // [byte] player [byte] packet loss
  svc_nails2 = 54,                // (.mvd) [byte] count, count x 7 bytes
  svcfte_soundextended = 55,      // (FTEX sounddbl) [byte] flags ... (see
                                  // NQSND_*, FTESND_*)
  svcfte_soundlistshort = 56,     // (FTEX sounddbl) [short] start, names,
                                  // [byte] next
  svcfte_lightstylecol = 57,      // (FTEX lightstylecol) [byte] style
                                  // [byte] bits ... [string] pattern
  svc_fte_modellistshort = 60,    // (FTEX modeldbl) as soundlistshort
  svc_fte_spawnbaseline2 = 66,    // (FTEX spawnstatic2) [short] word, delta;
                                  // (replacement deltas) [entity], a delta
  svcfte_choosesplitclient = 68,  // (FTEX splitscreen) [byte] seat, ahead
                                  // of the message meant for that seat
  svcfte_updatestatstring = 78,   // (FTEX csqc) [byte] stat [string] value
  svcfte_updatestatfloat = 79,    // (FTEX csqc) [byte] stat [float] value
  svc_qizmovoice = 83,            // (extensions, not csqc) 34 bytes; under
                                  // csqc FTE's svcfte_cgamepacket
  svc_fte_voicechat = 84,         // (FTE2 voicechat) [byte] sender [byte]
                                  // generation [byte] sequence [short] size,
                                  // size bytes
  svcfte_setangledelta = 85,      // (FTE2 setangledelta) 3x[short]
};

// svcfte_soundextended: the flags byte; FTESND_MOREFLAGS announces more
// flags in a variable-length number (its first byte's leading one bits count
// the bytes behind it), from bit 8 on.
constexpr std::uint32_t NQSND_VOLUME = 0x01;           // [byte]
constexpr std::uint32_t NQSND_ATTENUATION = 0x02;      // [byte]
constexpr std::uint32_t FTESND_MOREFLAGS = 0x04;       // the number
constexpr std::uint32_t NQSND_LARGEENTITY = 0x08;      // [entity] [byte]
constexpr std::uint32_t NQSND_LARGESOUND = 0x10;       // [short] sound
constexpr std::uint32_t DPSND_SPEEDUSHORT4000 = 0x20;  // [short]
constexpr std::uint32_t FTESND_TIMEOFS = 0x40;         // [short]
constexpr std::uint32_t FTESND_PITCHADJ = 0x80;        // [byte]
constexpr std::uint32_t FTESND_VELOCITY = 0x100;       // 3x[short]
constexpr unsigned kMaxMoreFlagsBytes = 8;

// [entity] with replacement deltas: the top bit of the short announces a
// low byte.
constexpr std::uint16_t kBigEntityFlag = 0x8000;

// svcfte_lightstylecol: bits of its second byte.
constexpr std::uint8_t kLightStyleHighByte = 0x40;  // [byte] style high
constexpr std::uint8_t kLightStyleChannels = 0x80;  // [short] per channel
constexpr std::uint8_t kLightStyleChannelBits[] = {0x01, 0x02, 0x04};

// A chunk of a chunked download.
constexpr std::uint64_t kDownloadChunkBytes = 1024;
constexpr std::uint64_t kQizmoVoiceBytes = 34;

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
// With extensions: bit 15 announces a third flags byte (bits 16 to 23).
constexpr std::uint32_t PF_HULLSIZE_Z = 1u << 14;
constexpr std::uint32_t PF_EXTRA_PFS = 1u << 15;
constexpr std::uint32_t PF_SCALE = 1u << 16;
constexpr std::uint32_t PF_TRANS = 1u << 17;
constexpr std::uint32_t PF_FATNESS = 1u << 18;

// Player info flags of a multi-view recording.
constexpr std::uint16_t DF_ORIGIN = 0x0001;  // << 0..2: [coord] each
constexpr std::uint16_t DF_ANGLES = 0x0008;  // << 0..2: [short] each
constexpr std::uint16_t DF_EFFECTS = 0x0040;
constexpr std::uint16_t DF_SKINNUM = 0x0080;
constexpr std::uint16_t DF_WEAPONFRAME = 0x0400;
constexpr std::uint16_t DF_MODEL = 0x0800;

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

constexpr std::uint16_t U_EVENMORE = 0x0080;

// The extension byte (and U_YETMORE's second byte) that U_EVENMORE
// announces where any FTEX bit is negotiated.
constexpr std::uint32_t U_SCALE = 0x0001;      // [byte]
constexpr std::uint32_t U_TRANS = 0x0002;      // [byte]
constexpr std::uint32_t U_FATNESS = 0x0004;    // [char]
constexpr std::uint32_t U_MODELDBL = 0x0008;   // model + 256, or [short]
constexpr std::uint32_t U_YETMORE = 0x0080;    // a second byte follows
constexpr std::uint32_t U_DRAWFLAGS = 0x0100;  // [byte]
constexpr std::uint32_t U_ABSLIGHT = 0x0200;   // [byte]
constexpr std::uint32_t U_COLOURMOD = 0x0400;  // 3x[byte]
constexpr std::uint32_t U_DPFLAGS = 0x0800;    // [byte]
constexpr std::uint32_t U_TAGINFO = 0x1000;    // [short] entity [short] tag
constexpr std::uint32_t U_LIGHT = 0x2000;      // 4x[short] [byte] [byte]
constexpr std::uint32_t U_EFFECTS16 = 0x4000;  // [byte]

// The low 9 bits of an entity word are the entity number.
constexpr std::uint16_t kEntityFlagsMask = 0xFE00;

// Temporary-entity types; the widths are of 2-byte coordinates. FTE's own
// types need PEXT_TE_BULLET; 16 and 17 are not among them.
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
  TE_BULLET = 14,          // 3x[coord]
  TEQW_SUPERBULLET = 15,   // 3x[coord]
  TEQW_BEAM = 18,          // [entity] 3x[coord] start 3x[coord] end
  TEQW_EXPLOSION2 = 19,    // 3x[coord] [byte] colour start [byte] length
  TEQW_NQEXPLOSION = 20,   // 3x[coord]
  TEQW_NQGUNSHOT = 21,     // 3x[coord]
};

}  // namespace scrivel::qw
