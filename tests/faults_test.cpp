// Faults the program must survive or report: signals in the middle of a
// run, a closed pipe, a console that cannot be written, limits of threads,
// descriptors and address space, and a file cut under its walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo_builder.h"
#include "progress.h"
#include "quakeworld_protocol.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

// A sanitizer's shadow memory needs far more address space than any limit
// below leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A QuakeWorld demo of `blocks` blocks, each one print of a numbered line.
Bytes PrintingQwDemo(int blocks) {
  ByteWriter demo;
  for (int i = 0; i < blocks; ++i) {
    std::string text = "line " + std::to_string(i) + " of the demo\n";
    demo.Append(QwReadBlock(Msg().U8(qw::svc_print).U8(2).Str(text)));
  }
  return demo;
}

// The scrivel program started in `workDir` with standard output and error
// into files there; `limit` (a resource and its soft and hard value) is set
// in the child first, where `resource` is not -1.
struct Child {
  pid_t pid = -1;
};

Child StartScrivel(const std::vector<std::string>& args,
                   const std::string& workDir, int resource = -1,
                   rlim_t limit = 0, const char* stdoutPath = "out.txt") {
  std::vector<char*> argv;
  std::string program = ScrivelBinary();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(120);
    int out = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(121);
    dup2(out, 1);
    dup2(err, 2);
    // Only the three standard descriptors, whatever the test runner left
    // open: the descriptor limits below count from there.
    close_range(3, ~0U, 0);
    if (resource >= 0) {
      struct rlimit value = {limit, limit};
      if (setrlimit(resource, &value) != 0) _exit(122);
    }
    execv(argv[0], argv.data());
    _exit(123);
  }
  return child;
}

// The exit status, or 128 + the signal that ended the child.
int WaitFor(const Child& child) {
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// A JSON Lines log whose every line is one whole object: the line starts
// with '{', ends with "}\r\n" or "}\n", and its quotes are balanced outside
// escapes.
bool EveryLineIsWholeJson(const std::string& log, std::string& bad) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) {
      bad = "no line feed after: " + log.substr(start, 80);
      return false;
    }
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (inString && line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        inString = !inString;
      }
    }
    if (line.empty() || line.front() != '{' || line.back() != '}' || inString) {
      bad = line.substr(0, 120);
      return false;
    }
    start = end + 1;
  }
  return true;
}

// A folder of `files` links to one printing demo, large enough that a run
// over it lasts a while.
void MakeBatch(const ScratchDir& dir, int files, int blocks) {
  WriteFileBytes(dir.Path("one.qwd"), PrintingQwDemo(blocks));
  ASSERT_EQ(mkdir(dir.Path("batch").c_str(), 0755), 0);
  for (int i = 0; i < files; ++i) {
    std::string name = dir.Path("batch/d" + std::to_string(1000 + i) + ".qwd");
    ASSERT_EQ(link(dir.Path("one.qwd").c_str(), name.c_str()), 0);
  }
}

