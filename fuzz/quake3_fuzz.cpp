// libFuzzer target: any bytes as a Quake III ".dm_71" file, walked twice:
// as the raw log reads it (each snapshot up to its server time) and as the
// analysis of JSON Lines reads it (every snapshot whole, its entities kept
// for the deltas of the next, the deaths reported).
#include <optional>
#include <string>

#include "demo_file.h"
#include "demo_image.h"
#include "demo_names.h"
#include "demo_log.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace scrivel;
  fuzz::ReadInput(data, size, "fuzz.dm_71");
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
    DemoFileRoom room;
    ReadDemoBytes(*image, *DemoKindOf(".dm_71"), "fuzz.dm_71", output.out, room,
                  WalkSettings{});
    EndDemo(output.out);
  }
  CloseLog(log);
  return 0;
}
