#include "quakeworld_reader.h"

#include <cstdint>
#include <optional>

#include "demo_image.h"
#include "parallel_walk.h"
#include "quakeworld_messages.h"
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

// What a block's header tells: where the next block starts, whether the
// block sets the demo time and carries messages, or that the walk of the
// file ends at it. The walk and the framing pass step with it alike.
struct BlockHeader {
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
BlockHeader ReadBlockHeader(MessageCursor& cursor, std::uint64_t blockStart) {
  BlockHeader block;
  std::uint64_t available = cursor.length - blockStart;
  if (available < kBlockHeaderBytes) return block;
  SetPosition(cursor, blockStart);
  float time = ReadFloat(cursor);
  switch (ReadByte(cursor)) {
    case dem_cmd: block.end = blockStart + kCmdBlockBytes; break;
    case dem_set: block.end = blockStart + kSetBlockBytes; break;
    case dem_read: {
      if (available < kPacketHeaderBytes) return block;
      block.setsTime = true;
      block.time = time;
      SetPosition(cursor, blockStart + kPacketLengthOffset);
      auto packetBytes = static_cast<std::uint32_t>(ReadLong(cursor));
      auto sequence = static_cast<std::uint32_t>(ReadLong(cursor));
      block.end = blockStart + kPacketSequenceOffset + packetBytes;
      if (sequence != kOutOfBandSequence) {
        block.messages = blockStart + kPacketMessagesOffset;
        if (block.messages > cursor.length) return block;
        block.hasMessages = true;
      }
      break;
    }
    default: block.unknown = true; return block;
  }
  block.walkOn = true;
  return block;
}

RangeEnd WalkBlocks(MessageCursor& cursor, QuakeWorldWalk& walk,
                    std::uint64_t from, std::uint64_t to) {
  std::uint64_t blockStart = from;
  while (blockStart < to) {
    if (blockStart >= cursor.length) return RangeEnd::Finished;
    BlockHeader block = ReadBlockHeader(cursor, blockStart);
    if (block.setsTime) SetDemoTime(walk.out, block.time);
    if (block.unknown) return StopAtUnknownBlock(walk, blockStart);
    if (!block.walkOn) return RangeEnd::Finished;
    if (block.hasMessages) {
      SetPosition(cursor, block.messages);
      BlockEnd end = WalkQuakeWorldMessages(cursor, block.end, walk);
      if (end == BlockEnd::Stopped) return RangeEnd::Stopped;
      FlushPendingLine(walk.out, walk.line);
      if (end != BlockEnd::Complete) return RangeEnd::Finished;
    }
    blockStart = block.end;
  }
  return RangeEnd::Reached;
}

struct QuakeWorldChunks {
  using State = QuakeWorldState;
  static constexpr bool kFramesInRegions = true;
  static FramedBlock Frame(MessageCursor& cursor, FramePoint& point) {
    if (point.block >= cursor.length) return {};
    BlockHeader block = ReadBlockHeader(cursor, point.block);
    if (!block.walkOn) return {};
    bool levelStart =
        block.hasMessages &&
        FirstMessageIs(cursor, block.messages, block.end, svc_serverdata);
    point.block = block.end;
    return {true, levelStart};
  }
  static RangeEnd Walk(const DemoImage& image, State& state, std::uint64_t from,
                       std::uint64_t to, DemoOutput& out) {
    return WalkQuakeWorldBlocks(image, state, from, to, out, nullptr);
  }
  // A server data message negotiates the whole layout anew; the version is
  // the first level's for the rest of the file.
  static bool AtLevelStart(const State& opening, const FramePoint&,
                           State& start, bool&) {
    start = opening;
    return opening.protocolVersion != 0;
  }
  static bool NamesVersion(const State& state) {
    return state.protocolVersion != 0;
  }
};

QuakeWorldState InitialState() { return {NegotiatedLayout({}, false, 0), 0}; }

}  // namespace

RangeEnd WalkQuakeWorldBlocks(const DemoImage& image, QuakeWorldState& state,
                              std::uint64_t from, std::uint64_t to,
                              DemoOutput& out,
                              const QuakeWorldBlockObserver* observer) {
  MessageCursor cursor = CursorOver(image);
  QuakeWorldWalk walk{.out = out,
                      .layout = state.layout,
                      .observer = observer,
                      .protocolVersion = state.protocolVersion};
  RangeEnd end = WalkBlocks(cursor, walk, from, to);
  state.layout = walk.layout;
  state.protocolVersion = walk.protocolVersion;
  return end;
}

ReadOutcome ReadQuakeWorldDemoObserved(
    const DemoImage& image, DemoOutput& out,
    const QuakeWorldBlockObserver* observer) {
  QuakeWorldState state = InitialState();
  return OutcomeOf(
      WalkQuakeWorldBlocks(image, state, 0, kNoRangeEnd, out, observer));
}

ReadOutcome ReadQuakeWorldDemo(const DemoImage& image, DemoOutput& out) {
  return ReadQuakeWorldDemoObserved(image, out, nullptr);
}

ReadOutcome ReadQuakeWorldDemoInChunks(const DemoImage& image, DemoOutput& out,
                                       const ChunkPlan& plan) {
  return ReadInChunks<QuakeWorldChunks>(image, out, plan, InitialState(), 0);
}

}  // namespace scrivel
