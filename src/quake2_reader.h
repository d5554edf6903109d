// Quake II ".dm2" demos: length-prefixed blocks of server messages, ended by
// a length of 0xFFFFFFFF or by the end of the file.
#pragma once

#include <cstdint>

#include "block_walk.h"
#include "demo_image.h"
#include "output.h"

namespace scrivel {

// Message 19 is an assertion in the game's own client: the walk ends there
// with ReadOutcome::AssertionFailed, and the driver ends the run.
ReadOutcome ReadQuake2Demo(const DemoImage& image, DemoOutput& out);

// What the messages of a protocol version read differently, chosen where
// the version is learned.
struct Quake2Layout {
  bool operator==(const Quake2Layout&) const = default;
  bool frameSuppressCount = true;  // svc_frame's byte after the delta frame
  bool downloadData = false;       // svc_download carries its bytes
};

Quake2Layout Quake2LayoutOf(std::int32_t protocolVersion);

// What carries from block to block: the first version other than 0 (once
// set, the console has named it) and the layout it chose.
struct Quake2State {
  std::int32_t protocolVersion = 0;
  Quake2Layout layout = Quake2LayoutOf(0);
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
