#include "quakeworld_reader.h"

#include <cstdint>
#include <optional>

#include "demo_image.h"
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

// Returns where the next block starts, or nothing when the walk of the file
// is over.
std::optional<std::uint64_t> ReadPacketBlock(MessageCursor& cursor,
                                             std::uint64_t blockStart,
                                             QuakeWorldWalk& walk) {
  SetPosition(cursor, blockStart + kPacketLengthOffset);
  auto packetBytes = static_cast<std::uint32_t>(ReadLong(cursor));
  auto sequence = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint64_t blockEnd = blockStart + kPacketSequenceOffset + packetBytes;
  if (sequence == kOutOfBandSequence) return blockEnd;
  // The acknowledged sequence belongs to the header of a packet whose
  // messages are read; where the data ends inside it, so does the walk.
  SetPosition(cursor, blockStart + kPacketMessagesOffset);
  if (cursor.overrun) return std::nullopt;
  BlockEnd end = WalkQuakeWorldMessages(cursor, blockEnd, walk);
  if (end == BlockEnd::Stopped) return std::nullopt;
  FlushPendingLine(walk.out, walk.line);
  if (end != BlockEnd::Complete) return std::nullopt;
  return blockEnd;
}

void WalkBlocks(MessageCursor& cursor, QuakeWorldWalk& walk) {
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
        walk.out.time = time;
        std::optional<std::uint64_t> next =
            ReadPacketBlock(cursor, blockStart, walk);
        if (!next) return;
        blockStart = *next;
        break;
      }
      default:
        ReportStop(walk.out, StopScope::WholeFile, "unknown block at 0x%llX\n",
                   static_cast<unsigned long long>(blockStart));
        walk.stopped = true;
        return;
    }
  }
}

}  // namespace

ReadOutcome ReadQuakeWorldDemoObserved(
    const DemoImage& image, DemoOutput& out,
    const QuakeWorldBlockObserver* observer) {
  MessageCursor cursor = CursorOver(image);
  QuakeWorldWalk walk{.out = out,
                      .layout = NegotiatedLayout(0, 0, 0, false, false),
                      .observer = observer};
  WalkBlocks(cursor, walk);
  return walk.stopped ? ReadOutcome::Stopped : ReadOutcome::Finished;
}

ReadOutcome ReadQuakeWorldDemo(const DemoImage& image, DemoOutput& out) {
  return ReadQuakeWorldDemoObserved(image, out, nullptr);
}

}  // namespace scrivel