// SIGINT and SIGTERM at a moment that varies from run to run: the run ends
// with 128 + the signal (or 0, when it was over first), says so on standard
// error, every console line is finished and every log line is whole.
TEST(Interrupts, ASignalInTheMiddleOfARunLeavesWholeLinesAndItsStatus) {
  ScratchDir dir;
  MakeBatch(dir, 120, 20000);
  std::mt19937 random(16);
  std::uniform_int_distribution<int> moment(5, 150);
  int interrupted = 0;
  const char* const jobs[] = {"1", "4"};
  for (int round = 0; round < 24; ++round) {
    int signal = round % 2 == 0 ? SIGINT : SIGTERM;
    for (const char* name : {"log.jsonl", "err.txt", "out.txt"})
      std::remove(dir.Path(name).c_str());
    Child child = StartScrivel(
        {"-f", "jsonl", "-j", jobs[round / 2 % 2], "-o", "log.jsonl", "batch"},
        dir.path);
    ASSERT_GT(child.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    kill(child.pid, signal);
    int status = WaitFor(child);
    std::string err = ReadFileBytes(dir.Path("err.txt"));
    std::string out = ReadFileBytes(dir.Path("out.txt"));
    std::string log = ReadFileBytes(dir.Path("log.jsonl"));
    SCOPED_TRACE("round " + std::to_string(round));
    // A signal that came before the program opened its log found it before
    // its handlers were set: killed, as any program is then.
    if (!FileExists(dir.Path("log.jsonl"))) {
      EXPECT_EQ(status, 128 + signal);
      continue;
    }
    if (status == 0) {
      EXPECT_EQ(err, "");
    } else {
      ++interrupted;
      EXPECT_EQ(status, 128 + signal);
      EXPECT_EQ(err, signal == SIGINT ? "scrivel: interrupted (SIGINT)\n"
                                      : "scrivel: interrupted (SIGTERM)\n");
    }
    EXPECT_TRUE(out.empty() || out.back() == '\n')
        << out.substr(out.size() > 80 ? out.size() - 80 : 0);
    std::string bad;
    EXPECT_TRUE(EveryLineIsWholeJson(log, bad)) << bad;
  }
  EXPECT_GT(interrupted, 0);
}

// The exit status of a child that ends within `seconds`, or -1 (the child
// is then killed).
int WaitAtMost(pid_t pid, int seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// A signal before the first file, while the run waits for a writer of its
// list of names or for a reader of its log (a named pipe): the wait ends
// at once, nothing is read, and the log is empty.
TEST(Interrupts, ASignalAtTheStartWritesNothingAndSaysSo) {
  ScratchDir dir;
  MakeBatch(dir, 4, 10);
  ASSERT_EQ(mkfifo(dir.Path("list.fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.Path("log.fifo").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::vector<const char*> args;
    int signal;
    const char* said;
  };
  const Case cases[] = {
      {"a list on a pipe that stays open",
       {"--files-from", "-", "-o", "log.txt"},
       SIGTERM,
       "scrivel: interrupted (SIGTERM)\n"},
      {"a list that is a named pipe with no writer",
       {"--files-from", "list.fifo", "-o", "log.txt"},
       SIGINT,
       "scrivel: interrupted (SIGINT)\n"},
      {"a log that is a named pipe with no reader",
       {"-o", "log.fifo", "batch"},
       SIGTERM,
       "scrivel: interrupted (SIGTERM)\n"},
      {"the same, without options",
       {"batch/d1000.qwd", "log.fifo"},
       SIGINT,
       "scrivel: interrupted (SIGINT)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.Path("log.txt").c_str());
    // The pipe stays open on this side until the run is over, so its end
    // of the list never comes.
    int list[2];
    ASSERT_EQ(pipe(list), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(list[0], 0);
      close(list[0]);
      close(list[1]);
      if (chdir(dir.path.c_str()) != 0) _exit(120);
      int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      ExecScrivel({c.args.begin(), c.args.end()});
    }
    close(list[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, c.signal);
    EXPECT_EQ(WaitAtMost(pid, 10), 128 + c.signal);
    close(list[1]);
    EXPECT_EQ(ReadFileBytes(dir.Path("err.txt")), c.said);
    EXPECT_EQ(ReadFileBytes(dir.Path("log.txt")), "");
  }
}

// A reader of standard output that goes away: the run stops at once with
// 141, also where SIGPIPE is ignored (the write then fails with EPIPE),
// without walking the files that remain.
TEST(Interrupts, AClosedPipeEndsTheRunAtOnce) {
  ScratchDir dir;
  MakeBatch(dir, 400, 20000);
  for (bool ignored : {false, true}) {
    for (const char* target : {"log", "console"}) {
      SCOPED_TRACE(std::string(target) + (ignored ? ", SIGPIPE ignored" : ""));
      int pipeEnds[2];
      ASSERT_EQ(pipe(pipeEnds), 0);
      auto started = std::chrono::steady_clock::now();
      pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(120);
        close(pipeEnds[0]);
        dup2(pipeEnds[1], 1);
        close(pipeEnds[1]);
        int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (ignored) signal(SIGPIPE, SIG_IGN);
        std::string program = ScrivelBinary();
        if (std::strcmp(target, "log") == 0) {
          execl(program.c_str(), program.c_str(), "-j", "2", "-o", "-", "batch",
                nullptr);
        } else {
          execl(program.c_str(), program.c_str(), "-j", "2", "-f", "jsonl",
                "-o", "log.jsonl", "batch", nullptr);
        }
        _exit(123);
      }
      close(pipeEnds[1]);
      char first[64];
      ASSERT_GT(read(pipeEnds[0], first, sizeof first), 0);
      close(pipeEnds[0]);
      EXPECT_EQ(WaitFor(Child{pid}), 141);
      // Far less than the walk of every file (400 x 0.8 MB) would take.
      EXPECT_LT(std::chrono::steady_clock::now() - started,
                std::chrono::seconds(20));
      if (std::strcmp(target, "console") == 0) {
        EXPECT_EQ(ReadFileBytes(dir.Path("err.txt")), "");
        std::string bad;
        std::string log = ReadFileBytes(dir.Path("log.jsonl"));
        EXPECT_TRUE(EveryLineIsWholeJson(log, bad)) << bad;
        EXPECT_LT(log.size(), std::size_t{400} * 20000 * 40);
      }
    }
  }
}

// A pipe whose reader is gone before anything reaches it: the whole log
// (a small one, all of it in the buffer) goes out at the last flush, which
// fails; the run ends as at any closed pipe, quiet, with 141, in every
// format, whether SIGPIPE was ignored or not.
TEST(Interrupts, APipeClosedBeforeTheLastFlushIsTheQuietEndToo) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.qwd"), PrintingQwDemo(20));
  struct Case {
    std::vector<const char*> args;
  };
  const Case cases[] = {
      {{"-o", "-", "a.qwd"}},
      {{"-f", "jsonl", "-o", "-", "a.qwd"}},
      {{"-f", "summary", "-j", "4", "-o", "-", "a.qwd", "a.qwd"}},
      {{"-f", "text", "-o", "/dev/stdout", "a.qwd"}},
  };
  for (bool ignored : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.args[1]) +
                   (ignored ? ", SIGPIPE ignored" : ""));
      int pipeEnds[2];
      ASSERT_EQ(pipe(pipeEnds), 0);
      close(pipeEnds[0]);
      pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(120);
        dup2(pipeEnds[1], 1);
        close(pipeEnds[1]);
        int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
        ExecScrivel({c.args.begin(), c.args.end()});
      }
      close(pipeEnds[1]);
      EXPECT_EQ(WaitFor(Child{pid}), 141);
      std::string err = ReadFileBytes(dir.Path("err.txt"));
      // The console lines of -o - are on standard error, and nothing else.
      EXPECT_EQ(err.find("scrivel:"), std::string::npos) << err;
    }
  }
}

