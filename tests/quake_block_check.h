// A Quake demo file read in process with the reader's block-end check: the
// console, the log and how each block's messages ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "demo_image.h"
#include "demo_log.h"
#include "log_stream.h"
#include "quake_reader.h"
#include "string_stream.h"

namespace scrivel::test {

struct CheckedRead {
  ReadOutcome outcome = ReadOutcome::Finished;
  BlockEndCheck check;
  std::string console;
  std::string log;
};

inline CheckedRead ReadCheckingBlockEnds(const std::string& path) {
  CheckedRead read;
  LogStream stream;
  AttachLog(stream, StringStream(read.log));
  FileHandle demo(std::fopen(path.c_str(), "rb"));
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  EXPECT_TRUE(image.has_value()) << path;
  if (!image) return read;
  DemoLog output(stream, OutputSettings{}, &read.console);
  read.outcome = ReadQuakeDemoCheckingBlockEnds(*image, output.out, read.check);
  CloseLog(stream);
  return read;
}

// A real recording's log holds each of `lines` on a line of its own and ends
// with `end` (both as the game's text, before the CR LF translation).
inline void ExpectKnownLines(const std::string& log,
                             const std::vector<std::string>& lines,
                             const std::string& end) {
  for (const std::string& line : lines) {
    EXPECT_NE(("\r\n" + log).find(CrLf("\n" + line)), std::string::npos)
        << line;
  }
  std::string translated = CrLf(end);
  ASSERT_GE(log.size(), translated.size());
  EXPECT_EQ(log.substr(log.size() - translated.size()), translated);
}

}  // namespace scrivel::test
