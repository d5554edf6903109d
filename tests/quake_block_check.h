// A Quake demo file read in process with the reader's block-end check: the
// console, the log and how each block's messages ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "demo_image.h"
#include "log_formats.h"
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

}  // namespace scrivel::test