// A console that cannot be written (standard output on a full device) is
// said on standard error, and the status says so; the log is whole.
TEST(Faults, AConsoleThatCannotBeWrittenIsReported) {
  ScratchDir dir;
  MakeBatch(dir, 50, 200);
  for (const char* jobs : {"1", "4"}) {
    Child child = StartScrivel({"-j", jobs, "-o", "log.txt", "batch"}, dir.path,
                               -1, 0, "/dev/full");
    EXPECT_EQ(WaitFor(child), 255);
    EXPECT_EQ(ReadFileBytes(dir.Path("err.txt")),
              "scrivel: could not write the console: No space left on "
              "device\n");
    RunResult alone = RunScrivel({"-o", "alone.txt", "batch"}, dir.path);
    EXPECT_EQ(alone.status, 0);
    EXPECT_TRUE(ReadFileBytes(dir.Path("log.txt")) ==
                ReadFileBytes(dir.Path("alone.txt")));
  }
}

// Limits that leave fewer threads, descriptors or addresses than the jobs
// asked for: the run reads every file, as -j 1 does, with no word of it.
TEST(Faults, LimitsMeanFewerAtOnceNeverAFailure) {
  ScratchDir dir;
  MakeBatch(dir, 60, 3000);
  RunResult alone =
      RunScrivel({"-j", "1", "-o", "alone.txt", "batch"}, dir.path);
  ASSERT_EQ(alone.status, 0);
  struct Case {
    const char* what;
    int resource;
    rlim_t limit;
    const char* threadLimit;  // SCRIVEL_THREAD_LIMIT, or null
  };
  const Case cases[] = {
      {"8 descriptors", RLIMIT_NOFILE, 8, nullptr},
      {"5 descriptors (one left for demos)", RLIMIT_NOFILE, 5, nullptr},
      {"500 MB of addresses", RLIMIT_AS, rlim_t{500000} << 10, nullptr},
      {"40 MB of addresses", RLIMIT_AS, rlim_t{40000} << 10, nullptr},
      {"no thread at all", -1, 0, "0"},
      {"three threads", -1, 0, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // (A sanitizer's runtime also holds a descriptor of its own.)
    if (kSanitized && (c.resource == RLIMIT_AS || c.limit == 5)) continue;
    std::unique_ptr<ScopedEnv> threads;
    if (c.threadLimit != nullptr)
      threads =
          std::make_unique<ScopedEnv>("SCRIVEL_THREAD_LIMIT", c.threadLimit);
    Child child = StartScrivel({"-j", "15", "-o", "log.txt", "batch"}, dir.path,
                               c.resource, c.limit);
    EXPECT_EQ(WaitFor(child), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path("err.txt")), "");
    EXPECT_TRUE(ReadFileBytes(dir.Path("out.txt")) == alone.out);
    EXPECT_TRUE(ReadFileBytes(dir.Path("log.txt")) ==
                ReadFileBytes(dir.Path("alone.txt")));
  }
}

