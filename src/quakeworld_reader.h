// QuakeWorld ".qwd" demos: client commands, server packets and sequence
// blocks, laid back to back.
#pragma once

#include <cstdint>

#include "block_walk.h"
#include "demo_image.h"
#include "output.h"
#include "quakeworld_messages.h"

namespace scrivel {

ReadOutcome ReadQuakeWorldDemo(const DemoImage& image, DemoOutput& out);
// The same walk, telling `observer` where each packet's messages ended.
ReadOutcome ReadQuakeWorldDemoObserved(const DemoImage& image, DemoOutput& out,
                                       const QuakeWorldBlockObserver* observer);

// The walk over the blocks that start in [from, to); the reads above are
// this walk over the whole file.
RangeEnd WalkQuakeWorldBlocks(const DemoImage& image, QuakeWorldState& state,
                              std::uint64_t from, std::uint64_t to,
                              DemoOutput& out,
                              const QuakeWorldBlockObserver* observer);

struct ChunkPlan;
// The same walk in chunks on several cores.
ReadOutcome ReadQuakeWorldDemoInChunks(const DemoImage& image, DemoOutput& out,
                                       const ChunkPlan& plan);

}  // namespace scrivel
