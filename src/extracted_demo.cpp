#include "extracted_demo.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "batch.h"

namespace scrivel {

// No demo inflated out of an archive is larger than half the machine's
// memory (the rest is the program's and the machine's other work's): a
// size beyond it is damage, or a decompression bomb, which stops there as
// its archive's corrupt data, not a demo to allocate for.
std::uint64_t LargestDemoBytes() {
  static const std::uint64_t bytes = [] {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return std::uint64_t{1} << 31;
    return static_cast<std::uint64_t>(pages) *
           static_cast<std::uint64_t>(pageBytes) / 2;
  }();
  return bytes;
}

bool Reserve(GrowingImage& grown, std::uint64_t needed) {
  if (needed <= grown.capacity) return true;
  if (needed > LargestDemoBytes() || needed > SIZE_MAX) return false;
  std::uint64_t capacity = grown.capacity ? grown.capacity : 64 * 1024;
  while (capacity < needed) capacity *= 2;
  if (capacity > LargestDemoBytes()) capacity = needed;
  // The run's budget counts the inflated demo as it grows, not the
  // archive's size on disk: a worker may wait here for room.
  ChargeGrowth(capacity - grown.capacity);
  void* bytes =
      std::realloc(grown.image.bytes.get(), static_cast<std::size_t>(capacity));
  if (bytes == nullptr) return false;
  (void)grown.image.bytes.release();
  grown.image.bytes = std::unique_ptr<std::uint8_t[], ImageRelease>(
      static_cast<std::uint8_t*>(bytes), ImageRelease{0, false});
  grown.capacity = capacity;
  return true;
}

}  // namespace scrivel
