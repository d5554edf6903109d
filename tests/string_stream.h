// A write stream whose bytes land in a string, for running the log layer in
// memory, and a reader call as the program makes it: load the stream, walk
// the image. A cookie stream, since a write to an open_memstream made
// unbuffered (as the log layer makes its file) crashes in glibc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// What one demo read in process gave: the console after the file's name,
// standard error's lines and the log's bytes.
struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Finished;
  std::string console;
  std::string errors;
  std::string log;
};

// Reads `demo`, named `name`, with `read` as the driver reads one file, in
// the format and with the options that `settings` give.
inline ReadResult ReadBytes(DemoReader read,
                            const std::vector<std::uint8_t>& demo,
                            const OutputSettings& settings = {},
                            const char* name = "a.dem") {
  ReadResult result;
  DemoImage image;
  image.length = demo.size();
  image.bytes.reset(static_cast<std::uint8_t*>(std::malloc(demo.size() + 1)));
  if (!demo.empty()) std::memcpy(image.bytes.get(), demo.data(), demo.size());
  LogStream log;
  AttachLog(log, StringStream(result.log));
  {
    DemoLog output(log, settings, &result.console);
    output.destination.errors = &result.errors;
    BeginDemo(output.out, name);
    result.outcome = read(image, output.out);
    EndDemo(output.out);
  }
  CloseLog(log);
  return result;
}

}  // namespace scrivel::test