// A file whose captured output outgrows what the address space leaves:
// never an abort. Read alone, its output goes to the log as memory runs
// short, whole; one that still finds none is a "Memory error" of its own,
// and the run goes on.
TEST(Faults, OutOfMemoryIsAReasonNeverAnAbort) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs more";
  ScratchDir dir;
  // About 6 MB of prints, whose JSON Lines are some 40 MB.
  WriteFileBytes(dir.Path("big.qwd"), PrintingQwDemo(200000));
  RunResult whole =
      RunScrivel({"-f", "jsonl", "-o", "whole.jsonl", "big.qwd"}, dir.path);
  ASSERT_EQ(whole.status, 0);
  for (const char* format : {"jsonl", "text"}) {
    SCOPED_TRACE(format);
    Child child = StartScrivel({"-f", format, "-o", "log.txt", "big.qwd"},
                               dir.path, RLIMIT_AS, rlim_t{30000} << 10);
    EXPECT_EQ(WaitFor(child), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path("err.txt")), "");
    RunResult unlimited =
        RunScrivel({"-f", format, "-o", "unlimited.txt", "big.qwd"}, dir.path);
    EXPECT_TRUE(ReadFileBytes(dir.Path("log.txt")) ==
                ReadFileBytes(dir.Path("unlimited.txt")));
  }
  // On workers, each file's output waits in memory for its turn: a file
  // that finds none says so, its output is dropped, the others are whole.
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back("big" + std::to_string(i) + ".qwd");
    ASSERT_EQ(link(dir.Path("big.qwd").c_str(), dir.Path(names[i]).c_str()), 0);
  }
  std::vector<std::string> args = {"-f", "jsonl", "-j", "3", "-o", "log.txt"};
  args.insert(args.end(), names.begin(), names.end());
  Child child = StartScrivel(args, dir.path, RLIMIT_AS, rlim_t{110000} << 10);
  int status = WaitFor(child);
  std::string out = ReadFileBytes(dir.Path("out.txt"));
  std::string expectedLog;
  std::string expectedErr;
  for (const std::string& name : names) {
    if (out.find(name + ": Memory error\n") != std::string::npos) {
      expectedErr += "scrivel: " + name + ": Memory error\n";
      continue;
    }
    RunResult alone =
        RunScrivel({"-f", "jsonl", "-o", "alone.jsonl", name}, dir.path);
    std::string log = ReadFileBytes(dir.Path("alone.jsonl"));
    // The run's summary is the last line of each run alone.
    expectedLog += log.substr(0, log.rfind("{\"event\":\"run_summary\""));
  }
  EXPECT_EQ(status, expectedErr.empty() ? 0 : 1);
  EXPECT_EQ(ReadFileBytes(dir.Path("err.txt")), expectedErr);
  std::string log = ReadFileBytes(dir.Path("log.txt"));
  EXPECT_TRUE(log.substr(0, log.rfind("{\"event\":\"run_summary\"")) ==
              expectedLog);
}

