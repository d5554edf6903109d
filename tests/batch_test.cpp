// Many files at once: the output of `-j N` is byte for byte that of `-j 1`
// (console, standard error, status and log), on builder-made files and on
// every real recording; a mapped file that shrinks during its walk ends
// cleanly; and an archive spread with GNU parallel joins to the single
// run's log.

#include "batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "demo_image.h"
#include "quake_reader.h"
#include "scrivel_run.h"
#include "string_stream.h"

namespace scrivel::test {
namespace {

constexpr int kBoundSeconds = 300;

Bytes Q2Print(const char* text) { return Msg().U8(10).U8(2).Str(text); }
Bytes QuakeTitle(const char* title) {
  return Msg().U8(11).I32(15).U8(8).U8(1).Str(title).Str("").Str("");
}

// Files that end in every way a reader knows, with a few kinds of text.
struct NamedDemo {
  const char* name;
  Bytes bytes;
};
std::vector<NamedDemo> BuilderDemos() {
  return {
      {"level.dem",
       QuakeDemo({QuakeBlock(QuakeTitle("Start")),
                  QuakeBlock(Msg().U8(8).Str("one ").U8(8).Str("line\n")),
                  QuakeBlock(Msg().U8(8).Str(std::string(3000, 'x')))})},
      {"stop.dem", QuakeDemo({QuakeBlock(Msg().U8(8).Str("kept\n")),
                              QuakeBlock(Msg().U8(8).Str("lost").U8(0x7F))})},
      {"cut.dem", QuakeDemo({QuakeBlock(Msg().U8(8).Str("whole\n")),
                             QuakeBlockWithLength(40, Msg().U8(8).Raw("cu"))})},
      {"empty.qwd", {}},
      {"print.qwd", QwDemo({QwReadBlock(Msg().U8(8).U8(2).Str("qw text\n"))})},
      {"unknown.qwd", QwDemo({Msg().U32(0).U8(9)})},
      {"print.dm2", Q2Demo({Q2Block(Q2Print("q2 text\n")), Q2EndMarker()})},
      {"none.txt", Msg().Raw("not a demo")},
      {"x.dm2", Q2Demo({Q2Block(Q2Print("short name\n"))})},
  };
}

struct JobsRun {
  RunResult run;
  std::string log;
};

JobsRun RunWithJobs(const std::string& dir, const std::string& jobs,
                    const std::vector<std::string>& files,
                    const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{"-j", jobs};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), files.begin(), files.end());
  args.push_back("jobs-" + jobs + ".log");
  JobsRun result;
  result.run = RunScrivel(args, dir, kBoundSeconds);
  result.log = ReadFileBytes(dir + "/jobs-" + jobs + ".log");
  return result;
}

void ExpectSameAsOneJob(const std::string& dir,
                        const std::vector<std::string>& files,
                        const std::vector<std::string>& options = {}) {
  JobsRun serial = RunWithJobs(dir, "1", files, options);
  EXPECT_FALSE(serial.run.timedOut);
  for (const char* jobs : {"2", "4", "13"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    JobsRun parallel = RunWithJobs(dir, jobs, files, options);
    EXPECT_EQ(parallel.run.out, serial.run.out);
    EXPECT_EQ(parallel.run.err, serial.run.err);
    EXPECT_EQ(parallel.run.status, serial.run.status);
    EXPECT_TRUE(parallel.log == serial.log) << "logs differ";
  }
}

TEST(Jobs, BuilderMadeFilesGiveTheOutputOfOneJob) {
  ScratchDir dir;
  std::vector<std::string> files;
  // Each file several times, so the workers overtake one another.
  for (int round = 0; round < 12; ++round) {
    for (const NamedDemo& demo : BuilderDemos()) {
      std::string name = std::to_string(round) + "-" + demo.name;
      WriteFileBytes(dir.Path(name), demo.bytes);
      files.push_back(name);
    }
  }
  files.push_back("missing.dem");
  ExpectSameAsOneJob(dir.path, files);
  // Each worker's file is read with the run's format, filters and
  // keep-going.
  const std::vector<std::string> formats[] = {
      {"-f", "text"}, {"-f", "jsonl", "-k"}, {"-c"}};
  for (const std::vector<std::string>& options : formats) {
    std::string shown;
    for (const std::string& option : options) shown += option + " ";
    SCOPED_TRACE(shown);
    ExpectSameAsOneJob(dir.path, files, options);
  }
}

// Quake II message 19 ends the run: the files before it are written, and
// nothing of a later file, however far the workers got.
TEST(Jobs, MessageNineteenEndsTheRunAsWithOneJob) {
  ScratchDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string name = "before" + std::to_string(i) + ".dm2";
    WriteFileBytes(dir.Path(name),
                   Q2Demo({Q2Block(Q2Print("before\n")), Q2EndMarker()}));
    files.push_back(name);
  }
  WriteFileBytes(dir.Path("assert.dm2"),
                 Q2Demo({Q2Block(Concat({Q2Print("dropped"), Msg().U8(19)}))}));
  files.push_back("assert.dm2");
  for (int i = 0; i < 40; ++i) {
    std::string name = "after" + std::to_string(i) + ".dm2";
    WriteFileBytes(dir.Path(name),
                   Q2Demo({Q2Block(Q2Print("after\n")), Q2EndMarker()}));
    files.push_back(name);
  }
  JobsRun parallel = RunWithJobs(dir.path, "8", files);
  EXPECT_EQ(parallel.run.status, 1);
  EXPECT_EQ(parallel.run.err, "ASSERT at scrivel:1286\n");
  EXPECT_EQ(parallel.run.out.find("after"), std::string::npos);
  EXPECT_EQ(parallel.log.find("after"), std::string::npos);
  ExpectSameAsOneJob(dir.path, files);
}

