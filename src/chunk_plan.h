// When one large file is walked in chunks on several cores, and in chunks
// of what size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scrivel {

// A file is walked in chunks from this size on: below it, the threads cost
// more than they save.
constexpr std::uint64_t kChunkedWalkBytes = std::uint64_t{8} << 20;

struct ChunkPlan {
  // A chunk ends at the first level start at least this far behind its own.
  std::uint64_t chunkBytes = 0;
  int jobs = 1;
  // Chunks framed, or walked, but not yet replayed: bounds the memory that
  // their records hold.
  std::size_t chunksAhead = 0;
};

// Whether a file of `length` bytes is walked in chunks on `jobs` cores, and
// how. The environment variable SCRIVEL_CHUNK_BYTES (a test hook) walks
// every file, whatever its size, in chunks of about that many bytes.
bool PlanChunkedWalk(std::uint64_t length, int jobs, ChunkPlan& plan);
// Whether the test hook is set: then every file of a batch is walked in
// chunks too, so that the tests see every case cross chunk boundaries.
bool ChunkedWalkForced();

}  // namespace scrivel
