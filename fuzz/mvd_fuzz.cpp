// libFuzzer target: any bytes as a QuakeWorld multi-view ".mvd" file.
#include "mvd_reader.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  scrivel::fuzz::ReadInput(data, size, scrivel::ReadMultiViewDemo);
  return 0;
}