TEST(Jobs, EveryRealRecordingGivesTheOutputOfOneJob) {
  std::vector<std::string> files;
  const std::pair<const char*, const char*> folders[] = {
      {"dem", "dem"}, {"dem-modern", "dem"}, {"dem-fte", "dem"},
      {"qwd", "qwd"}, {"mvd", "mvd"},        {"dm2", "dm2"}};
  for (const auto& [folder, kind] : folders) {
    for (const std::string& path : CorpusFiles(folder, kind))
      files.push_back(path);
  }
  if (files.empty()) {
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  }
  ScratchDir dir;
  ExpectSameAsOneJob(dir.path, files);
}

// Files read by ReadBatch itself, with a reader that writes what the test
// asks: each file's console line and `lines` lines of 1,000 bytes of log,
// after charging `growth` bytes to the budget (as an archive that inflates
// does) and holding them for a moment.
struct BatchProbe {
  int lines = 0;
  std::uint64_t growth = 0;
  std::atomic<int> holding{0};
  std::atomic<int> mostHolding{0};
};
FileRead ProbeReader(void* context, const char* name, DemoOutput& out,
                     const WalkSettings&) {
  BatchProbe& probe = *static_cast<BatchProbe*>(context);
  const DemoKind* kind = DemoKindOf(name);
  BeginDemo(out, name, kind != nullptr ? *kind : kDemoKinds[0]);
  ConsoleWrite(out, "%s: read\n", name);
  if (probe.growth != 0) {
    ChargeGrowth(probe.growth);
    int now = probe.holding.fetch_add(1) + 1;
    int most = probe.mostHolding.load();
    while (now > most && !probe.mostHolding.compare_exchange_weak(most, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probe.holding.fetch_sub(1);
  }
  std::string line = std::string(name) + ": " + std::string(990, 'x') + "\n";
  for (int i = 0; i < probe.lines; ++i) out.events->prints(BlockPrints{line});
  return FileRead{};
}

struct BatchOutput {
  std::string console;
  std::string log;
};

BatchOutput RunProbe(BatchProbe& probe, int files, int jobs,
                     std::uint64_t budget) {
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) names.push_back("f" + std::to_string(i));
  std::vector<const char*> pointers;
  for (const std::string& name : names) pointers.push_back(name.c_str());
  BatchOutput output;
  LogStream log;
  AttachMemoryLog(log, &output.log);
  FileHandle console = StringStream(output.console);
  OutputSettings settings;
  settings.consoleStream = console.get();
  BatchOptions options;
  options.jobs = jobs;
  options.budgetBytes = budget;
  ReadBatch(pointers.data(), files, log, settings, options,
            FileReader{ProbeReader, &probe});
  CloseLog(log);
  std::fflush(console.get());
  return output;
}

// Output past a worker's share (here a quarter of 8 MiB among four
// workers, so the least, 1 MiB) is written on into the log once the
// files before are written: the log and console of one job.
TEST(Jobs, OutputPastAWorkersShareIsWrittenOnInOrder) {
  BatchProbe probe;
  probe.lines = 3000;  // 3 MB of log a file
  BatchOutput one = RunProbe(probe, 12, 1, std::uint64_t{8} << 20);
  BatchOutput four = RunProbe(probe, 12, 4, std::uint64_t{8} << 20);
  EXPECT_GT(one.log.size(), std::size_t{12} * 3000 * 990);
  EXPECT_TRUE(four.log == one.log) << "the logs differ";
  EXPECT_EQ(four.console, one.console);
}

// Memory that grows during a file's read counts against the budget: with
// room for two files' growth, no more than two hold theirs at once besides
// the oldest file not yet written, which always goes on (so nothing waits
// forever), whatever the workers.
TEST(Jobs, GrowthChargedToTheBudgetWaitsForTheFilesBefore) {
  BatchProbe probe;
  probe.lines = 2;
  probe.growth = std::uint64_t{40} << 20;
  BatchOutput one = RunProbe(probe, 24, 1, std::uint64_t{100} << 20);
  BatchOutput eight = RunProbe(probe, 24, 8, std::uint64_t{100} << 20);
  EXPECT_LE(probe.mostHolding.load(), 3);
  EXPECT_TRUE(eight.log == one.log) << "the logs differ";
  EXPECT_EQ(eight.console, one.console);
}

TEST(Jobs, AJobCountThatIsNoNumberIsRefused) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), BuilderDemos()[0].bytes);
  RunResult run = RunScrivel({"-j", "0", "a.dem", "out.log"}, dir.path);
  EXPECT_EQ(run.err,
            "scrivel: jobs must be a number from 1 to 4096, not '0' (scrivel "
            "--help lists the options)\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(FileExists(dir.Path("out.log")));
}

