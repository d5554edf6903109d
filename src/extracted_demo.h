// What an unpacker gives one demo out of an archive (gzip, zip, dzip and
// the archives libarchive reads alike): its bytes as far as they could be
// read, and the image that grows as they are unpacked, within the
// machine's memory and the run's budget.
#pragma once

#include <cstdint>
#include <string_view>

#include "demo_image.h"

namespace scrivel {

// What the archive code gives one demo: its bytes as far as they could be
// read, and what was wrong, if anything (the console's words).
struct ExtractedDemo {
  DemoImage image;
  const char* damage = nullptr;  // "corrupt gzip data", ...
};

// An image of heap memory that grows as an unpacker fills it (the archive
// readers share it, and its bound).
struct GrowingImage {
  DemoImage image;
  std::uint64_t capacity = 0;
};
// No demo is larger than the machine's memory: a size beyond it is damage
// (or a decompression bomb), not a demo to allocate for.
std::uint64_t LargestDemoBytes();
// Room for `needed` bytes in all, grown by doubling; false past the
// machine's memory, or when no memory can be had.
bool Reserve(GrowingImage& grown, std::uint64_t needed);

// Told of each demo in an archive, in order; false stops the archive.
using ExtractedDemoSink = bool (*)(void* context, std::string_view memberName,
                                   ExtractedDemo& demo);

}  // namespace scrivel
