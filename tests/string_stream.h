// A write stream whose bytes land in a string, for running the log layer in
// memory, and a reader call as the program makes it: load the stream, walk
// the image; and a demo read in process as the program reads one named
// alone. A cookie stream, since a write to an open_memstream made
// unbuffered (as the log layer makes its file) crashes in glibc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo_image.h"
#include "demo_kinds.h"
#include "log_formats.h"
#include "mvd_reader.h"
#include "output.h"
#include "quake2_reader.h"
#include "quake_reader.h"
#include "quakeworld_reader.h"
#include "scrivel_run.h"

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

using scrivel::ImageReader;

// Loads the demo stream and reads it into `log`; a load failure reads as
// a finished file, with its console text where the program writes it.
inline ReadOutcome LoadAndRead(ImageReader read, std::FILE* demo,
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

// The line of the stop where a reader ends the run (Quake II's message 19,
// an assertion in the game's own client), as the program says it.
constexpr const char* kAssertion = "ASSERT at scrivel:1286";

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
inline ReadResult ReadBytes(ImageReader read,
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
    // A name of no kind is read as the reader given, labelled a Quake demo.
    const DemoKind* kind = DemoKindOf(name);
    BeginDemo(output.out, name, kind != nullptr ? *kind : kDemoKinds[0]);
    result.outcome = read(image, output.out);
    // The end of the run is a stop of the file's too.
    if (result.outcome == ReadOutcome::EndRun)
      ReportFileStop(output.out, kAssertion);
    EndDemo(output.out);
  }
  CloseLog(log);
  return result;
}

// The reader that the program picks for a name, by its extension in any
// case.
inline ImageReader ReaderOfName(std::string_view name) {
  const DemoKind* kind = DemoKindOf(name);
  return kind != nullptr ? ReadersOf(*kind).read : nullptr;
}

// What RunDemo gives, read in process: the demo named `name`, alone, with a
// log, and with no option or those that `settings` give (set `warnings`
// where the command line would have any option). Standard output is the
// console behind the name; standard error and the exit status are the
// program's, which a reader's end of the run sets (its stop line, status
// 1).
inline DemoRun ReadDemo(const std::string& name, const Bytes& demo,
                        const OutputSettings& settings = {}) {
  ReadResult read = ReadBytes(ReaderOfName(name), demo, settings, name.c_str());
  DemoRun result;
  result.run.out = name + ": " + read.console;
  result.run.err = read.errors;
  result.run.status = 0;
  if (read.outcome == ReadOutcome::EndRun) {
    result.run.err += std::string(kAssertion) + "\n";
    result.run.status = 1;
  }
  result.log = read.log;
  return result;
}

// ReadDemo of a file on disk (a real recording, used where it lies), named
// by its path as the program names it.
inline DemoRun ReadDemoAt(const std::string& path,
                          const OutputSettings& settings = {}) {
  std::string bytes = ReadFileBytes(path);
  return ReadDemo(path, Bytes(bytes.begin(), bytes.end()), settings);
}

// The settings of `-f FORMAT`: a format, and warnings as any option gives.
inline OutputSettings FormatOption(FormatMaker format) {
  OutputSettings settings;
  settings.format = format;
  settings.warnings = true;
  return settings;
}

}  // namespace scrivel::test
