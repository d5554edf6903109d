// Quake II ".dm2" demos: length-prefixed blocks of server messages, ended by
// a length of 0xFFFFFFFF or by the end of the file.
#pragma once

#include <cstdint>

#include "demo_image.h"
#include "output.h"

namespace scrivel {

// Message 19 is an assertion in the game's own client: the walk ends there
// with ReadOutcome::EndRun, and the driver ends the run.
ReadOutcome ReadQuake2Demo(const DemoImage& image, DemoOutput& out);

// What carries from block to block.
struct Quake2State {
  bool operator==(const Quake2State&) const = default;
  std::int32_t protocolVersion = 0;
};

// The walk over the blocks that start in [from, to); ReadQuake2Demo is this
// walk over the whole file.
RangeEnd WalkQuake2Blocks(const DemoImage& image, Quake2State& state,
                          std::uint64_t from, std::uint64_t to,
                          DemoOutput& out);

struct ChunkPlan;
// The same walk in chunks on several cores.
ReadOutcome ReadQuake2DemoInChunks(const DemoImage& image, DemoOutput& out,
                                   const ChunkPlan& plan);

}  // namespace scrivel