// A Quake demo of many blocks, one print each, large enough to be mapped.
Bytes LargeQuakeDemo(std::string& log) {
  ByteWriter demo;
  demo.Raw("-1\n");
  for (int i = 0; demo.bytes.size() < (std::size_t{8} << 20); ++i) {
    std::string text = "line " + std::to_string(i) + "\n";
    demo.Append(QuakeBlock(Msg().U8(8).Str(text).Fill(200, 1)));
    log += CrLf(text);
  }
  return demo;
}

struct TruncatingWalk {
  std::string path;
  off_t size = 0;
};
thread_local TruncatingWalk* t_truncating = nullptr;

// Another process truncates the file while it is walked: here, the walk
// itself does it before it begins reading.
ReadOutcome TruncateThenRead(const DemoImage& image, DemoOutput& out) {
  EXPECT_EQ(truncate(t_truncating->path.c_str(), t_truncating->size), 0);
  return ReadQuakeDemo(image, out);
}

std::string LogOfTruncatedWalk(const std::string& path, off_t size,
                               ReadOutcome& outcome, std::string& console) {
  TruncatingWalk walk{path, size};
  t_truncating = &walk;
  std::string logBytes;
  LogStream log;
  AttachLog(log, StringStream(logBytes));
  FileHandle demo(std::fopen(path.c_str(), "rb"));
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  EXPECT_TRUE(image && image->bytes.get_deleter().mappedBytes != 0)
      << "the file was not mapped";
  DemoLog output(log, OutputSettings{}, &console);
  DemoOutput& out = output.out;
  outcome = image ? ReadGuarded(*image, out, TruncateThenRead)
                  : ReadOutcome::Finished;
  image.reset();
  EXPECT_EQ(CloseLog(log), 0);
  t_truncating = nullptr;
  return logBytes;
}

