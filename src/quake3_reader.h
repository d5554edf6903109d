// Quake III Arena demos (".dm_68", ".dm_70", ".dm_71"): blocks of a server
// message sequence number, a length and the message, ended by a length of
// -1. Each message is a Huffman-coded bit stream of server messages up to
// svc_EOF.
#pragma once

#include <cstdint>

#include "block_walk.h"
#include "demo_image.h"
#include "output.h"

namespace scrivel {

// What a walk counts of the blocks, for the tests and the benchmarks.
struct Quake3WalkCounts {
  std::uint64_t blocks = 0;  // blocks whose messages were walked
  // Blocks read to their svc_EOF, whose last bit lay in the block's last
  // byte: the message was read exactly as its writer wrote it.
  std::uint64_t endedOnLastByte = 0;
  std::uint64_t snapshots = 0;
  std::uint64_t obituaries = 0;
};

struct Quake3WalkSettings {
  // The protocol the extension names (68, 70, 71): the console shows it.
  std::int32_t protocol = 0;
  // Every snapshot decoded whole, its entities kept for the next one's
  // deltas (the deaths are events in them); otherwise a snapshot is read up
  // to its server time, and the rest of its message is passed over.
  bool snapshotsInFull = false;
  Quake3WalkCounts* counts = nullptr;
};

ReadOutcome WalkQuake3Demo(const DemoImage& image, DemoOutput& out,
                           const Quake3WalkSettings& settings);

// The driver's readers, one per extension; they decode the snapshots whole
// where the output reads deaths (DemoOutput::readsDeaths).
ReadOutcome ReadQuake3Demo68(const DemoImage& image, DemoOutput& out);
ReadOutcome ReadQuake3Demo70(const DemoImage& image, DemoOutput& out);
ReadOutcome ReadQuake3Demo71(const DemoImage& image, DemoOutput& out);

struct ChunkPlan;
// A recording holds one level (the recorder stops at a new game state), so
// the walk in chunks is the walk of the whole file.
template <ImageReader read>
ReadOutcome ReadQuake3DemoInChunks(const DemoImage& image, DemoOutput& out,
                                   const ChunkPlan&) {
  return ReadGuarded(image, out, read);
}

}  // namespace scrivel
