// Arguments and files that are not what a demo run expects: pipes, links
// that lead nowhere, unreadable files, odd names, a file larger than memory,
// files that change size between measuring and reading, and more demo
// arguments than the process may hold open at once. Each run must end, say
// what it could not read, and go on with the next file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "demo_image.h"
#include "output.h"
#include "quake2_reader.h"
#include "quake_reader.h"
#include "quakeworld_reader.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

constexpr int kBoundSeconds = 20;

Bytes QuakeLevel() {
  return QuakeDemo({QuakeBlock(
      Msg().U8(11).I32(15).U8(8).U8(1).Str("Level").Str("").Str(""))});
}
Bytes Quake2Level() {
  return Q2Demo(
      {Q2Block(
           Msg().U8(12).I32(34).U32(1).U8(0).Str("baseq2").U16(0).Str("Level")),
       Q2EndMarker()});
}
std::string QuakeLevelLog() { return CrLf(Separator(1) + "\x02Level\n"); }
std::string Quake2LevelLog() { return CrLf(Separator(2) + "\x02Level\n"); }

struct HostileCase {
  const char* name;
  void (*prepare)(const ScratchDir& dir);
  std::vector<std::string> args;
  std::string console;
  std::string log;  // the log's name is the last argument
};

void WriteLevels(const ScratchDir& dir) {
  WriteFileBytes(dir.Path("b.dem"), QuakeLevel());
  WriteFileBytes(dir.Path("100%s%n%%.dem"), QuakeLevel());
  WriteFileBytes(dir.Path("\xE9t\xE9\xFF.dm2"), Quake2Level());
}

TEST(HostileArguments, EveryRunEndsAndGoesOnWithTheNextFile) {
  const HostileCase cases[] = {
      {"a named pipe with a demo ending is not waited on",
       [](const ScratchDir& dir) {
         WriteLevels(dir);
         ASSERT_EQ(mkfifo(dir.Path("pipe.dem").c_str(), 0600), 0);
       },
       {"pipe.dem", "b.dem", "out.log"},
       "pipe.dem: Could not open\nb.dem: DEM v15\n",
       QuakeLevelLog()},
      {"a directory with a demo ending",
       [](const ScratchDir& dir) {
         WriteLevels(dir);
         ASSERT_EQ(mkdir(dir.Path("maps.dem").c_str(), 0700), 0);
       },
       {"maps.dem", "b.dem", "out.log"},
       "maps.dem: Could not open\nb.dem: DEM v15\n",
       QuakeLevelLog()},
      {"a symbolic link that leads to itself, and one that leads nowhere",
       [](const ScratchDir& dir) {
         WriteLevels(dir);
         ASSERT_EQ(symlink("loop.dem", dir.Path("loop.dem").c_str()), 0);
         ASSERT_EQ(symlink("gone.dem", dir.Path("dangling.dem").c_str()), 0);
       },
       {"loop.dem", "dangling.dem", "b.dem", "out.log"},
       "loop.dem: Could not open\ndangling.dem: Could not open\nb.dem: DEM "
       "v15\n",
       QuakeLevelLog()},
      {"an empty demo name",
       WriteLevels,
       {"", "b.dem", "out.log"},
       ": Could not open\nb.dem: DEM v15\n",
       QuakeLevelLog()},
      {"names with % and bytes above 0x7F travel unchanged",
       WriteLevels,
       {"100%s%n%%.dem", "\xE9t\xE9\xFF.dm2", "log%s%n\xFF.txt"},
       "100%s%n%%.dem: DEM v15\n\xE9t\xE9\xFF.dm2: DM2 v34\n",
       QuakeLevelLog() + Quake2LevelLog()},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.prepare(dir);
    RunResult run = RunScrivel(c.args, dir.path, kBoundSeconds);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, c.console);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFileBytes(dir.Path(c.args.back())), c.log);
  }
}

TEST(HostileArguments, ALogThatCannotBeOpenedEndsTheRunBeforeAnyDemo) {
  const std::vector<std::string> logs = {"", ".", "b.dem/out.log"};
  for (const std::string& log : logs) {
    SCOPED_TRACE(log);
    ScratchDir dir;
    WriteLevels(dir);
    RunResult run = RunScrivel({"b.dem", log}, dir.path, kBoundSeconds);
    EXPECT_EQ(run.out, "Could not open " + log + " for writing\n");
    EXPECT_EQ(run.status, 1);
  }
}

