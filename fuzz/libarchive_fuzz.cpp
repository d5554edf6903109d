// libFuzzer target: any bytes as an archive that libarchive reads, behind a
// first byte that picks which (modulo five): a bzip2, xz or zstd stream
// around a demo, a tar archive (in any compression) or a 7z archive.
#include "archive_fuzz.h"
#include "libarchive_input.h"

namespace {

constexpr const char* kNames[] = {"f.dem.bz2", "f.dem.xz", "f.dem.zst",
                                  "f.tar", "f.7z"};
constexpr std::size_t kStreams = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  std::size_t which = data[0] % std::size(kNames);
  const char* name = kNames[which];
  if (which < kStreams) {
    scrivel::ExtractedDemo demo;
    scrivel::UnpackStreamDemo(name, data + 1, size - 1, demo);
    scrivel::fuzz::WalkDemo(demo.image);
  } else {
    const char* damage = nullptr;
    scrivel::ExtractPackedDemos(name, data + 1, size - 1, nullptr,
                                scrivel::fuzz::WalkExtracted, &damage);
  }
  return 0;
}
