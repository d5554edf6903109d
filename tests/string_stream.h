// A write stream whose bytes land in a string, for running the log layer in
// memory, and a reader call as the program makes it: load the stream, walk
// the image. A cookie stream, since a write to an open_memstream made
// unbuffered (as the log layer makes its file) crashes in glibc.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

#include "demo_image.h"
#include "log_formats.h"
#include "output.h"

namespace scrivel::test {

inline ssize_t AppendToString(void* cookie, const char* bytes,
                              std::size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

inline FileHandle StringStream(std::string& into) {
  return FileHandle(
      fopencookie(&into, "wb", {nullptr, AppendToString, nullptr, nullptr}));
}

using DemoReader = ReadOutcome (*)(const DemoImage& image, DemoOutput& out);

// Loads the demo stream and reads it into `log`; a load failure reads as
// a finished file, with its console text where the program writes it.
inline ReadOutcome LoadAndRead(DemoReader read, std::FILE* demo,
                               LogStream& log) {
  DemoLog output(log, OutputSettings{});
  DemoOutput& out = output.out;
  const char* failure = nullptr;
  std::optional<DemoImage> image = LoadDemoFile(demo, &failure);
  if (!image) {
    ConsoleWrite(out, "%s", failure);
    return ReadOutcome::Finished;
  }
  return read(*image, out);
}

}  // namespace scrivel::test
