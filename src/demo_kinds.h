// Each demo kind's readers: the forward walk of a whole file and the walk in
// chunks on several threads. The kinds themselves are demo_names.h's table;
// this one goes beside it, in its order.
#pragma once

#include <string_view>

#include "block_walk.h"
#include "chunk_plan.h"
#include "demo_image.h"
#include "demo_names.h"
#include "output.h"

namespace scrivel {

using ChunkedReader = ReadOutcome (*)(const DemoImage& image, DemoOutput& out,
                                      const ChunkPlan& plan);

struct DemoReaders {
  ImageReader read;
  ChunkedReader readInChunks;
};

const DemoReaders& ReadersOf(const DemoKind& kind);

}  // namespace scrivel
