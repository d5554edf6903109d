// QuakeWorld multi-view ".mvd" recordings: a server's own recording of a
// match, in blocks of a time byte, a type byte that may name a player, and
// server messages for everyone, for some players or for one.
#pragma once

#include <cstdint>

#include "demo_image.h"
#include "output.h"
#include "quakeworld_messages.h"

namespace scrivel {

ReadOutcome ReadMultiViewDemo(const DemoImage& image, DemoOutput& out);
// The same walk, telling `observer` where each block's messages ended.
ReadOutcome ReadMultiViewDemoObserved(const DemoImage& image, DemoOutput& out,
                                      const QuakeWorldBlockObserver* observer);

// What carries from block to block: the QuakeWorld state, and the time,
// which each block's header moves on.
struct MultiViewState {
  QuakeWorldState walk{};
  double time = 0;  // seconds since the recording began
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
