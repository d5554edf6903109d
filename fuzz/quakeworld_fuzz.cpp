// libFuzzer target: any bytes as a QuakeWorld ".qwd" file.
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  scrivel::fuzz::ReadInput(data, size, "fuzz.qwd");
  return 0;
}
