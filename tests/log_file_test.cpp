// The log can never be a file the run reads: every input is checked against
// the log's open descriptor before a byte is written or emptied, so neither
// a name re-pointed while the run starts nor standard output appended to a
// demo, nor a list or pattern file named as the log, loses a byte. Standard
// descriptors closed at the start never make the log take console lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Inputs that are not demos, and standard output appended to a demo: each
// is refused before a byte is written, and keeps its bytes.
TEST(LogFile, AnInputOfTheRunIsNeverTheLog) {
  struct Case {
    const char* name;
    std::string command;  // run by the shell in the scratch folder
    const char* victim;
    std::string err;  // standard error (with options, the refusal's line)
    std::string out;
  };
  const std::string scrivel = ScrivelBinary();
  const Case cases[] = {
      {"the list of names", scrivel + " --files-from list.txt -o list.txt",
       "list.txt", "scrivel: Will not overwrite list.txt: the run reads it\n",
       "Will not overwrite list.txt: the run reads it\n"},
      {"the list through a link",
       scrivel + " --files-from list.txt -o list.link", "list.txt",
       "scrivel: Will not overwrite list.link: the run reads it\n",
       "Will not overwrite list.link: the run reads it\n"},
      {"the obituary patterns",
       scrivel + " --obituaries deaths.txt -o deaths.txt a.dem", "deaths.txt",
       "scrivel: Will not overwrite deaths.txt: the run reads it\n",
       "Will not overwrite deaths.txt: the run reads it\n"},
      {"standard output appended to a demo of the run",
       scrivel + " -o - a.dem >> a.dem", "a.dem",
       "scrivel: Will not overwrite demo file (standard output)\n", ""},
      {"standard output appended to another demo",
       scrivel + " -o - a.dem >> b.qwd", "b.qwd",
       "scrivel: Will not overwrite demo file (standard output)\n", ""},
      {"standard output into the list",
       scrivel + " --files-from list.txt -o - 1<> list.txt", "list.txt",
       "scrivel: Will not overwrite (standard output): the run reads it\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
    WriteFileBytes(dir.Path("b.qwd"), QuakeWorldWithVersion());
    WriteFileBytes(dir.Path("list.txt"), std::string("a.dem\n"));
    WriteFileBytes(dir.Path("deaths.txt"), std::string("# none\n"));
    ASSERT_EQ(symlink("list.txt", dir.Path("list.link").c_str()), 0);
    std::string before = ReadFileBytes(dir.Path(c.victim));
    RunResult run =
        RunProgram("/bin/sh", {"-c", c.command + " 2> err.txt"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("err.txt")), c.err);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(ReadFileBytes(dir.Path(c.victim)), before);
  }
}

// A demo that cannot be written is still refused as a demo, not as a log
// that cannot be opened.
TEST(LogFile, AReadOnlyDemoIsRefusedAsADemo) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("b.dem"), QuakeWithVersion());
  ASSERT_EQ(chmod(dir.Path("b.dem").c_str(), 0444), 0);
  RunResult run = RunScrivel({"a.dem", "b.dem"}, dir.path);
  EXPECT_EQ(run.out, "Will not overwrite demo file b.dem\n");
  EXPECT_EQ(run.status, 1);
}

// A link that is the log's name, re-pointed again and again between a
// harmless file and an input while runs start: the input keeps every byte
// in every round, whichever file each run found. Before the log was checked
// on its descriptor, a run could check the harmless file and open the
// demo, emptying it.
TEST(LogFile, ALinkRepointedWhileRunsStartNeverEmptiesAnInput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* victim;
  };
  const Case cases[] = {
      {"a demo, by its name", {"a.dem", "log"}, "victim.qwd"},
      {"the list of names",
       {"--files-from", "list.txt", "-o", "log"},
       "list.txt"},
  };
  constexpr int kRounds = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
    WriteFileBytes(dir.Path("victim.qwd"), QuakeWorldWithVersion());
    WriteFileBytes(dir.Path("list.txt"), std::string("a.dem\n"));
    WriteFileBytes(dir.Path("harmless.txt"), std::string("old log\n"));
    std::string before = ReadFileBytes(dir.Path(c.victim));
    ASSERT_EQ(symlink("harmless.txt", dir.Path("log").c_str()), 0);
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::string link = dir.Path("log");
    std::string next = dir.Path("log.next");
    std::thread swapper([&] {
      for (bool toVictim = true; !done.load(); toVictim = !toVictim) {
        unlink(next.c_str());
        if (symlink(toVictim ? c.victim : "harmless.txt", next.c_str()) != 0 ||
            rename(next.c_str(), link.c_str()) != 0) {
          continue;
        }
        swaps.fetch_add(1);
      }
    });
    int refused = 0;
    int written = 0;
    for (int round = 0; round < kRounds; ++round) {
      RunResult run = RunScrivel(c.args, dir.path);
      if (run.status == 1) ++refused;
      if (run.status == 0) ++written;
      if (ReadFileBytes(dir.Path(c.victim)) != before) {
        ADD_FAILURE() << "round " << round << ": " << c.victim
                      << " lost its bytes; console: " << run.out;
        break;
      }
    }
    done = true;
    swapper.join();
    EXPECT_EQ(refused + written, kRounds);
    EXPECT_GT(swaps.load(), kRounds);
  }
}

// The program started with one of its standard descriptors closed: the
// log, opened next, would take that descriptor, and console or error lines
// would go into it. The log is that of a run with all three open.
TEST(LogFile, ClosedStandardDescriptorsNeverCarryConsoleLinesIntoTheLog) {
  struct Case {
    const char* name;
    std::string closing;  // the shell's redirections that close descriptors
    std::string demos;
    int status;
  };
  const Case cases[] = {
      {"standard output", ">&-", "a.dem", 0},
      {"standard error, with a missing demo said there", "2>&-",
       "a.dem missing.dem", 1},
      {"all three", "<&- >&- 2>&-", "a.dem missing.dem", 1},
  };
  const std::string scrivel = ScrivelBinary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
    std::string command = scrivel + " -f jsonl -o ";
    RunResult open = RunProgram(
        "/bin/sh", {"-c", command + "open.jsonl " + c.demos}, dir.path);
    ASSERT_EQ(open.status, c.status);
    RunResult closed =
        RunProgram("/bin/sh",
                   {"-c", command + "log.jsonl " + c.demos + " " + c.closing +
                              "; echo $? > status.txt"},
                   dir.path);
    EXPECT_EQ(ReadFileBytes(dir.Path("status.txt")),
              std::to_string(c.status) + "\n");
    EXPECT_EQ(ReadFileBytes(dir.Path("log.jsonl")),
              ReadFileBytes(dir.Path("open.jsonl")));
  }
}

}  // namespace
}  // namespace scrivel::test
