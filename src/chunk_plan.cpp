#include "chunk_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace scrivel {

namespace {

// Chunks per worker: enough that a slow chunk does not leave the others
// idle at the end, few enough that each is long against its start-up.
constexpr std::uint64_t kChunksPerJob = 4;
constexpr std::uint64_t kMinChunkBytes = std::uint64_t{1} << 20;

// The test hook's chunk size, or 0.
std::uint64_t ForcedChunkBytes() {
  static const std::uint64_t bytes = [] {
    const char* text = std::getenv("SCRIVEL_CHUNK_BYTES");
    if (text == nullptr || *text == '\0') return std::uint64_t{0};
    return static_cast<std::uint64_t>(std::strtoull(text, nullptr, 10));
  }();
  return bytes;
}

}  // namespace

bool ChunkedWalkForced() { return ForcedChunkBytes() != 0; }

bool PlanChunkedWalk(std::uint64_t length, int jobs, ChunkPlan& plan) {
  if (jobs <= 1) return false;
  std::uint64_t forced = ForcedChunkBytes();
  if (forced == 0 && length < kChunkedWalkBytes) return false;
  plan.jobs = jobs;
  if (forced != 0) {
    plan.chunkBytes = forced;
  } else {
    plan.chunkBytes =
        std::max(kMinChunkBytes,
                 length / (kChunksPerJob * static_cast<std::uint64_t>(jobs)));
  }
  plan.chunksAhead = kChunksPerJob * static_cast<std::size_t>(jobs) + 1;
  return true;
}

}  // namespace scrivel
