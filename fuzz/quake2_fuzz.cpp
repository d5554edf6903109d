// libFuzzer target: any bytes as a Quake II ".dm2" file. The reader returns
// at message 19, where the driver would end the run, so the fuzzer goes on.
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  scrivel::fuzz::ReadInput(data, size, "fuzz.dm2");
  return 0;
}
