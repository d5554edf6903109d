// libFuzzer target: any bytes as a Quake III ".dm_71" file, walked twice:
// as the raw log reads it (each snapshot up to its server time) and as the
// analysis of JSON Lines reads it (every snapshot whole, its entities kept
// for the deltas of the next, the deaths reported).
#include <optional>
#include <string>

#include "demo_image.h"
#include "log_formats.h"
#include "quake3_reader.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace scrivel;
  fuzz::ReadInput(data, size, ReadQuake3Demo71);
  FileHandle demo = fuzz::DemoStream(data, size);
  if (!demo) std::abort();
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  if (!image) return 0;
  OutputSettings settings;
  settings.format = MakeJsonlFormat;
  std::string logBytes;
  std::string console;
  LogStream log;
  AttachMemoryLog(log, &logBytes);
  {
    DemoLog output(log, settings, &console);
    BeginDemo(output.out, "fuzz.dm_71", *DemoKindOf(".dm_71"));
    ReadGuarded(*image, output.out, ReadQuake3Demo71);
    EndDemo(output.out);
  }
  CloseLog(log);
  return 0;
}
