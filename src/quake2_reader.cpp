#include "quake2_reader.h"

#include "demo_image.h"

namespace scrivel {

void ReadQuake2Demo(std::FILE* demo, LogStream& log) {
  (void)log;
  std::optional<DemoImage> image = LoadDemoFile(demo);
  (void)image;
}

}  // namespace scrivel
