// libFuzzer target: any bytes as a QuakeWorld multi-view ".mvd" file.
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  scrivel::fuzz::ReadInput(data, size, "fuzz.mvd");
  return 0;
}
