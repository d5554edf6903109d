// DarkPlaces recordings: the protocol family's layouts, its messages and
// entity frames, the download ahead of the server info, the messages only
// the game's code can read, and protocols that are not read.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "darkplaces_protocol.h"
#include "demo_builder.h"
#include "quake_protocol.h"
#include "quake_reader.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

namespace dp = scrivel::darkplaces;
namespace q = scrivel::quake;

struct CheckedRead {
  ReadOutcome outcome = ReadOutcome::Finished;
  BlockEndCheck check;
  std::string console;
  std::string log;
};

CheckedRead ReadCheckingBlockEnds(const std::string& path) {
  CheckedRead read;
  LogStream stream;
  AttachLog(stream, StringStream(read.log));
  FileHandle demo(std::fopen(path.c_str(), "rb"));
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  EXPECT_TRUE(image.has_value()) << path;
  if (!image) return read;
  DemoOutput out{stream, &read.console};
  read.outcome = ReadQuakeDemoCheckingBlockEnds(*image, out, read.check);
  CloseLog(stream);
  return read;
}

TEST(DarkPlacesCorpus, Figures) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> files = CorpusFiles("dem-dp", "dem");
  for (const char* name :
       {"rexuiz_cyberparcour01.dem", "rexuiz_piece-o-cake.dem"}) {
    files.push_back(CorpusDir() + "/dem-modern/" + name);
  }
  for (const std::string& path : files) {
    CheckedRead read = ReadCheckingBlockEnds(path);
    std::printf("%s: %s blocks %llu misfits %llu (first end %llu at %llu) "
                "game code %llu reliable %llu before print %llu\n",
                path.c_str() + CorpusDir().size(), read.console.c_str(),
                (unsigned long long)read.check.blocks,
                (unsigned long long)read.check.misfits,
                (unsigned long long)read.check.firstMisfitEnd,
                (unsigned long long)read.check.firstMisfitAt,
                (unsigned long long)read.check.gameCodeEnds,
                (unsigned long long)read.check.gameCodeEndsInReliable,
                (unsigned long long)read.check.gameCodeEndsBeforePrint);
  }
}

}  // namespace
}  // namespace scrivel::test
