#include "demo_image.h"

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace scrivel {

void ImageRelease::operator()(std::uint8_t* bytes) const { std::free(bytes); }

namespace {

// A large image is read into fresh memory, and with 4 KiB pages every page
// of it costs a fault on first touch: a 256 MiB demo takes 65536 of them,
// several times the cost of the read itself. Transparent huge pages cut that
// by a factor of 512; they need a 2 MiB aligned range, and the kernel only
// gives them to ranges that ask (the usual "madvise" setting).
constexpr std::uint64_t kHugePageBytes = 2 * 1024 * 1024;

std::uint8_t* AllocateImage(std::uint64_t length) {
  if (length < kHugePageBytes) {
    // malloc(0) may give a null pointer; an empty image is still a success.
    return static_cast<std::uint8_t*>(std::malloc(length ? length : 1));
  }
  std::uint64_t rounded = (length + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (rounded < length || rounded > SIZE_MAX) return nullptr;
  void* bytes =
      std::aligned_alloc(kHugePageBytes, static_cast<std::size_t>(rounded));
  // Only a hint: without huge pages the image is as good, just slower to fill.
  if (bytes != nullptr)
    madvise(bytes, static_cast<std::size_t>(rounded), MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(bytes);
}

// Linux moves at most about 2 GiB per read call.
constexpr std::uint64_t kMaxReadCallBytes = std::uint64_t{1} << 30;

// One read of the whole file, straight into the image: stdio would only add
// its own buffer on the way. A large file may take several calls to deliver;
// like fread, the read ends at the end of the file or at an error, and the
// count is what it delivered. A stream without a descriptor (a memory
// stream) is read through stdio.
std::uint64_t ReadImage(std::FILE* demo, std::uint8_t* bytes,
                        std::uint64_t length) {
  int descriptor = fileno(demo);
  if (descriptor < 0) return std::fread(bytes, 1, length, demo);
  std::uint64_t delivered = 0;
  while (delivered < length) {
    std::uint64_t request = length - delivered;
    if (request > kMaxReadCallBytes) request = kMaxReadCallBytes;
    // pread at the count delivered so far: the file offset that stdio
    // believes in is never relied upon.
    ssize_t got =
        pread(descriptor, bytes + delivered, static_cast<std::size_t>(request),
              static_cast<off_t>(delivered));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<std::uint64_t>(got);
  }
  return delivered;
}

}  // namespace

std::optional<DemoImage> LoadDemoFile(std::FILE* demo, const char** failure) {
  const char* unused;
  if (failure == nullptr) failure = &unused;
  if (fseeko(demo, 0, SEEK_END) != 0) {
    *failure = "File error\n";
    return std::nullopt;
  }
  off_t size = ftello(demo);
  if (size < 0 || fseeko(demo, 0, SEEK_SET) != 0) {
    *failure = "File error\n";
    return std::nullopt;
  }
  auto length = static_cast<std::uint64_t>(size);
  std::uint8_t* bytes = AllocateImage(length);
  if (bytes == nullptr) {
    *failure = "Memory error\n";
    return std::nullopt;
  }
  DemoImage image;
  image.bytes.reset(bytes);
  image.length = length ? ReadImage(demo, bytes, length) : 0;
  return image;
}

bool StopOnUnknownMessageAt(DemoOutput& out, std::uint8_t opcode,
                            std::uint64_t position) {
  return ReportStop(out, StopScope::InBlock,
                    "unknown game msg = 0x%02X @ 0x%llX\n", opcode,
                    static_cast<unsigned long long>(position));
}

}  // namespace scrivel
