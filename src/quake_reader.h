// Quake ".dem" demos: a leading text line, then blocks of recorded server
// messages.
#pragma once

#include <cstdint>

#include "demo_image.h"
#include "output.h"

namespace scrivel {

ReadOutcome ReadQuakeDemo(const DemoImage& image, DemoOutput& out);

// What carries from block to block.
struct QuakeState {
  std::int32_t protocolVersion = 0;
};

// The walk over the blocks that start in [from, to); ReadQuakeDemo is this
// walk from the first block on.
RangeEnd WalkQuakeBlocks(const DemoImage& image, QuakeState& state,
                         std::uint64_t from, std::uint64_t to,
                         DemoOutput& out);

struct ChunkPlan;
// The same walk in chunks on several cores.
ReadOutcome ReadQuakeDemoInChunks(const DemoImage& image, DemoOutput& out,
                                  const ChunkPlan& plan);

}  // namespace scrivel
