// Walks the demos that a fuzz input's archive holds with the Quake reader,
// the log and the console into memory: the decoders' output reaches a
// reader as the program's own does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive_input.h"
#include "demo_image.h"
#include "log_formats.h"
#include "log_stream.h"
#include "quake_reader.h"

namespace scrivel::fuzz {

inline void WalkDemo(const DemoImage& image) {
  std::string logBytes;
  std::string console;
  LogStream log;
  AttachMemoryLog(log, &logBytes);
  DemoLog output(log, OutputSettings{}, &console);
  ReadGuarded(image, output.out, ReadQuakeDemo);
  CloseLog(log);
}

inline bool WalkExtracted(void*, std::string_view, ExtractedDemo& demo) {
  WalkDemo(demo.image);
  return true;
}

}  // namespace scrivel::fuzz