// Root opens a file of mode 000 all the same, unless the program runs
// without the capabilities that override file permissions: they are taken
// out of this test process's bounding set, which the program inherits.
bool MakeUnreadableForChildren(const std::string& path, std::string& why) {
  if (chmod(path.c_str(), 0) != 0) {
    why = "chmod failed";
    return false;
  }
  if (geteuid() == 0) {
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
        why =
            "running as root without the right to drop CAP_DAC_OVERRIDE, so a "
            "file of "
            "mode 000 stays readable";
        return false;
      }
    }
  }
  RunResult probe = RunProgram("/bin/cat", {path}, "/", kBoundSeconds);
  if (probe.status == 0) {
    why = "a file of mode 000 is still readable here (inherited capabilities)";
    return false;
  }
  return true;
}

TEST(HostileArguments, AnUnreadableDemoIsReportedAndTheNextIsRead) {
  ScratchDir dir;
  WriteLevels(dir);
  WriteFileBytes(dir.Path("secret.dem"), QuakeLevel());
  std::string why;
  if (!MakeUnreadableForChildren(dir.Path("secret.dem"), why))
    GTEST_SKIP() << why;
  RunResult run =
      RunScrivel({"secret.dem", "b.dem", "out.log"}, dir.path, kBoundSeconds);
  EXPECT_EQ(run.out, "secret.dem: Could not open\nb.dem: DEM v15\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")), QuakeLevelLog());
}

// Every demo stream, and every descriptor opened for an argument that is not
// a demo, is closed before the next argument: far more arguments than the
// process may hold open at once are all read.
TEST(HostileArguments, MoreDemosThanOpenDescriptorsAreAllRead) {
  ScratchDir dir;
  WriteLevels(dir);
  ASSERT_EQ(mkdir(dir.Path("maps.dem").c_str(), 0700), 0);
  std::vector<std::string> args;
  std::string console;
  std::string log;
  for (int i = 0; i < 60; ++i) {
    args.insert(args.end(), {"b.dem", "maps.dem", "\xE9t\xE9\xFF.dm2"});
    console +=
        "b.dem: DEM v15\nmaps.dem: Could not open\n\xE9t\xE9\xFF.dm2: DM2 "
        "v34\n";
    log += QuakeLevelLog() + Quake2LevelLog();
  }
  args.push_back("out.log");
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = 40;  // the program inherits it
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  RunResult run = RunScrivel(args, dir.path, kBoundSeconds);
  EXPECT_EQ(run.out, console);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")), log);
}