// The pages behind the new end vanish under the walk; it ends there, and
// the log holds the text of the blocks read before, as whole lines.
TEST(Mapping, AFileTruncatedDuringItsWalkEndsCleanly) {
  std::string fullLog;
  Bytes bytes = LargeQuakeDemo(fullLog);
  ScratchDir dir;
  for (off_t size : {off_t{0}, off_t{4096}, off_t{3} << 20}) {
    for (bool onAWorker : {false, true}) {
      SCOPED_TRACE("cut to " + std::to_string(size) +
                   (onAWorker ? " on a worker thread" : ""));
      std::string path = dir.Path("large.dem");
      WriteFileBytes(path, bytes);
      ReadOutcome outcome = ReadOutcome::Stopped;
      std::string console;
      std::string log;
      if (onAWorker) {
        std::thread worker(
            [&] { log = LogOfTruncatedWalk(path, size, outcome, console); });
        worker.join();
      } else {
        log = LogOfTruncatedWalk(path, size, outcome, console);
      }
      EXPECT_EQ(outcome, ReadOutcome::Finished);
      EXPECT_EQ(console, "");
      EXPECT_LT(log.size(), fullLog.size());
      EXPECT_EQ(fullLog.compare(0, log.size(), log), 0)
          << "not a prefix of the full log";
      if (size >= 4096) {
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '\n');
      }
    }
  }
}

// The file's pages are mapped, not copied, and the walk gives the same log.
TEST(Mapping, AMappedFileGivesTheLogOfItsBytes) {
  std::string fullLog;
  Bytes bytes = LargeQuakeDemo(fullLog);
  ScratchDir dir;
  WriteFileBytes(dir.Path("large.dem"), bytes);
  FileHandle demo(std::fopen(dir.Path("large.dem").c_str(), "rb"));
  std::string logBytes;
  LogStream log;
  AttachLog(log, StringStream(logBytes));
  std::optional<DemoImage> image = LoadDemoFile(demo.get());
  ASSERT_TRUE(image);
  EXPECT_NE(image->bytes.get_deleter().mappedBytes, 0u);
  EXPECT_EQ(image->length, bytes.size());
  DemoLog output(log, OutputSettings{});
  EXPECT_EQ(ReadGuarded(*image, output.out, ReadQuakeDemo),
            ReadOutcome::Finished);
  EXPECT_EQ(CloseLog(log), 0);
  EXPECT_TRUE(logBytes == fullLog);
}

bool HaveGnuParallel() {
  return std::system(
             "parallel --version 2>/dev/null | grep -q 'GNU parallel'") == 0;
}

// The README's recipe for many machines, run on this one through GNU
// parallel's local login (":"): batches of files, a log and a console file
// per batch named by its job number, joined in the order of the numbers.
TEST(Spread, GnuParallelBatchesJoinToTheLogOfOneRun) {
  if (!HaveGnuParallel()) GTEST_SKIP() << "GNU parallel is not installed";
  ScratchDir dir;
  std::string list;
  std::vector<std::string> files;
  for (int round = 0; round < 5; ++round) {
    for (const NamedDemo& demo : BuilderDemos()) {
      std::string name = "archive/" + std::to_string(round) + "-" + demo.name;
      std::filesystem::create_directories(dir.Path("archive"));
      WriteFileBytes(dir.Path(name), demo.bytes);
      files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  JobsRun single = RunWithJobs(dir.path, "1", files);
  std::string script = "set -e; export LC_ALL=C PATH=\"$(dirname '" +
                       ScrivelBinary() +
                       "'):$PATH\"\n"
                       "find archive -type f -print0 | sort -z > files\n"
                       "mkdir -p logs\n"
                       "parallel --will-cite -0 -n 7 --sshlogin : --workdir . "
                       "'scrivel -j 2 {} logs/{#}.log > logs/{#}.txt "
                       "2> logs/{#}.err' < files || echo $? > failed\n"
                       "ls logs/*.log | sort -V | xargs cat > archive.log\n"
                       "ls logs/*.txt | sort -V | xargs cat > archive.txt\n"
                       "ls logs/*.err | sort -V | xargs cat > archive.err\n";
  RunResult run = RunProgram("/bin/sh", {"-c", script}, dir.path, 120);
  ASSERT_EQ(run.status, 0) << run.err;
  // A batch with a demo not read whole fails, and GNU parallel says so;
  // each batch's standard error names its own files (the names of no demo
  // kind first, as they are checked before the batch's demos are read).
  EXPECT_EQ(FileExists(dir.Path("failed")), single.run.status != 0);
  auto sortedLines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sortedLines(ReadFileBytes(dir.Path("archive.err"))),
            sortedLines(single.run.err));
  EXPECT_EQ(ReadFileBytes(dir.Path("archive.txt")), single.run.out);
  EXPECT_TRUE(ReadFileBytes(dir.Path("archive.log")) == single.log)
      << "joined logs differ from the log of one run";
}

}  // namespace
}  // namespace scrivel::test