// One large file walked in chunks on several threads, where the threads
// cannot be had: fewer walkers, or the walk in one piece, the same output.
// The builder-made file is one chunk; the corpus's recordings end to end
// (levels one after another) are many.
TEST(Faults, AChunkedWalkWithoutThreadsIsOneWalk) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("large.qwd"), PrintingQwDemo(400000));
  std::vector<std::string> files = {"large.qwd"};
  std::vector<std::string> recordings = CorpusFiles("qwd");
  if (recordings.empty()) {
    std::printf(
        "no corpus (SCRIVEL_CORPUS): the chained recording is left "
        "out\n");
  } else {
    std::string chain;
    for (int copy = 0; copy < 4; ++copy) {
      for (const std::string& recording : recordings)
        chain += ReadFileBytes(recording);
    }
    WriteFileBytes(dir.Path("chain.qwd"), chain);
    files.push_back("chain.qwd");
  }
  for (const std::string& file : files) {
    RunResult alone = RunScrivel(
        {"-j", "1", "-f", "jsonl", "-o", "alone.txt", file}, dir.path);
    ASSERT_EQ(alone.status, 0);
    for (const char* limit : {"0", "1", "2", "4"}) {
      SCOPED_TRACE(file + ", threads: " + limit);
      ScopedEnv threads("SCRIVEL_THREAD_LIMIT", limit);
      RunResult run = RunScrivel(
          {"-j", "8", "-f", "jsonl", "-o", "log.txt", file}, dir.path);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out == alone.out);
      EXPECT_TRUE(ReadFileBytes(dir.Path("log.txt")) ==
                  ReadFileBytes(dir.Path("alone.txt")));
    }
  }
}

// A file cut inside a page while it is walked: either the run saw it whole
// (the cut came after the walk), or the cut file (it came before the
// mapping), or it says "NAME: changed while read", logs nothing of it and
// ends with status 1. The zeros after the new end never reach the log.
TEST(Faults, AFileCutDuringItsWalkIsReportedWithNothingInvented) {
  ScratchDir dir;
  Bytes whole = PrintingQwDemo(2000000);  // about 60 MB, mapped
  const off_t cut = 200 * 4096 + 1234;    // inside a page
  WriteFileBytes(dir.Path("cut.qwd"),
                 Bytes(whole.begin(), whole.begin() + cut));
  RunResult cutBefore = RunScrivel({"-o", "cut.txt", "cut.qwd"}, dir.path);
  WriteFileBytes(dir.Path("big.qwd"), whole);
  RunResult uncut = RunScrivel({"-o", "whole.txt", "big.qwd"}, dir.path);
  std::string cutLog = ReadFileBytes(dir.Path("cut.txt"));
  std::string wholeLog = ReadFileBytes(dir.Path("whole.txt"));
  int reported = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFileBytes(dir.Path("walked.qwd"), whole);
    Child child = StartScrivel(
        {"-j", round % 2 == 0 ? "1" : "4", "-o", "log.txt", "walked.qwd"},
        dir.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round * 8));
    ASSERT_EQ(truncate(dir.Path("walked.qwd").c_str(), cut), 0);
    int status = WaitFor(child);
    std::string log = ReadFileBytes(dir.Path("log.txt"));
    std::string out = ReadFileBytes(dir.Path("out.txt"));
    std::string err = ReadFileBytes(dir.Path("err.txt"));
    if (out == "walked.qwd: changed while read\n") {
      ++reported;
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err, "scrivel: walked.qwd: changed while read\n");
      EXPECT_EQ(log, "");
    } else if (log == wholeLog) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_TRUE(log == cutLog) << out << err;
      EXPECT_EQ(status, cutBefore.status);
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_EQ(uncut.status, 0);
}

