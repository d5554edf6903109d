#include "quake3_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel {
namespace {

// Walks a file with the settings given, its output into a memory log;
// returns the counts.
Quake3WalkCounts WalkFile(const std::string& path, bool snapshotsInFull,
                          ReadOutcome* outcome = nullptr) {
  Quake3WalkCounts counts;
  FileHandle demo(std::fopen(path.c_str(), "rb"));
  if (!demo) return counts;
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  if (!image) return counts;
  std::string logBytes;
  LogStream log;
  AttachMemoryLog(log, &logBytes);
  {
    DemoLog output(log, OutputSettings{});
    Quake3WalkSettings settings;
    settings.protocol = 71;
    settings.snapshotsInFull = snapshotsInFull;
    settings.counts = &counts;
    ReadOutcome walked = WalkQuake3Demo(*image, output.out, settings);
    if (outcome != nullptr) *outcome = walked;
  }
  CloseLog(log);
  return counts;
}

TEST(Quake3Reader, DecodesEveryRealMessageToItsLastByte) {
  std::vector<std::string> files = test::CorpusFiles("q3", "dm_70");
  for (const std::string& file : test::CorpusFiles("q3", "dm_71")) {
    files.push_back(file);
  }
  if (files.empty()) GTEST_SKIP() << "no q3 recordings in the corpus folder";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    ReadOutcome outcome = ReadOutcome::Stopped;
    Quake3WalkCounts counts = WalkFile(path, true, &outcome);
    EXPECT_EQ(outcome, ReadOutcome::Finished);
    EXPECT_GT(counts.blocks, 0u);
    EXPECT_EQ(counts.endedOnLastByte, counts.blocks);
    std::printf("%s blocks %llu snaps %llu obits %llu\n", path.c_str(),
                (unsigned long long)counts.blocks,
                (unsigned long long)counts.snapshots,
                (unsigned long long)counts.obituaries);
  }
}

}  // namespace
}  // namespace scrivel
