// libFuzzer target: any bytes as a dzip archive, and as the inflated stream
// of dzip's demo coder (the archive's zlib layer and CRC would keep most
// inputs from the coder).
#include <memory>

#include "archive_fuzz.h"
#include "dzip_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const char* damage = nullptr;
  scrivel::ExtractDzipDemos(data, size, nullptr, scrivel::fuzz::WalkExtracted,
                            &damage);
  // A coded demo is several times smaller than the demo.
  scrivel::DecodedDemo demo;
  demo.limit = 16 * static_cast<std::uint64_t>(size) + 64;
  scrivel::DecodeDzipDemo({data, size}, demo);
  scrivel::DemoImage image;
  image.bytes = std::unique_ptr<std::uint8_t[], scrivel::ImageRelease>(
      demo.bytes, scrivel::ImageRelease{0, false});
  image.length = demo.length;
  scrivel::fuzz::WalkDemo(image);
  return 0;
}
