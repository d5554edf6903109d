// A write stream whose bytes land in a string, for running the log layer in
// memory, and a demo read in process as the program reads one (through
// ReadDemoBytes): from a stream loaded, from bytes, and as one named alone. A
// cookie stream, since a write to an open_memstream made unbuffered (as the log
// layer makes its file) crashes in glibc.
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

#include "demo_file.h"
#include "demo_image.h"
#include "demo_log.h"
#include "demo_names.h"
#include "output.h"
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

// The kind a test's demo name gives: a name of no kind is read as a Quake
// demo.
inline const DemoKind& KindOfTestName(std::string_view name) {
  const DemoKind* kind = DemoKindOf(name);
  return kind != nullptr ? *kind : kDemoKinds[0];
}

// Loads the demo stream and reads it into `log` as the program reads a file
// named `name` (whose extension gives the kind) once it is open; a load
// failure reads as a finished file, with its console text where the program
// writes it.
inline ReadOutcome LoadAndRead(const char* name, std::FILE* demo,
                               LogStream& log, const WalkSettings& walk = {}) {
  DemoLog output(log, OutputSettings{});
  DemoOutput& out = output.out;
  const char* failure = nullptr;
  std::optional<DemoImage> image = LoadDemoFile(demo, &failure);
  if (!image) {
    ConsoleWrite(out, "%s", failure);
    return ReadOutcome::Finished;
  }
  DemoFileRoom room;
  ReadOutcome outcome =
      ReadDemoBytes(*image, KindOfTestName(name), name, out, room, walk);
  EndDemo(out);
  return outcome;
}

// The line of the stop where a reader ends the run (Quake II's message 19,
// an assertion in the game's own client), as the program says it.
constexpr const char* kAssertion = kRunEndingAssertion;

// What one demo read in process gave: the console after the file's name,
// standard error's lines and the log's bytes.
struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Finished;
  std::string console;
  std::string errors;
  std::string log;
};

// An image of its own of the bytes, in heap memory as a small file's.
inline DemoImage ImageOfBytes(const std::vector<std::uint8_t>& demo) {
  return std::move(*CopyIntoImage(demo));
}

// Reads `demo`, named `name` (whose extension gives the kind), as the
// driver reads one file, in the format and with the options that
// `settings` give, and walked as `walk` says (in chunks, with its jobs and
// chunk size). `checks`: as the command line with any option reads it, a
// demo not read whole says why.
inline ReadResult ReadBytes(const std::vector<std::uint8_t>& demo,
                            const OutputSettings& settings = {},
                            const char* name = "a.dem",
                            const WalkSettings& walk = {},
                            bool checks = false) {
  ReadResult result;
  DemoImage image = ImageOfBytes(demo);
  LogStream log;
  AttachLog(log, StringStream(result.log));
  {
    DemoLog output(log, settings, &result.console);
    output.destination.errors = &result.errors;
    DemoFileRoom room;
    room.checks = checks;
    result.outcome = ReadDemoBytes(image, KindOfTestName(name), name,
                                   output.out, room, walk);
    EndDemo(output.out);
  }
  CloseLog(log);
  return result;
}

// What RunDemo gives, read in process: the demo named `name`, alone, with a
// log, and with no option or those that `settings` give (set `warnings`
// where the command line would have any option). Standard output is the
// console behind the name; standard error and the exit status are the
// program's, which a reader's end of the run sets (its stop line, status
// 1).
inline DemoRun ReadDemo(const std::string& name, const Bytes& demo,
                        const OutputSettings& settings = {}) {
  ReadResult read = ReadBytes(demo, settings, name.c_str());
  DemoRun result;
  result.run.out = name + ": " + read.console;
  result.run.err = read.errors;
  result.run.status = 0;
  if (read.outcome == ReadOutcome::AssertionFailed) {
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
