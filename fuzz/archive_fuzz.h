// Walks the demos that a fuzz input's archive holds with the Quake reader,
// the log and the console into memory: the decoders' output reaches a
// reader as the program's own does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive_input.h"
#include "demo_file.h"
#include "demo_image.h"
#include "demo_names.h"
#include "demo_log.h"
#include "log_stream.h"

namespace scrivel::fuzz {

inline void WalkDemo(const DemoImage& image) {
  std::string logBytes;
  std::string console;
  LogStream log;
  AttachMemoryLog(log, &logBytes);
  {
    DemoLog output(log, OutputSettings{}, &console);
    DemoFileRoom room;
    ReadDemoBytes(image, kDemoKinds[0], "fuzz.dem", output.out, room,
                  WalkSettings{});
    EndDemo(output.out);
  }
  CloseLog(log);
}

inline bool WalkExtracted(void*, std::string_view, ExtractedDemo& demo) {
  WalkDemo(demo.image);
  return true;
}

}  // namespace scrivel::fuzz
