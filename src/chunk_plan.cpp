#include "chunk_plan.h"

#include <algorithm>

namespace scrivel {

namespace {

// Chunks per worker: enough that a slow chunk does not leave the others
// idle at the end, few enough that each is long against its start-up.
constexpr std::uint64_t kChunksPerJob = 4;
constexpr std::uint64_t kMinChunkBytes = std::uint64_t{1} << 20;

}  // namespace

bool PlanChunkedWalk(std::uint64_t length, const WalkSettings& walk,
                     ChunkPlan& plan) {
  if (walk.jobs <= 1) return false;
  if (walk.chunkBytes == 0 && length < kChunkedWalkBytes) return false;
  plan.jobs = walk.jobs;
  if (walk.chunkBytes != 0) {
    plan.chunkBytes = walk.chunkBytes;
  } else {
    plan.chunkBytes = std::max(
        kMinChunkBytes,
        length / (kChunksPerJob * static_cast<std::uint64_t>(walk.jobs)));
  }
  plan.chunksAhead = kChunksPerJob * static_cast<std::size_t>(walk.jobs) + 1;
  plan.threads = walk.threads;
  return true;
}

}  // namespace scrivel
