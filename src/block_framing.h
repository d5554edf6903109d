// Where each kind of demo file puts its blocks: one implementation per kind
// of stepping from a block's start to its messages and to the next block's
// start, reading the headers alone. The readers' walks, the framing pass of
// the chunked walk, the benchmarks and the tests all step with these.
#pragma once

#include <cstdint>
#include <optional>

#include "message_cursor.h"
#include "quakeworld_protocol.h"

namespace scrivel {

// Blocks that begin with a 4-byte length of their messages, then further
// header bytes of their own (`headerBytes` counts the length too). A header
// cut off by the end of the data holds no message; a block that cannot be
// walked whole ends the walk. `endMarker`, where the format has one, stands
// in place of a length after the last block.
struct LengthPrefixedBlocks {
  std::uint64_t headerBytes;
  std::optional<std::uint32_t> endMarker;
};

struct BlockExtent {
  std::uint64_t messages;  // where the block's messages begin
  std::uint64_t end;       // where the next block begins
};

// The block at `blockStart`; false where the blocks of the file end.
inline bool NextLengthPrefixedBlock(MessageCursor& cursor,
                                    std::uint64_t blockStart,
                                    const LengthPrefixedBlocks& framing,
                                    BlockExtent& block) {
  if (blockStart >= Limit(cursor) ||
      Limit(cursor) - blockStart < framing.headerBytes) {
    return false;
  }
  SetPosition(cursor, blockStart);
  auto messageBytes = static_cast<std::uint32_t>(ReadLong(cursor));
  if (framing.endMarker && messageBytes == *framing.endMarker) return false;
  block.messages = blockStart + framing.headerBytes;
  block.end = block.messages + messageBytes;
  return true;
}

// ".dem": a CD track line, then blocks of a length L, 12 bytes of view
// angles and L bytes of messages.
constexpr LengthPrefixedBlocks kQuakeBlockFraming{16, std::nullopt};

// The first block of a ".dem" starts behind the CD track line (at the end
// of the data without one).
inline std::uint64_t FirstQuakeBlock(MessageCursor cursor) {
  SetPosition(cursor, 0);
  SkipPast(cursor, '\n');
  return Position(cursor);
}

// ".dm2": blocks of a length L and L bytes of messages, up to a length
// 0xFFFFFFFF.
constexpr std::uint32_t kQuake2EndMarker = 0xFFFFFFFF;
constexpr LengthPrefixedBlocks kQuake2BlockFraming{4, kQuake2EndMarker};

// Quake III ".dm_NN": blocks of the server message sequence number, a
// length L and L bytes of one message, up to a length of -1. The engine
// reads no message longer than 16,384 bytes: a longer length is damage, and
// the blocks end there, as they do at a block cut off by the end of the
// data (the engine plays no part of a message).
constexpr std::uint64_t kQuake3BlockHeaderBytes = 8;
constexpr std::uint32_t kQuake3EndMarker = 0xFFFFFFFF;
constexpr std::uint32_t kQuake3MostMessageBytes = 16384;

struct Quake3Block {
  std::int32_t sequence = 0;
  BlockExtent extent{};
};

// The block at `blockStart`; false where the blocks of the file end.
inline bool NextQuake3Block(MessageCursor& cursor, std::uint64_t blockStart,
                            Quake3Block& block) {
  if (blockStart >= Limit(cursor) ||
      Limit(cursor) - blockStart < kQuake3BlockHeaderBytes) {
    return false;
  }
  SetPosition(cursor, blockStart);
  block.sequence = ReadLong(cursor);
  auto messageBytes = static_cast<std::uint32_t>(ReadLong(cursor));
  if (messageBytes == kQuake3EndMarker) return false;
  if (messageBytes > kQuake3MostMessageBytes) return false;
  block.extent.messages = blockStart + kQuake3BlockHeaderBytes;
  block.extent.end = block.extent.messages + messageBytes;
  return block.extent.end <= Limit(cursor);
}

// ".qwd": a time stamp and a type byte, then the type's body.
constexpr std::uint64_t kQuakeWorldBlockHeaderBytes = 5;
// A client command: the header and 36 bytes of recorded movement.
constexpr std::uint64_t kQuakeWorldCmdBlockBytes = 41;
// Sequence numbers: the header and two 4-byte values.
constexpr std::uint64_t kQuakeWorldSetBlockBytes = 13;
// A packet: the header, the length, the sequence number, then the
// acknowledged sequence ahead of the messages. The length counts from the
// sequence number on.
constexpr std::uint64_t kQuakeWorldPacketLengthOffset = 5;
constexpr std::uint64_t kQuakeWorldPacketSequenceOffset = 9;
constexpr std::uint64_t kQuakeWorldPacketHeaderBytes = 13;
constexpr std::uint64_t kQuakeWorldPacketMessagesOffset = 17;
// Out-of-band packets (connection handshakes) carry this sequence number
// and no server messages.
constexpr std::uint32_t kOutOfBandSequence = 0xFFFFFFFF;

// What a ".qwd" block's header tells: where the next block starts, whether
// the block sets the demo time and carries messages, or that the walk of
// the file ends at it.
struct QuakeWorldBlock {
  bool walkOn = false;  // false: the walk of the file ends at this block
  bool unknown = false;
  bool setsTime = false;
  bool hasMessages = false;
  float time = 0;  // the block's demo time, in seconds
  std::uint64_t messages = 0;
  std::uint64_t end = 0;
};

// A header cut off by the end of the data holds no message. The
// acknowledged sequence belongs to the header of a packet whose messages are
// read; where the data ends inside it, so does the walk.
inline QuakeWorldBlock ReadQuakeWorldBlock(MessageCursor& cursor,
                                           std::uint64_t blockStart) {
  QuakeWorldBlock block;
  std::uint64_t available = Limit(cursor) - blockStart;
  if (available < kQuakeWorldBlockHeaderBytes) return block;
  SetPosition(cursor, blockStart);
  float time = ReadFloat(cursor);
  switch (ReadByte(cursor)) {
    case qw::dem_cmd: block.end = blockStart + kQuakeWorldCmdBlockBytes; break;
    case qw::dem_set: block.end = blockStart + kQuakeWorldSetBlockBytes; break;
    case qw::dem_read: {
      if (available < kQuakeWorldPacketHeaderBytes) return block;
      block.setsTime = true;
      block.time = time;
      SetPosition(cursor, blockStart + kQuakeWorldPacketLengthOffset);
      auto packetBytes = static_cast<std::uint32_t>(ReadLong(cursor));
      auto sequence = static_cast<std::uint32_t>(ReadLong(cursor));
      block.end = blockStart + kQuakeWorldPacketSequenceOffset + packetBytes;
      if (sequence != kOutOfBandSequence) {
        block.messages = blockStart + kQuakeWorldPacketMessagesOffset;
        if (block.messages > Limit(cursor)) return block;
        block.hasMessages = true;
      }
      break;
    }
    default: block.unknown = true; return block;
  }
  block.walkOn = true;
  return block;
}

// ".mvd": the time byte (milliseconds since the previous block) and the
// type byte (the type in the low bits, a player above them), then the
// type's body.
constexpr std::uint64_t kMultiViewBlockHeaderBytes = 2;
// Bodies of the blocks that have no length: a client command, and the
// two sequence numbers.
constexpr std::uint64_t kMultiViewCmdBodyBytes = 36;
constexpr std::uint64_t kMultiViewSetBodyBytes = 8;

// What a ".mvd" block's header tells.
struct MultiViewBlock {
  bool complete = false;  // false: a header cut off by the end of the data
  bool known = true;      // a type the walk knows
  bool whole = true;      // the length fields are there too
  std::uint8_t msec = 0;
  std::uint8_t type = 0;
  unsigned player = 0;
  std::uint32_t players = 0;   // of a dem_multiple block
  std::uint64_t messages = 0;  // 0: a block without messages
  std::uint64_t end = 0;
};

inline MultiViewBlock ReadMultiViewBlock(MessageCursor& cursor,
                                         std::uint64_t blockStart) {
  MultiViewBlock block;
  if (Limit(cursor) - blockStart < kMultiViewBlockHeaderBytes) return block;
  block.complete = true;
  SetPosition(cursor, blockStart);
  block.msec = ReadByte(cursor);
  std::uint8_t command = ReadByte(cursor);
  block.type = command & qw::kMultiViewTypeMask;
  block.player = command >> qw::kMultiViewPlayerShift;
  switch (block.type) {
    case qw::dem_cmd:
      block.end =
          blockStart + kMultiViewBlockHeaderBytes + kMultiViewCmdBodyBytes;
      break;
    case qw::dem_set:
      block.end =
          blockStart + kMultiViewBlockHeaderBytes + kMultiViewSetBodyBytes;
      break;
    case qw::dem_read:
    case qw::dem_multiple:
    case qw::dem_single:
    case qw::dem_stats:
    case qw::dem_all: {
      if (block.type == qw::dem_multiple) {
        if (Remaining(cursor) < 4) {
          block.whole = false;
          break;
        }
        block.players = static_cast<std::uint32_t>(ReadLong(cursor));
      }
      if (Remaining(cursor) < 4) {
        block.whole = false;
        break;
      }
      auto length = static_cast<std::uint32_t>(ReadLong(cursor));
      block.messages = Position(cursor);
      block.end = block.messages + length;
      break;
    }
    default: block.known = false; break;
  }
  return block;
}

}  // namespace scrivel
