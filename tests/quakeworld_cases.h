// What the QuakeWorld tests (".qwd" and ".mvd") share: message builders,
// the log's title lines, extension pairs and a run compared in full.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "demo_builder.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {

inline Bytes Print(std::string_view text, unsigned level = 2) {
  return Msg().U8(8).U8(level).Str(text);
}

inline Bytes Messages(std::initializer_list<Bytes> parts) {
  return Concat(parts);
}

inline std::string Title(std::string_view title) {
  return Separator(2) + "\x02" + std::string(title) + "\n";
}

inline std::string Hex(const char* format, unsigned value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// An extension pair as it stands ahead of the version: the tag in file
// order and its bits.
struct Extension {
  const char* tag;
  std::uint32_t bits;
};

inline void AppendExtensions(ByteWriter& message,
                             std::initializer_list<Extension> extensions) {
  for (const Extension& extension : extensions) {
    message.Raw(extension.tag).U32(extension.bits);
  }
}

struct WalkCase {
  const char* name;
  Bytes demo;
  std::string console;
  std::string log;
};

// Runs the demo under `name`: status 0, nothing on standard error, and
// exactly this console (behind the name) and log.
inline void ExpectDemoRun(const std::string& name, const Bytes& demo,
                          const std::string& console, const std::string& log) {
  DemoRun result = ReadDemo(name, demo);
  EXPECT_FALSE(result.run.timedOut);
  EXPECT_EQ(result.run.status, 0);
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.out, name + ": " + console);
  EXPECT_EQ(result.log, CrLf(log));
}

}  // namespace scrivel::test
