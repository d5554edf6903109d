// QuakeWorld multi-view ".mvd" recordings: a server's own recording of a
// match, in blocks of a time byte, a type byte that may name a player, and
// server messages for everyone, for some players or for one.
#pragma once

#include <cstdint>

#include "block_walk.h"
#include "demo_image.h"
#include "output.h"
#include "quakeworld_messages.h"

namespace scrivel {

ReadOutcome ReadMultiViewDemo(const DemoImage& image, DemoOutput& out);
// The same walk, telling `observer` where each block's messages ended.
ReadOutcome ReadMultiViewDemoObserved(const DemoImage& image, DemoOutput& out,
                                      const QuakeWorldBlockObserver* observer);

// The players a dem_read block is meant for: those of the last block that
// named them (dem_multiple with its mask, dem_single and dem_stats with
// their player, dem_all); dem_cmd and dem_set name none. Before any such
// block there is none, and a dem_read is read as for everyone. A block
// header alone sets it, so a framing pass can follow it too.
struct MultiViewReadTarget {
  std::uint8_t type = 0;  // the block type that named it; 0: none yet
  std::uint32_t to = 0;   // dem_multiple: the mask; else the player
};

// A dem_multiple to no player: its reads hold no server message.
bool IsHiddenTarget(const MultiViewReadTarget& target);

// What carries from block to block: the QuakeWorld state, the time, which
// each block's header moves on, and the target of the dem_read blocks.
struct MultiViewState {
  QuakeWorldState walk{};
  double time = 0;  // seconds since the recording began
  MultiViewReadTarget readTarget{};
};

// The walk over the blocks that start in [from, to); the reads above are
// this walk over the whole file.
RangeEnd WalkMultiViewBlocks(const DemoImage& image, MultiViewState& state,
                             std::uint64_t from, std::uint64_t to,
                             DemoOutput& out,
                             const QuakeWorldBlockObserver* observer);

struct ChunkPlan;
// The same walk in chunks on several cores.
ReadOutcome ReadMultiViewDemoInChunks(const DemoImage& image, DemoOutput& out,
                                      const ChunkPlan& plan);

}  // namespace scrivel
