#include "quake2_reader.h"

#include "demo_image.h"

namespace scrivel {

Quake2Outcome WalkQuake2Demo(std::FILE* demo, LogStream& log) {
  (void)log;
  std::optional<DemoImage> image = LoadDemoFile(demo);
  (void)image;
  return Quake2Outcome::Finished;
}

void ReadQuake2Demo(std::FILE* demo, LogStream& log) {
  if (WalkQuake2Demo(demo, log) == Quake2Outcome::Assertion) {
    std::fflush(stdout);
    std::fprintf(stderr, "ASSERT at %s:%d\n", "scrivel", 1286);
    CloseLogAndExit(log, 1);
  }
}

}  // namespace scrivel