// The tables keep of a file that changed under its walk only its demos row,
// which says so, as the log keeps nothing of it; the file before it keeps
// its rows.
TEST(Faults, AChangedFileLeavesOnlyItsDemosRowInTheTables) {
  ScratchDir dir;
  Bytes whole = PrintingQwDemo(2000000);  // about 60 MB, mapped
  WriteFileBytes(dir.Path("first.qwd"), PrintingQwDemo(3));
  const std::string header =
      "schema,demo,path,member,kind,protocol,length,read_whole,reason,sha256"
      "\r\n";
  int reported = 0;
  for (int round = 0; round < 12 && reported < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFileBytes(dir.Path("walked.qwd"), whole);
    Child child =
        StartScrivel({"-j", round % 2 == 0 ? "1" : "4", "--tables", "tables",
                      "-o", "log.txt", "first.qwd", "walked.qwd"},
                     dir.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 10));
    ASSERT_EQ(truncate(dir.Path("walked.qwd").c_str(), 4096), 0);
    int status = WaitFor(child);
    std::string out = ReadFileBytes(dir.Path("out.txt"));
    std::string demos = ReadFileBytes(dir.Path("tables/demos.csv"));
    std::string prints = ReadFileBytes(dir.Path("tables/prints.csv"));
    if (out != "first.qwd: \nwalked.qwd: changed while read\n") continue;
    ++reported;
    EXPECT_EQ(status, 1);
    std::size_t firstRow = demos.find("\r\n") + 2;
    std::size_t secondRow = demos.find("\r\n", firstRow) + 2;
    EXPECT_EQ(demos.substr(0, firstRow), header);
    EXPECT_EQ(demos.substr(firstRow, 17), "1,0,first.qwd,,qw");
    EXPECT_EQ(demos.substr(secondRow),
              "1,1,walked.qwd,,,0,0,false,changed while read,\r\n");
    // The first file's three lines, and none of the changed file's.
    EXPECT_EQ(std::count(prints.begin(), prints.end(), '\n'), 4) << prints;
    EXPECT_EQ(prints.find(",1,-1,"), std::string::npos);
  }
  EXPECT_GT(reported, 0);
}

// A file whose log passes what is held in memory (64 MiB) is written on as
// it is walked; cut under its walk, it is still reported with nothing of
// it left in a log that is a regular file: the log is cut back to where
// the file began.
TEST(Faults, AChangedFileLeavesNothingInTheLogAtAnySize) {
  ScratchDir dir;
  // 80,000 blocks of a 1,000-byte print: an 81 MB demo, an 80 MB log.
  ByteWriter demo;
  const std::string text = std::string(999, 'x') + "\n";
  for (int i = 0; i < 80000; ++i)
    demo.Append(QwReadBlock(Msg().U8(qw::svc_print).U8(2).Str(text)));
  const Bytes& whole = demo.bytes;
  const off_t cut = 75 << 20;  // behind the first 64 MiB of the log
  WriteFileBytes(dir.Path("first.qwd"), PrintingQwDemo(3));
  RunResult first = RunScrivel({"-o", "first.txt", "first.qwd"}, dir.path);
  const std::string firstLog = ReadFileBytes(dir.Path("first.txt"));
  // The logs of a run that read the file whole, or cut before it began.
  std::vector<std::string> unchanged;
  for (off_t size : {static_cast<off_t>(whole.size()), cut}) {
    WriteFileBytes(dir.Path("walked.qwd"),
                   Bytes(whole.begin(), whole.begin() + size));
    RunScrivel({"-j", "1", "-o", "log.txt", "first.qwd", "walked.qwd"},
               dir.path);
    unchanged.push_back(ReadFileBytes(dir.Path("log.txt")));
  }
  int reported = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFileBytes(dir.Path("walked.qwd"), whole);
    Child child = StartScrivel({"-j", round % 2 == 0 ? "1" : "4", "-o",
                                "log.txt", "first.qwd", "walked.qwd"},
                               dir.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round * 25));
    ASSERT_EQ(truncate(dir.Path("walked.qwd").c_str(), cut), 0);
    int status = WaitFor(child);
    std::string out = ReadFileBytes(dir.Path("out.txt"));
    std::uint64_t size = ReadFileBytes(dir.Path("log.txt")).size();
    if (out == "first.qwd: \nwalked.qwd: changed while read\n") {
      ++reported;
      EXPECT_EQ(status, 1);
      EXPECT_EQ(size, firstLog.size());
      EXPECT_TRUE(ReadFileBytes(dir.Path("log.txt")) == firstLog);
    } else {
      // Written on as it was read, on a worker too: the log of -j 1.
      EXPECT_EQ(status, 0) << out;
      EXPECT_GT(size, std::uint64_t{64} << 20);
      std::string log = ReadFileBytes(dir.Path("log.txt"));
      EXPECT_TRUE(log == unchanged[0] || log == unchanged[1]);
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_EQ(first.status, 0);
  // Into a pipe, what was written stays; the file's last event says that
  // the lines before it came from a file that changed.
  reported = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("pipe, round " + std::to_string(round));
    WriteFileBytes(dir.Path("walked.qwd"), whole);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(120);
      std::string command = ScrivelBinary() + " -f jsonl -j " +
                            (round % 2 == 0 ? "1" : "4") +
                            " -o - first.qwd walked.qwd 2> err.txt | cat > "
                            "piped.jsonl";
      execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      _exit(123);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round * 40));
    ASSERT_EQ(truncate(dir.Path("walked.qwd").c_str(), cut), 0);
    WaitFor(Child{pid});
    if (ReadFileBytes(dir.Path("err.txt")) !=
        "first.qwd: \nwalked.qwd: changed while read\n"
        "scrivel: walked.qwd: changed while read\n") {
      continue;
    }
    ++reported;
    std::string log = ReadFileBytes(dir.Path("piped.jsonl"));
    ASSERT_GE(log.size(), 2u);
    // The file's last lines, ahead of the run's summary: the stop that
    // says so behind what was written of it, then its error event.
    std::size_t summary = log.rfind("{\"event\":\"run_summary\"");
    ASSERT_NE(summary, std::string::npos);
    ASSERT_GE(summary, 2u);
    std::size_t error = log.rfind('\n', summary - 2) + 1;
    ASSERT_GE(error, 2u);
    std::size_t stop = log.rfind('\n', error - 2) + 1;
    std::string last = log.substr(stop, error - stop);
    EXPECT_EQ(last.find("{\"event\":\"stop\",\"demo\":\"walked.qwd\""), 0u)
        << last;
    EXPECT_NE(last.find("\"message\":\"changed while read\""),
              std::string::npos)
        << last;
    EXPECT_EQ(log.find("{\"event\":\"error\",\"demo\":\"walked.qwd\"", error),
              error)
        << log.substr(error);
  }
  EXPECT_GT(reported, 0);
}

