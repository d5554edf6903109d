// When one large file is walked in chunks on several cores, and in chunks
// of what size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scrivel {

// A file is walked in chunks from this size on: below it, the threads cost
// more than they save.
constexpr std::uint64_t kChunkedWalkBytes = std::uint64_t{8} << 20;

struct ThreadLimit;

// How one file may be walked: on how many cores, and the hooks that the
// tests give the command line through its environment.
struct WalkSettings {
  int jobs = 1;
  // Every file, whatever its size, walked in chunks of about this many
  // bytes where it has more than one core (0: by its size), so that the
  // tests see every case cross chunk boundaries.
  std::uint64_t chunkBytes = 0;
  // The threads of the walk count against it, where given.
  ThreadLimit* threads = nullptr;
};

struct ChunkPlan {
  // A chunk ends at the first level start at least this far behind its own.
  std::uint64_t chunkBytes = 0;
  int jobs = 1;
  // Chunks framed, or walked, but not yet replayed: bounds the memory that
  // their records hold.
  std::size_t chunksAhead = 0;
  ThreadLimit* threads = nullptr;  // as the walk's settings give it
};

// Whether a file of `length` bytes is walked in chunks, and how.
bool PlanChunkedWalk(std::uint64_t length, const WalkSettings& walk,
                     ChunkPlan& plan);

}  // namespace scrivel
