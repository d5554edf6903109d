// The DarkPlaces network protocols as a ".dem" recording holds them. The
// container is Quake's, and so are the first 35 opcodes; the protocol number
// in svc_serverinfo (or svc_version) chooses the widths of coordinates and
// angles, the client data, the sound fields and the entity frames.
// [coord] and [angle] are the protocol's widths (see darkplaces_messages.cpp).
#pragma once

#include <cstdint>

namespace scrivel::darkplaces {

constexpr std::int32_t PROTOCOL_DARKPLACES1 = 96;
constexpr std::int32_t PROTOCOL_DARKPLACES2 = 97;
constexpr std::int32_t PROTOCOL_DARKPLACES3 = 3500;
constexpr std::int32_t PROTOCOL_DARKPLACES4 = 3501;
constexpr std::int32_t PROTOCOL_DARKPLACES5 = 3502;
constexpr std::int32_t PROTOCOL_DARKPLACES6 = 3503;
constexpr std::int32_t PROTOCOL_DARKPLACES7 = 3504;
constexpr std::int32_t PROTOCOL_NEHAHRAMOVIE = 250;
constexpr std::int32_t PROTOCOL_NEHAHRABJP = 10000;
constexpr std::int32_t PROTOCOL_NEHAHRABJP2 = 10001;
constexpr std::int32_t PROTOCOL_NEHAHRABJP3 = 10002;

// Server message opcodes of DarkPlaces' table. 0 to 34 are Quake's (see
// quake_protocol.h for their bodies); these are the others.
enum Opcode : std::uint8_t {
  svc_showlmp = 35,            // [string] slot [string] picture, x and y:
                               // [byte] each in Nehahra, else [short]
  svc_hidelmp = 36,            // [string] slot
  svc_skybox = 37,             // [string] name
  svc_downloaddata = 50,       // [long] start [short] size, size bytes
  svc_updatestatubyte = 51,    // [byte] stat [byte] value
  svc_effect = 52,             // 3x[coord] [byte] model [byte] start frame
                               // [byte] frames [byte] rate
  svc_effect2 = 53,            // 3x[coord] [short] model [short] start frame
                               // [byte] frames [byte] rate
  svc_precache = 54,           // [short] index [string] name; in DP1 to DP3
                               // it is svc_sound2, a sound with [short] sound
  svc_spawnbaseline2 = 55,     // [short] entity, a baseline with [short]
                               // model and [short] frame
  svc_spawnstatic2 = 56,       // a static with [short] model and [short] frame
  svc_entities = 57,           // an entity frame (see the E_ and E5_ bits)
  svc_csqcentities = 58,       // entities that only the game's client code
                               // can read
  svc_spawnstaticsound2 = 59,  // 3x[coord] [short] sound [byte] volume
                               // [byte] attenuation
  svc_trailparticles = 60,     // [short] entity [short] effect 3x[coord]
                               // start 3x[coord] end
  svc_pointparticles = 61,     // [short] effect 3x[coord] origin 3x[coord]
                               // velocity [short] count
  svc_pointparticles1 = 62,    // [short] effect 3x[coord] origin
};

// The text command that starts a download into the recording: the game's
// client code (csprogs.dat) may arrive this way ahead of the server info.
constexpr char kDownloadBegin[] = "cl_downloadbegin";

// Sound flags beyond Quake's SND_VOLUME, SND_ATTENUATION, SND_LARGEENTITY and
// SND_LARGESOUND: a [short] speed.
constexpr std::uint8_t SND_SPEEDUSHORT4000 = 0x20;

// Client data flags beyond Quake's: with SU_EXTEND1 a third flags byte, with
// SU_EXTEND2 a fourth.
constexpr std::uint32_t SU_PUNCHVEC1 = 0x010000;
constexpr std::uint32_t SU_PUNCHVEC2 = 0x020000;
constexpr std::uint32_t SU_PUNCHVEC3 = 0x040000;
constexpr std::uint32_t SU_VIEWZOOM = 0x080000;

// Quake-style entity update flags beyond U_EXTEND1 (the third flags byte)
// and U_EXTEND2 (the fourth); each field is a [byte], read after the angles
// in this order: alpha, scale, second effects byte, glow size, glow colour,
// colour tint, second frame byte, second model byte.
constexpr std::uint32_t U_DELTA = 0x010000;
constexpr std::uint32_t U_ALPHA = 0x020000;
constexpr std::uint32_t U_SCALE = 0x040000;
constexpr std::uint32_t U_EFFECTS2 = 0x080000;
constexpr std::uint32_t U_GLOWSIZE = 0x100000;
constexpr std::uint32_t U_GLOWCOLOR = 0x200000;
constexpr std::uint32_t U_COLORMOD = 0x400000;
constexpr std::uint32_t U_EXTEND2 = 0x800000;
constexpr std::uint32_t U_GLOWTRAIL = 0x01000000;
constexpr std::uint32_t U_VIEWMODEL = 0x02000000;
constexpr std::uint32_t U_FRAME2 = 0x04000000;
constexpr std::uint32_t U_MODEL2 = 0x08000000;
constexpr std::uint32_t U_EXTERIORMODEL = 0x10000000;

// The entity frames of DP1 to DP4: an entity's update starts with one to
// four bytes of these bits (the top bit of each byte announces the next).
constexpr std::uint32_t E_ORIGIN1 = 1u << 0;
constexpr std::uint32_t E_ORIGIN2 = 1u << 1;
constexpr std::uint32_t E_ORIGIN3 = 1u << 2;
constexpr std::uint32_t E_ANGLE1 = 1u << 3;
constexpr std::uint32_t E_ANGLE2 = 1u << 4;
constexpr std::uint32_t E_ANGLE3 = 1u << 5;
constexpr std::uint32_t E_MODEL1 = 1u << 6;
constexpr std::uint32_t E_EXTEND1 = 1u << 7;
constexpr std::uint32_t E_FRAME1 = 1u << 8;
constexpr std::uint32_t E_EFFECTS1 = 1u << 9;
constexpr std::uint32_t E_ALPHA = 1u << 10;
constexpr std::uint32_t E_SCALE = 1u << 11;
constexpr std::uint32_t E_COLORMAP = 1u << 12;
constexpr std::uint32_t E_SKIN = 1u << 13;
constexpr std::uint32_t E_FLAGS = 1u << 14;
constexpr std::uint32_t E_EXTEND2 = 1u << 15;
constexpr std::uint32_t E_FRAME2 = 1u << 16;
constexpr std::uint32_t E_MODEL2 = 1u << 17;
constexpr std::uint32_t E_EFFECTS2 = 1u << 18;
constexpr std::uint32_t E_GLOWSIZE = 1u << 19;
constexpr std::uint32_t E_GLOWCOLOR = 1u << 20;
constexpr std::uint32_t E_LIGHT = 1u << 21;
constexpr std::uint32_t E_LIGHTPFLAGS = 1u << 22;
constexpr std::uint32_t E_EXTEND3 = 1u << 23;
constexpr std::uint32_t E_SOUND1 = 1u << 24;
constexpr std::uint32_t E_SOUNDVOL = 1u << 25;
constexpr std::uint32_t E_SOUNDATTEN = 1u << 26;
constexpr std::uint32_t E_TAGATTACHMENT = 1u << 27;
constexpr std::uint32_t E_LIGHTSTYLE = 1u << 28;

// An entity's render flags (the E_FLAGS byte): with this one its origin
// travels as [short]s, until a flags byte without it.
constexpr std::uint8_t RENDER_LOWPRECISION = 16;

// The entity frames of DP5 to DP7.
constexpr std::uint32_t E5_FULLUPDATE = 1u << 0;
constexpr std::uint32_t E5_ORIGIN = 1u << 1;
constexpr std::uint32_t E5_ANGLES = 1u << 2;
constexpr std::uint32_t E5_MODEL = 1u << 3;
constexpr std::uint32_t E5_FRAME = 1u << 4;
constexpr std::uint32_t E5_SKIN = 1u << 5;
constexpr std::uint32_t E5_EFFECTS = 1u << 6;
constexpr std::uint32_t E5_EXTEND1 = 1u << 7;
constexpr std::uint32_t E5_FLAGS = 1u << 8;
constexpr std::uint32_t E5_ALPHA = 1u << 9;
constexpr std::uint32_t E5_SCALE = 1u << 10;
constexpr std::uint32_t E5_ORIGIN32 = 1u << 11;
constexpr std::uint32_t E5_ANGLES16 = 1u << 12;
constexpr std::uint32_t E5_MODEL16 = 1u << 13;
constexpr std::uint32_t E5_COLORMAP = 1u << 14;
constexpr std::uint32_t E5_EXTEND2 = 1u << 15;
constexpr std::uint32_t E5_ATTACHMENT = 1u << 16;
constexpr std::uint32_t E5_LIGHT = 1u << 17;
constexpr std::uint32_t E5_GLOW = 1u << 18;
constexpr std::uint32_t E5_EFFECTS16 = 1u << 19;
constexpr std::uint32_t E5_EFFECTS32 = 1u << 20;
constexpr std::uint32_t E5_FRAME16 = 1u << 21;
constexpr std::uint32_t E5_COLORMOD = 1u << 22;
constexpr std::uint32_t E5_EXTEND3 = 1u << 23;
constexpr std::uint32_t E5_GLOWMOD = 1u << 24;
constexpr std::uint32_t E5_COMPLEXANIMATION = 1u << 25;
constexpr std::uint32_t E5_TRAILEFFECTNUM = 1u << 26;

// Entity numbers in the frames: the top bit marks a removal.
constexpr std::uint16_t kEntityRemoved = 0x8000;
constexpr std::uint16_t kEntityNumberMask = 0x7FFF;
// DP1 to DP3 frames end with this entity number; DP5 and later with
// kEntityRemoved alone; in DP4, kEntityRemoved announces the last number.
constexpr std::uint16_t kFrameEnd = 0xFFFF;
constexpr std::size_t kMaxEntities = 32768;

// Temporary-entity types beyond Quake's TE_SPIKE (0) to TE_BEAM (13).
enum TempEntityType : std::uint8_t {
  TE_EXPLOSION3 = 16,        // 3x[coord] origin 3x[coord] colour
  TE_LIGHTNING4NEH = 17,     // [string] model [short] entity 3x[coord] start
                             // 3x[coord] end
  TE_BLOOD = 50,             // 3x[coord] 3x[char] velocity [byte] count
  TE_SPARK = 51,             // as TE_BLOOD
  TE_BLOODSHOWER = 52,       // 3x[coord] min 3x[coord] max [coord] speed
                             // [short] count
  TE_EXPLOSIONRGB = 53,      // 3x[coord] 3x[byte] colour
  TE_PARTICLECUBE = 54,      // 3x[coord] min, max, direction [short] count
                             // [byte] colour [byte] gravity [coord] velocity
  TE_PARTICLERAIN = 55,      // 3x[coord] min, max, direction [short] count
                             // [byte] colour
  TE_PARTICLESNOW = 56,      // as TE_PARTICLERAIN
  TE_GUNSHOTQUAD = 57,       // 3x[coord]
  TE_SPIKEQUAD = 58,         // 3x[coord]
  TE_SUPERSPIKEQUAD = 59,    // 3x[coord]
  TE_EXPLOSIONQUAD = 70,     // 3x[coord]
  TE_SMALLFLASH = 72,        // 3x[coord]
  TE_CUSTOMFLASH = 73,       // 3x[coord] [byte] radius [byte] lifetime
                             // 3x[byte] colour
  TE_FLAMEJET = 74,          // 3x[coord] origin 3x[coord] velocity [byte]
                             // count
  TE_PLASMABURN = 75,        // 3x[coord]
  TE_TEI_G3 = 76,            // 3x[coord] start, end, angles
  TE_TEI_SMOKE = 77,         // 3x[coord] origin 3x[coord] direction [byte]
                             // count
  TE_TEI_BIGEXPLOSION = 78,  // 3x[coord]
  TE_TEI_PLASMAHIT = 79,     // as TE_TEI_SMOKE
};

}  // namespace scrivel::darkplaces
