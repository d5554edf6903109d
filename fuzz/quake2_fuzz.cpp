// libFuzzer target: any bytes as a Quake II ".dm2" file. The walk returns at
// message 19 where the program itself ends the process, so the fuzzer goes on.
#include "quake2_reader.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  scrivel::fuzz::ReadInput(data, size,
                           [](std::FILE* demo, scrivel::LogStream& log) {
                             scrivel::WalkQuake2Demo(demo, log);
                           });
  return 0;
}
