// The framing pass of the chunked walk: it steps over the block headers
// alone (each reader frames with its kind's block framing), learns what
// they fix of the reader's state, and tells where a chunk may begin. Files
// whose block starts fix the next frame in regions on several threads at
// once.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_framing.h"
#include "demo_image.h"
#include "message_cursor.h"

namespace scrivel {

// Where the framing pass stands: a block start, and what the headers before
// it fix of the reader's state there.
struct FramePoint {
  std::uint64_t block = 0;
  double time = 0;           // ".mvd": the sum of the blocks' times so far
  bool afterSingle = false;  // ".mvd": the block before is a dem_single
  // ".mvd": the target that a dem_read block here is meant for, as the
  // last block that named one set it (its type and players).
  std::uint8_t readTargetType = 0;
  std::uint32_t readTargetTo = 0;
};

// What the framing learns of one block.
struct FramedBlock {
  bool framed = false;      // false: the blocks of the file end here
  bool levelStart = false;  // a chunk may begin at this block
};

// Whether the messages of a block, in [messages, end), begin with `opcode`:
// the walk reads that message first. The cursor then stands behind the
// opcode, for a further look at the message.
inline bool FirstMessageIs(MessageCursor& cursor, std::uint64_t messages,
                           std::uint64_t end, std::uint8_t opcode) {
  if (end <= messages || messages >= Limit(cursor)) return false;
  SetPosition(cursor, messages);
  return ReadByte(cursor) == opcode && !Overran(cursor);
}

// The length-prefixed blocks of Quake and Quake II: a chunk may begin at a
// block whose messages in [messages, end) pass `levelStart`.
template <typename LevelStart>
FramedBlock FrameLengthPrefixedBlock(MessageCursor& cursor,
                                     const LengthPrefixedBlocks& framing,
                                     FramePoint& point,
                                     LevelStart&& levelStart) {
  BlockExtent block;
  if (!NextLengthPrefixedBlock(cursor, point.block, framing, block)) return {};
  bool level = levelStart(cursor, block.messages, block.end);
  point.block = block.end;
  return {true, level};
}

// A reader whose framing needs nothing of the blocks before but the start
// of a block (not ".mvd", whose framing sums the times) frames in regions
// at once: each region's chain of blocks starts at an offset where
// `kChainBlocks` blocks of at most `kChainBlockBytes` follow one another,
// and counts only from where the exact chain from the file's first block
// lands on one of its first `kMeetingBlocks` block starts (from a block
// start that the exact chain reaches, the chain is the exact one, since
// each block start fixes the next). Where it lands on none, the exact
// chain is framed on through the region.
constexpr int kChainBlocks = 16;
constexpr std::size_t kMeetingBlocks = 256;
constexpr std::uint64_t kChainBlockBytes = 65536;
constexpr std::uint64_t kChainSearchBytes = std::uint64_t{1} << 20;

struct FramedRegion {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::vector<std::uint64_t> firstBlocks;  // of the chain; none found: empty
  // The blocks of the chain where a chunk may begin, and the block start
  // behind the chain's last block.
  std::vector<std::uint64_t> levelStarts;
  std::uint64_t next = 0;
  bool blocksEnd = false;  // the blocks ended inside the region
};

template <typename Walk>
bool ChainFollows(MessageCursor& cursor, std::uint64_t at) {
  FramePoint point{at};
  for (int i = 0; i < kChainBlocks; ++i) {
    std::uint64_t block = point.block;
    // Fewer blocks will do where they end exactly at the end of the data.
    if (!Walk::Frame(cursor, point).framed) {
      return i > 0 && point.block == Limit(cursor);
    }
    if (point.block - block > kChainBlockBytes) return false;
  }
  return true;
}

template <typename Walk>
void FrameRegion(const DemoImage& image, FramedRegion& region) {
  volatile std::sig_atomic_t lost = 0;
  WalkGuard guard(image, lost);
  MessageCursor cursor = CursorOver(image);
  std::uint64_t start = region.begin;
  std::uint64_t searchEnd =
      std::min(region.end, region.begin + kChainSearchBytes);
  while (start < searchEnd && !ChainFollows<Walk>(cursor, start)) ++start;
  if (start >= searchEnd) return;
  FramePoint point{start};
  while (point.block < region.end) {
    std::uint64_t block = point.block;
    FramedBlock framed = Walk::Frame(cursor, point);
    if (!framed.framed) {
      region.blocksEnd = true;
      break;
    }
    if (framed.levelStart) region.levelStarts.push_back(block);
    if (region.firstBlocks.size() < kMeetingBlocks) {
      region.firstBlocks.push_back(block);
    }
  }
  region.next = point.block;
  if (guard.LostData()) region.firstBlocks.clear();
}

}  // namespace scrivel
