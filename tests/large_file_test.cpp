// Demo files above 4 GiB, made sparse: a block with print text, then
// enough empty blocks (zeros) to pass 4 GiB, then a block with print text
// and the block or message that stops the reader, so that the console shows
// an offset above 0xFFFFFFFF. Each file is loaded whole, so a run needs
// 4 GiB of memory and some seconds; the test runs only when asked for:
//
//   SCRIVEL_LARGE_FILES=1 ctest --test-dir build -R LargeFiles
//   --output-on-failure
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// Writes `head`, a hole of zeros up to `tailAt`, and `tail` there.
void WriteSparse(const std::string& path, const Bytes& head,
                 std::uint64_t tailAt, const Bytes& tail) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(pwrite(file, head.data(), head.size(), 0),
            static_cast<ssize_t>(head.size()));
  ASSERT_EQ(pwrite(file, tail.data(), tail.size(), static_cast<off_t>(tailAt)),
            static_cast<ssize_t>(tail.size()));
  close(file);
}

struct LargeCase {
  const char* name;
  const char* fileName;
  Bytes head;               // a first block that prints "start"
  std::uint64_t holeBlock;  // the size of one empty block that zeros make
  Bytes printBlock;         // prints "near the end", after the hole
  Bytes stopBlock;          // stops the reader
  std::uint64_t
      stopOffsetInBlock;   // the offset the console shows, in the stop block
  const char* stopFormat;  // the console text, %s standing for the offset
  std::string logAfterStart;
};

TEST(LargeFiles, OffsetsAbove4GiBArePrintedInFullAndTheWalkGoesOn) {
  const char* wanted = std::getenv("SCRIVEL_LARGE_FILES");
  if (!wanted || std::string(wanted) != "1") {
    GTEST_SKIP() << "needs 4 GiB of memory and some seconds per file; run with "
                    "SCRIVEL_LARGE_FILES=1";
  }
  const LargeCase cases[] = {
      // Quake: zeros are blocks of length 0 (16 bytes each); opcode 21.
      {"Quake", "big.dem", QuakeDemo({QuakeBlock(Msg().U8(8).Str("start\n"))}),
       16, QuakeBlock(Msg().U8(8).Str("near the end\n")),
       QuakeBlock(Msg().U8(21)), 17, "big.dem: unknown game msg = 0x15 @ %s\n",
       "near the end\r\n"},
      // QuakeWorld: zeros are client-command blocks (41 bytes each); a
      // block of type 3.
      {"QuakeWorld", "big.qwd", QwReadBlock(Msg().U8(8).U8(2).Str("start\n")),
       41, QwReadBlock(Msg().U8(8).U8(2).Str("near the end\n")),
       Msg().U32(0).U8(3), 0, "big.qwd: unknown block at %s\n",
       "near the end\r\n"},
      // Quake II: zeros are blocks of length 0 (4 bytes each); opcode 21.
      {"Quake II", "big.dm2", Q2Block(Msg().U8(10).U8(2).Str("start\n")), 4,
       Q2Block(Msg().U8(10).U8(2).Str("near the end\n")), Q2Block(Msg().U8(21)),
       5, "big.dm2: unknown game msg = 0x15 @ %s\n", "near the end\r\n"},
  };
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Whole empty blocks from the end of the head to just past 4 GiB.
    std::uint64_t holeBlocks = (k4GiB - c.head.size()) / c.holeBlock + 1;
    std::uint64_t tailAt = c.head.size() + holeBlocks * c.holeBlock;
    ASSERT_GT(tailAt, k4GiB);
    Bytes tail = Concat({c.printBlock, c.stopBlock});
    WriteSparse(dir.Path(c.fileName), c.head, tailAt, tail);
    std::uint64_t stopOffset =
        tailAt + c.printBlock.size() + c.stopOffsetInBlock;

    RunResult run = RunScrivel({c.fileName, "out.log"}, dir.path, 900);
    char console[128];
    std::snprintf(console, sizeof console, c.stopFormat,
                  Hex(stopOffset).c_str());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, console);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFileBytes(dir.Path("out.log")),
              "start\r\n" + c.logAfterStart);
  }
}

}  // namespace
}  // namespace scrivel::test
