// libFuzzer target: any bytes as a gzip'd demo (NAME.dem.gz).
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  scrivel::ExtractedDemo demo;
  scrivel::InflateGzipDemo(data, size, demo);
  scrivel::fuzz::WalkDemo(demo.image);
  return 0;
}
