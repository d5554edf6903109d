// libFuzzer target: any bytes as a zip archive of demos.
#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const char* damage = nullptr;
  scrivel::ExtractZipDemos(data, size, nullptr, scrivel::fuzz::WalkExtracted,
                           &damage);
  return 0;
}
