#include "quakeworld_reader.h"

#include <cstdint>
#include <optional>

#include "demo_image.h"
#include "quakeworld_protocol.h"

namespace scrivel {

namespace {

using namespace qw;

// Time stamp, then the type byte.
constexpr std::uint64_t kBlockHeaderBytes = 5;
// A client command: the header and 36 bytes of recorded movement.
constexpr std::uint64_t kCmdBlockBytes = 41;
// Sequence numbers: the header and two 4-byte values.
constexpr std::uint64_t kSetBlockBytes = 13;
// A packet: the header, the length, the sequence number, then the
// acknowledged sequence ahead of the messages. The length counts from the
// sequence number on.
constexpr std::uint64_t kPacketLengthOffset = 5;
constexpr std::uint64_t kPacketSequenceOffset = 9;
constexpr std::uint64_t kPacketHeaderBytes = 13;
constexpr std::uint64_t kPacketMessagesOffset = 17;
// Out-of-band packets (connection handshakes) carry this sequence number
// and no server messages.
constexpr std::uint32_t kOutOfBandSequence = 0xFFFFFFFF;

constexpr std::uint64_t kServerDataTailBytes = 40;

// A part of an indexed model or sound list ends when its index passes the
// last one a byte can hold.
constexpr unsigned kListIndexLimit = 256;

constexpr GatedField kPlayerInfoVelocityFields[] = {
    {PF_VELOCITY1, 2},
    {PF_VELOCITY2, 2},
    {PF_VELOCITY3, 2},
};
constexpr GatedField kPlayerInfoAppearanceFields[] = {
    {PF_MODEL, 1},
    {PF_SKINNUM, 1},
    {PF_EFFECTS, 1},
    {PF_WEAPONFRAME, 1},
};

// In the order the fields follow the entity word.
constexpr GatedField kEntityDeltaFields[] = {
    {U_MODEL, 1},   {U_FRAME, 1},   {U_COLORMAP, 1}, {U_SKIN, 1},
    {U_EFFECTS, 1}, {U_ORIGIN1, 2}, {U_ANGLE1, 1},   {U_ORIGIN2, 2},
    {U_ANGLE2, 1},  {U_ORIGIN3, 2}, {U_ANGLE3, 1},
};

// Bytes after the type byte of each temporary-entity type, TE_SPIKE (0) to
// TE_LIGHTNINGBLOOD (13). Any higher type is an error.
constexpr std::uint8_t kTempEntityBytes[] = {6, 6, 7,  6, 6, 14, 14,
                                             6, 6, 14, 6, 6, 7,  6};

constexpr LevelStyle kLevelStyle{"QWD v%d\n", 2, false};

struct QuakeWorldReader {
  DemoOutput& out;
  PendingLine line;
  std::int32_t protocolVersion = 0;
  bool stopped = false;
};

void SkipSound(MessageCursor& cursor) {
  std::uint16_t channel = ReadShort(cursor);
  if (channel & SND_VOLUME) Skip(cursor, 1);
  if (channel & SND_ATTENUATION) Skip(cursor, 1);
  Skip(cursor, 7);  // sound number, origin
}

// Returns false on a type the game's client cannot parse either.
bool SkipTempEntity(MessageCursor& cursor, DemoOutput& out) {
  std::uint8_t type = ReadByte(cursor);
  if (type >= sizeof kTempEntityBytes) {
    return ReportStop(out, StopScope::InBlock, "CL_ParseTEnt: bad type");
  }
  Skip(cursor, kTempEntityBytes[type]);
  return true;
}

// A negative size (-1 for a file the server does not have) carries no data.
void SkipDownload(MessageCursor& cursor) {
  auto size = static_cast<std::int16_t>(ReadShort(cursor));
  Skip(cursor, 1);  // percentage done
  if (size > 0) Skip(cursor, static_cast<std::uint64_t>(size));
}

// Protocol 27 widened the movement to shorts and gave the second angle its
// own bit; before it the second angle is always there and the top bit gates
// the trailing byte instead.
void SkipPlayerCommand(MessageCursor& cursor, std::int32_t protocolVersion) {
  std::uint8_t bits = ReadByte(cursor);
  if (protocolVersion >= kShortMovementVersion) {
    if (bits & CM_ANGLE1) Skip(cursor, 2);
    if (bits & CM_ANGLE2) Skip(cursor, 2);
    if (bits & CM_ANGLE3) Skip(cursor, 2);
    if (bits & CM_FORWARD) Skip(cursor, 2);
    if (bits & CM_SIDE) Skip(cursor, 2);
    if (bits & CM_UP) Skip(cursor, 2);
    if (bits & CM_BUTTONS) Skip(cursor, 1);
    if (bits & CM_IMPULSE) Skip(cursor, 1);
    Skip(cursor, 1);  // msec
  } else {
    if (bits & CM_ANGLE1) Skip(cursor, 2);
    Skip(cursor, 2);  // second angle
    if (bits & CM_ANGLE3) Skip(cursor, 2);
    if (bits & CM_FORWARD) Skip(cursor, 1);
    if (bits & CM_SIDE) Skip(cursor, 1);
    if (bits & CM_UP) Skip(cursor, 1);
    if (bits & CM_BUTTONS) Skip(cursor, 1);
    if (bits & CM_IMPULSE) Skip(cursor, 1);
    if (bits & CM_ANGLE2) Skip(cursor, 1);
  }
}

void SkipPlayerInfo(MessageCursor& cursor, std::int32_t protocolVersion) {
  Skip(cursor, 1);  // player number
  std::uint16_t flags = ReadShort(cursor);
  Skip(cursor, 7);  // origin, frame
  if (flags & PF_MSEC) Skip(cursor, 1);
  if (flags & PF_COMMAND) SkipPlayerCommand(cursor, protocolVersion);
  SkipGatedFields(cursor, flags, kPlayerInfoVelocityFields);
  SkipGatedFields(cursor, flags, kPlayerInfoAppearanceFields);
}

void SkipNails(MessageCursor& cursor) {
  std::uint8_t count = ReadByte(cursor);
  Skip(cursor, 6 * std::uint64_t{count});
}

// Older servers send the whole list ended by an empty name. From protocol
// 26 on a list may come in parts: a start index ahead of the names, and the
// index of the next part behind them; a part that fills the last index has
// no empty name.
void SkipNameList(MessageCursor& cursor, std::int32_t protocolVersion) {
  if (protocolVersion < kIndexedListVersion) {
    while (SkipString(cursor) != 0) {
    }
    return;
  }
  unsigned index = ReadByte(cursor);
  while (SkipString(cursor) != 0) {
    if (++index == kListIndexLimit) break;
  }
  Skip(cursor, 1);  // next start index
}

// Entity words up to a zero word. The removal and solid bits carry no data.
void SkipEntityDeltas(MessageCursor& cursor) {
  for (;;) {
    std::uint16_t word = ReadShort(cursor);
    if (word == 0) return;
    std::uint16_t flags = word & kEntityFlagsMask;
    if (flags & U_MOREBITS) flags |= ReadByte(cursor);
    SkipGatedFields(cursor, flags, kEntityDeltaFields);
  }
}

// The message writes only once it has been read whole. The print text
// gathered earlier in the block follows the title, at the block's end.
void ReadServerData(MessageCursor& cursor, QuakeWorldReader& reader) {
  std::int32_t version = ReadLong(cursor);
  Skip(cursor, 4);     // server count
  SkipString(cursor);  // game directory
  Skip(cursor, 1);     // player slot
  std::string_view title = ReadString(cursor);
  // Until a version other than 0 is known, this message's own version says
  // whether the tail is there.
  std::int32_t layoutVersion =
      reader.protocolVersion != 0 ? reader.protocolVersion : version;
  if (layoutVersion >= kServerDataTailVersion) {
    Skip(cursor, kServerDataTailBytes);
  }
  if (cursor.overrun) return;
  StartLevel(reader.out, reader.protocolVersion, version, title, kLevelStyle);
}

// Reads one message; returns false when the file is given up.
bool ReadMessage(MessageCursor& cursor, QuakeWorldReader& reader) {
  std::uint8_t opcode = ReadByte(cursor);
  if (cursor.overrun) return true;  // the data ended where a message began
  std::int32_t version = reader.protocolVersion;  // chooses three layouts
  // One line per message, in opcode order.
  // clang-format off
  switch (opcode) {
    case svc_nop: break;
    case svc_disconnect: break;
    case svc_updatestat: Skip(cursor, 2); break;
    case svc_sound: SkipSound(cursor); break;
    case svc_print: ReadPrint(cursor, reader.line, ReadByte(cursor)); break;
    case svc_stufftext: SkipString(cursor); break;
    case svc_setangle: Skip(cursor, 3); break;
    case svc_serverdata: ReadServerData(cursor, reader); break;
    case svc_lightstyle: Skip(cursor, 1); SkipString(cursor); break;
    case svc_updatefrags: Skip(cursor, 3); break;
    case svc_stopsound: Skip(cursor, 2); break;
    case svc_damage: Skip(cursor, 8); break;
    case svc_spawnstatic: Skip(cursor, 13); break;
    case svc_spawnbaseline: Skip(cursor, 15); break;
    case svc_temp_entity: return SkipTempEntity(cursor, reader.out);
    case svc_setpause: Skip(cursor, 1); break;
    case svc_centerprint: SkipString(cursor); break;
    case svc_killedmonster: break;
    case svc_foundsecret: break;
    case svc_spawnstaticsound: Skip(cursor, 9); break;
    case svc_intermission: Skip(cursor, 9); break;
    case svc_finale: SkipString(cursor); break;
    case svc_cdtrack: Skip(cursor, 1); break;
    case svc_sellscreen: break;
    case svc_smallkick: break;
    case svc_bigkick: break;
    case svc_updateping: Skip(cursor, 3); break;
    case svc_updateentertime: Skip(cursor, 5); break;
    case svc_updatestatlong: Skip(cursor, 5); break;
    case svc_muzzleflash: Skip(cursor, 2); break;
    case svc_updateuserinfo: Skip(cursor, 5); SkipString(cursor); break;
    case svc_download: SkipDownload(cursor); break;
    case svc_playerinfo: SkipPlayerInfo(cursor, version); break;
    case svc_nails: SkipNails(cursor); break;
    case svc_chokecount: Skip(cursor, 1); break;
    case svc_modellist: SkipNameList(cursor, version); break;
    case svc_soundlist: SkipNameList(cursor, version); break;
    case svc_packetentities: SkipEntityDeltas(cursor); break;
    case svc_deltapacketentities: Skip(cursor, 1); SkipEntityDeltas(cursor); break;
    case svc_maxspeed: Skip(cursor, 4); break;
    case svc_entgravity: Skip(cursor, 4); break;
    case svc_setinfo: Skip(cursor, 1); SkipString(cursor); SkipString(cursor); break;
    case svc_serverinfo: SkipString(cursor); SkipString(cursor); break;
    case svc_updatepl: Skip(cursor, 2); break;
    default: return StopOnUnknownMessage(reader.out, opcode, cursor);
  }
  // clang-format on
  return true;
}

// Returns where the next block starts, or nothing when the walk of the file
// is over.
std::optional<std::uint64_t> ReadPacketBlock(MessageCursor& cursor,
                                             std::uint64_t blockStart,
                                             QuakeWorldReader& reader) {
  SetPosition(cursor, blockStart + kPacketLengthOffset);
  auto packetBytes = static_cast<std::uint32_t>(ReadLong(cursor));
  auto sequence = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint64_t blockEnd = blockStart + kPacketSequenceOffset + packetBytes;
  if (sequence == kOutOfBandSequence) return blockEnd;
  // The acknowledged sequence belongs to the header of a packet whose
  // messages are read; where the data ends inside it, so does the walk.
  SetPosition(cursor, blockStart + kPacketMessagesOffset);
  if (cursor.overrun) return std::nullopt;
  BlockEnd end =
      WalkBlockWithPendingLine(cursor, blockEnd, reader.out, reader.line,
                               [&] { return ReadMessage(cursor, reader); });
  if (end == BlockEnd::Stopped) reader.stopped = true;
  if (end != BlockEnd::Complete) return std::nullopt;
  return blockEnd;
}

void WalkBlocks(MessageCursor& cursor, QuakeWorldReader& reader) {
  std::uint64_t blockStart = 0;
  while (blockStart < cursor.length) {
    std::uint64_t available = cursor.length - blockStart;
    // A header cut off by the end of the data holds no message.
    if (available < kBlockHeaderBytes) return;
    SetPosition(cursor, blockStart);
    float time = ReadFloat(cursor);  // the block's demo time, in seconds
    switch (ReadByte(cursor)) {
      case dem_cmd: blockStart += kCmdBlockBytes; break;
      case dem_set: blockStart += kSetBlockBytes; break;
      case dem_read: {
        if (available < kPacketHeaderBytes) return;
        reader.out.time = time;
        std::optional<std::uint64_t> next =
            ReadPacketBlock(cursor, blockStart, reader);
        if (!next) return;
        blockStart = *next;
        break;
      }
      default:
        ReportStop(reader.out, StopScope::WholeFile,
                   "unknown block at 0x%llX\n",
                   static_cast<unsigned long long>(blockStart));
        reader.stopped = true;
        return;
    }
  }
}

}  // namespace

ReadOutcome ReadQuakeWorldDemo(const DemoImage& image, DemoOutput& out) {
  MessageCursor cursor = CursorOver(image);
  QuakeWorldReader reader{out, {}, 0, false};
  WalkBlocks(cursor, reader);
  return reader.stopped ? ReadOutcome::Stopped : ReadOutcome::Finished;
}

}  // namespace scrivel