// The progress line: on a terminal only, never in the log; --no-progress
// and a standard error that is a file show none.
TEST(Progress, OnATerminalOnlyAndNeverInTheLog) {
  ScratchDir dir;
  MakeBatch(dir, 30, 2000);
  RunResult plain = RunScrivel({"-o", "plain.txt", "batch"}, dir.path);
  ASSERT_EQ(plain.status, 0);
  for (const char* option : {"--progress", "--no-progress"}) {
    SCOPED_TRACE(option);
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(120);
      int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      ExecScrivel({option, "-o", "log.txt", "batch"});
    }
    std::string screen = ReadUntilClosed(terminal);
    EXPECT_EQ(WaitFor(Child{pid}), 0);
    EXPECT_TRUE(ReadFileBytes(dir.Path("log.txt")) ==
                ReadFileBytes(dir.Path("plain.txt")));
    EXPECT_TRUE(ReadFileBytes(dir.Path("out.txt")) == plain.out);
    if (std::strcmp(option, "--progress") == 0) {
      EXPECT_NE(screen.find("/30 files, "), std::string::npos) << screen;
      // The line is taken off the screen at the end.
      EXPECT_NE(screen.rfind("\r\x1b[K"), std::string::npos);
    } else {
      EXPECT_EQ(screen, "");
    }
  }
  RunResult toFile =
      RunScrivel({"--progress", "-o", "log.txt", "batch"}, dir.path);
  EXPECT_EQ(toFile.err, "");
}

TEST(Progress, TheLineSaysFilesBytesSpeedAndTimeLeft) {
  Progress progress;
  progress.files = 200;
  progress.filesDone = 50;
  progress.bytes = std::uint64_t{400} << 20;
  progress.bytesDone = std::uint64_t{100} << 20;
  char line[160];
  FormatProgress(line, sizeof line, progress, 2.0);
  EXPECT_STREQ(line,
               "50/200 files, 100.0 MiB of 400.0 MiB, 50.0 MiB/s, 0:06 left");
  progress.bytesDone = 0;
  FormatProgress(line, sizeof line, progress, 0.5);
  EXPECT_STREQ(line, "50/200 files, 0 B of 400.0 MiB, 0 B/s, --:-- left");
}

}  // namespace
}  // namespace scrivel::test