// A file larger than memory (a disk image with a demo ending, say) cannot be
// loaded: "Memory error", and the next file is read. Made sparse; a kernel
// that grants any allocation would let the load run out of memory instead.
TEST(HostileArguments, AFileLargerThanMemoryIsReportedAndTheNextIsRead) {
  if (ReadFileBytes("/proc/sys/vm/overcommit_memory").rfind("1", 0) == 0) {
    GTEST_SKIP() << "vm.overcommit_memory is 1: an allocation of 1 TiB would "
                    "succeed and the load would exhaust memory";
  }
  ScratchDir dir;
  WriteLevels(dir);
  ASSERT_EQ(truncate(dir.Path("b.dem").c_str(), std::int64_t{1} << 40), 0);
  WriteFileBytes(dir.Path("c.dem"), QuakeLevel());
  // AddressSanitizer's allocator fails such a request like malloc does only
  // when told to; the program is the same either way.
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string withNull =
      std::string(options ? options : "") + ":allocator_may_return_null=1";
  setenv("ASAN_OPTIONS", withNull.c_str(), 1);
  RunResult run =
      RunScrivel({"b.dem", "c.dem", "out.log"}, dir.path, kBoundSeconds);
  EXPECT_EQ(run.out, "b.dem: Memory error\nc.dem: DEM v15\n");
  // ...which says so on standard error.
  std::string err = run.err;
  std::size_t warning =
      err.find("WARNING: AddressSanitizer failed to allocate");
  if (warning != std::string::npos) {
    std::size_t start = err.rfind('\n', warning) + 1;  // 0 on the first line
    std::size_t end = err.find('\n', warning);
    err.erase(start, end == std::string::npos ? end : end + 1 - start);
  }
  EXPECT_EQ(err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")), QuakeLevelLog());
}

// A file that grows or shrinks between its measuring and its reading: the
// stream's end lies at `measured`, but a read delivers the bytes there are.
// The image is what the read delivered.
struct ChangingFile {
  std::string bytes;
  off64_t measured = 0;
  off64_t position = 0;
};

ssize_t ReadChanging(void* cookie, char* into, std::size_t size) {
  auto* file = static_cast<ChangingFile*>(cookie);
  off64_t available = static_cast<off64_t>(file->bytes.size()) - file->position;
  if (available <= 0) return 0;
  std::size_t count =
      size < static_cast<std::size_t>(available) ? size : available;
  file->bytes.copy(into, count, file->position);
  file->position += count;
  return static_cast<ssize_t>(count);
}

int SeekChanging(void* cookie, off64_t* offset, int whence) {
  auto* file = static_cast<ChangingFile*>(cookie);
  off64_t base = whence == SEEK_END   ? file->measured
                 : whence == SEEK_CUR ? file->position
                                      : 0;
  file->position = base + *offset;
  *offset = file->position;
  return 0;
}

std::string LogOfChangingFile(const char* name, const Bytes& demo,
                              std::uint64_t measured) {
  ChangingFile file{std::string(demo.begin(), demo.end()),
                    static_cast<off64_t>(measured), 0};
  FileHandle stream(
      fopencookie(&file, "rb", {ReadChanging, nullptr, SeekChanging, nullptr}));
  std::string logBytes;
  LogStream log;
  AttachLog(log, StringStream(logBytes));
  LoadAndRead(name, stream.get(), log);
  EXPECT_EQ(CloseLog(log), 0);
  return logBytes;
}

TEST(ChangingFiles, TheImageIsWhatTheReadDelivered) {
  struct Case {
    const char* what;
    const char* name;
    Bytes firstBlock;
    Bytes secondBlock;
  };
  const Case cases[] = {
      {"Quake", "a.dem", QuakeDemo({QuakeBlock(Msg().U8(8).Str("first\n"))}),
       QuakeBlock(Msg().U8(8).Str("second\n"))},
      {"QuakeWorld", "a.qwd", QwReadBlock(Msg().U8(8).U8(2).Str("first\n")),
       QwReadBlock(Msg().U8(8).U8(2).Str("second\n"))},
      {"Quake II", "a.dm2", Q2Block(Msg().U8(10).U8(2).Str("first\n")),
       Q2Block(Msg().U8(10).U8(2).Str("second\n"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes demo = Concat({c.firstBlock, c.secondBlock});
    // Measured at its full size, then cut to the first block and three bytes
    // of the second block's header: only the first block is read.
    Bytes shrunk(demo.begin(), demo.begin() + c.firstBlock.size() + 3);
    EXPECT_EQ(LogOfChangingFile(c.name, shrunk, demo.size()), "first\r\n");
    // Measured with the first block only, then grown to both blocks.
    EXPECT_EQ(LogOfChangingFile(c.name, demo, c.firstBlock.size()),
              "first\r\n");
    // Measured before it was emptied.
    EXPECT_EQ(LogOfChangingFile(c.name, {}, demo.size()), "");
    EXPECT_EQ(LogOfChangingFile(c.name, demo, demo.size()),
              "first\r\nsecond\r\n");
  }
}

// The same through a file descriptor, which the program reads with pread: a
// sysfs attribute measures 4096 bytes and delivers a few.
TEST(ChangingFiles, AFileThatDeliversLessThanItsMeasuredSize) {
  const char* path = "/sys/devices/system/cpu/online";
  std::string content = ReadFileBytes(path);
  FileHandle demo(std::fopen(path, "rb"));
  if (!demo || content.empty() || fseeko(demo.get(), 0, SEEK_END) != 0 ||
      ftello(demo.get()) <= static_cast<off_t>(content.size())) {
    GTEST_SKIP() << path
                 << " is not a sysfs file that measures more than it holds";
  }
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->bytes.get()),
                        image->length),
            content);
}

}  // namespace
}  // namespace scrivel::test
