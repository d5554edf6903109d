/*
 * Decides whether a demo is walked in chunks and how large they are, and moves the state that one
 * walk hands to the next. PlanChunkedWalk sets the sizes and the window that limits the framing.
 * CarryOut saves the carried fields of an output, CarryIn seeds another output with them, and
 * SameCarry tells whether an assumed seed agrees with the actual one in what was read.
 */
#include "parallel_walk.h"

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
constexpr std::uint64_t kLeadBytes = std::uint64_t{256} << 10;

// The test hook's chunk size, or 0.
std::uint64_t ForcedChunkBytes() {
  static const std::uint64_t bytes = [] {
    const char* text = std::getenv("SCRIVEL_CHUNK_BYTES");
    if (text == nullptr || *text == '\0') return std::uint64_t{0};
    // Text that does not start with a number parses as 0 and so counts as unset.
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
    plan.leadBytes = forced;
    plan.chunkBytes = forced;
  } else {
    plan.leadBytes = kLeadBytes;
    // With 8 jobs, 1 GiB gives 1 GiB / 32 = 32 MiB a chunk; below 32 MiB in all, the 1 MiB minimum
    // rules.
    plan.chunkBytes =
        std::max(kMinChunkBytes,
                 length / (kChunksPerJob * static_cast<std::uint64_t>(jobs)));
  }
  // PublishChunk waits while this many chunks are unwritten, 33 for 8 jobs, which bounds the
  // records held in memory.
  plan.chunksAhead = kChunksPerJob * static_cast<std::size_t>(jobs) + 1;
  return true;
}

void CarryOut(const DemoOutput& out, OutputCarry& carry) {
  carry.title = out.title;
  carry.inLevel = out.inLevel;
  carry.eventFields = out.eventFields;
  carry.time = out.time;
}

void CarryIn(DemoOutput& out, const OutputCarry& carry) {
  out.title = carry.title;
  out.inLevel = carry.inLevel;
  out.eventFields = carry.eventFields;
  out.time = carry.time;
  out.timeInherited = true;
  out.inheritedTimeRead = false;
  out.levelInherited = true;
  out.inheritedLevelRead = false;
}

void CarryLevel(const OutputCarry& from, OutputCarry& to) {
  to.title = from.title;
  to.inLevel = from.inLevel;
  to.eventFields = from.eventFields;
}

bool SameCarry(const OutputCarry& assumed, bool timeRead, bool levelRead,
               const OutputCarry& actual) {
  // A value that was not read cannot have shaped the walk, so its difference is ignored. The time
  // is compared by its bytes, not by ==.
  return (!levelRead ||
          (assumed.inLevel == actual.inLevel && assumed.title == actual.title &&
           assumed.eventFields == actual.eventFields)) &&
         (!timeRead ||
          std::memcmp(&assumed.time, &actual.time, sizeof assumed.time) == 0);
}

void WriteCaptured(DemoOutput& out, const std::string& console,
                   const std::string& log) {
  if (out.console != nullptr) {
    out.console->append(console);
  } else if (!console.empty()) {
    std::fwrite(console.data(), 1, console.size(), out.consoleStream);
  }
  LogBytes(out.log, log);
}

}  // namespace scrivel
