// libFuzzer target: a demo walked in chunks as small as the level starts
// allow, on several workers, against one forward walk of the same image;
// any difference in the console, the log or the outcome, in any of the log
// formats (the demo's summary at its end included), is a fault. The first
// byte picks the kind of demo (low two bits; bit 6 for Quake III, whose file
// is one walk whatever the plan), keep-going (bit 2) and a print filter
// (bit 5); bits 3-4 once picked the format, and are left alone so that the
// seeds keep their meaning. The rest is the file.
#include <cstdlib>
#include <optional>
#include <string>

#include "demo_file.h"
#include "demo_image.h"
#include "demo_names.h"
#include "demo_log.h"
#include "reader_fuzz.h"

namespace scrivel::fuzz {
namespace {

// The first four kinds by the low two bits (.dem, .qwd, .dm2, .mvd), Quake
// III's newest protocol by bit 6.
const DemoKind& KindOfChoice(std::uint8_t choice) {
  return (choice & 64) ? *DemoKindOf(".dm_71") : kDemoKinds[choice & 3];
}

constexpr FormatMaker kFormats[] = {MakeRawFormat, MakeTextFormat,
                                    MakeJsonlFormat, MakeSummaryFormat};

struct Walked {
  std::string console;
  std::string log;
  ReadOutcome outcome = ReadOutcome::Finished;
};

Walked WalkInto(const OutputSettings& settings, const DemoKind& kind,
                const DemoImage& image, const WalkSettings& walk) {
  Walked walked;
  LogStream log;
  AttachMemoryLog(log, &walked.log);
  {
    DemoLog demo(log, settings, &walked.console);
    DemoFileRoom room;
    walked.outcome =
        ReadDemoBytes(image, kind, "fuzz.dem", demo.out, room, walk);
    EndDemo(demo.out);
  }
  CloseLog(log);
  return walked;
}

}  // namespace
}  // namespace scrivel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace scrivel;
  using namespace scrivel::fuzz;
  if (size < 1) return 0;
  std::uint8_t choice = data[0];
  const DemoKind& kind = KindOfChoice(choice);
  FileHandle demo = DemoStream(data + 1, size - 1);
  if (!demo) std::abort();
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  if (!image) return 0;
  // Every level start at least a byte behind the last starts a chunk.
  WalkSettings inChunks;
  inChunks.jobs = 3;
  inChunks.chunkBytes = 1;
  for (FormatMaker format : kFormats) {
    OutputSettings settings;
    settings.keepGoing = (choice & 4) != 0;
    settings.format = format;
    if (choice & 32) settings.filter.minLevel = 2;
    Walked serial = WalkInto(settings, kind, *image, WalkSettings{});
    Walked chunked = WalkInto(settings, kind, *image, inChunks);
    if (serial.console != chunked.console || serial.log != chunked.log ||
        serial.outcome != chunked.outcome) {
      std::abort();
    }
  }
  return 0;
}
