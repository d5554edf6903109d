// What a run with options says of the demos it could not read whole: one
// line on standard error each, with its reason, a JSON Lines error event,
// the exit status 1, the same for a demo plain or compressed; console lines
// that each end in a line feed and name their demo once; -q, which leaves
// only standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "demo_builder.h"
#include "progress.h"
#include "scrivel_run.h"
#include "string_stream.h"
#include "test_archives.h"

namespace scrivel::test {
namespace {

namespace fs = std::filesystem;

// Bytes of no demo, the same in every run.
Bytes NoiseBytes(std::size_t size) {
  Bytes noise(size);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return noise;
}

Bytes QuakeStop() { return QuakeDemo({QuakeBlock(Msg().U8(0x40))}); }
Bytes QuakePrintsOnly() {
  return QuakeDemo({QuakeBlock(Msg().U8(8).Str("only a print\n"))});
}
Bytes TextNotes() {
  std::string notes = "notes\n";
  return Bytes(notes.begin(), notes.end());
}

// Standard error's lines by name: "scrivel: NAME: REASON".
std::multimap<std::string, std::string> ReportsByName(
    const std::string& err, const std::vector<std::string>& names) {
  std::multimap<std::string, std::string> reports;
  std::size_t at = 0;
  for (std::size_t end; (end = err.find('\n', at)) != std::string::npos;
       at = end + 1) {
    std::string line = err.substr(at, end - at);
    std::string found;
    for (const std::string& name : names) {
      if (line.rfind("scrivel: " + name + ": ", 0) == 0 &&
          name.size() > found.size()) {
        found = name;
      }
    }
    EXPECT_FALSE(found.empty()) << "a line of no demo: " << line;
    if (!found.empty())
      reports.emplace(found, line.substr(9 + found.size() + 2));
  }
  EXPECT_EQ(at, err.size()) << "standard error ends inside a line";
  return reports;
}

// Each problem of a demo, plain and gzip'd: the same reason under the
// demo's name, with the console line finished, in text and JSON Lines.
TEST(RunReport, EveryDemoNotReadWholeIsSaidOnceWithItsReason) {
  struct Case {
    const char* name;
    Bytes demo;
    std::string reason;   // empty: read whole
    std::string console;  // after "NAME: "
  };
  const Case cases[] = {
      {"empty.dem", {}, "empty file", "empty file\n"},
      {"notes.dem", TextNotes(),
       "nothing in it could be read: not a demo, or cut short",
       "nothing in it could be read: not a demo, or cut short\n"},
      {"stop.dem", QuakeStop(), "unknown game msg = 0x40 @ 0x14",
       "unknown game msg = 0x40 @ 0x14\n"},
      {"prints.dem", QuakePrintsOnly(), "", "\n"},
      {"good.dem", QuakeWithVersion(), "", "DEM v15\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string packed = std::string(c.name) + ".gz";
    WriteFileBytes(dir.Path(c.name), c.demo);
    WriteGzip(dir.Path(packed), c.demo);
    for (const std::string& name : {std::string(c.name), packed}) {
      for (const char* format : {"text", "jsonl"}) {
        SCOPED_TRACE(name + " " + format);
        RunResult run =
            RunScrivel({"-f", format, "-o", "out.log", name}, dir.path);
        EXPECT_EQ(run.out, name + ": " + c.console);
        EXPECT_EQ(run.err, c.reason.empty()
                               ? ""
                               : "scrivel: " + name + ": " + c.reason + "\n");
        EXPECT_EQ(run.status, c.reason.empty() ? 0 : 1);
        std::string log = ReadFileBytes(dir.Path("out.log"));
        std::string error = "{\"event\":\"error\",\"demo\":\"" + name + "\"";
        if (std::string(format) == "jsonl" && !c.reason.empty()) {
          std::size_t at = log.find(error);
          ASSERT_NE(at, std::string::npos) << log;
          EXPECT_NE(log.find("\"message\":\"" + c.reason + "\"}\n", at),
                    std::string::npos)
              << log;
          // Behind the demo's summary, before the run's.
          EXPECT_LT(log.find("{\"event\":\"summary\""), at);
          EXPECT_EQ(log.find(error, at + 1), std::string::npos);
        } else {
          EXPECT_EQ(log.find("\"event\":\"error\""), std::string::npos);
        }
      }
    }
    // Without options, the console line and the status of old.
    RunResult plain = RunScrivel({c.name, "out.log"}, dir.path);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 0);
  }
}

// A damaged member whose console line is open gets the damage on that line,
// not its name a second time; standard error names it once.
TEST(RunReport, ADamagedMemberIsNamedOnce) {
  ScratchDir dir;
  Bytes prints = QuakePrintsOnly();
  WriteZip(dir.Path("pack.zip"),
           {{"p.dem", prints}, {"v.dem", QuakeWithVersion()}},
           ZipPacking::Stored);
  std::string bytes = ReadFileBytes(dir.Path("pack.zip"));
  std::size_t text = bytes.find("only a print");
  ASSERT_NE(text, std::string::npos);
  bytes[text] = 'O';
  WriteFileBytes(dir.Path("pack.zip"), bytes);
  RunResult run = RunScrivel({"-o", "out.log", "pack.zip"}, dir.path);
  EXPECT_EQ(run.out,
            "pack.zip/p.dem: corrupt zip data\npack.zip/v.dem: DEM v15\n");
  EXPECT_EQ(run.err, "scrivel: pack.zip/p.dem: corrupt zip data\n");
  EXPECT_EQ(run.status, 1);
  // Without options, as it always was.
  run = RunScrivel({"pack.zip", "out.log"}, dir.path);
  EXPECT_EQ(run.out,
            "pack.zip/p.dem: pack.zip/p.dem: corrupt zip data\n"
            "pack.zip/v.dem: DEM v15\n");
  EXPECT_EQ(run.status, 0);
}

void MakeFolder(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// A messy archive, as people keep them: nested folders, names with blanks
// and non-ASCII bytes, upper-case extensions, gzip'd demos and a zip,
// links, an empty demo, a text file under a demo's name, noise, a demo
// that stops, a damaged zip member, a named pipe and a dangling link. The
// problems, by the name the run gives them, and the start of their reason.
struct MessyTree {
  std::map<std::string, std::string> problems;
  std::vector<std::string> names;  // every name the run may give
};

MessyTree MakeMessyTree(const ScratchDir& dir) {
  MessyTree tree;
  for (const char* folder : {"tree", "tree/2024", "tree/2024/deep",
                             "tree/with blank", "tree/caf\xc3\xa9"}) {
    MakeFolder(dir.Path(folder));
  }
  auto demo = [&](const std::string& name, const Bytes& bytes,
                  const std::string& problem = "") {
    WriteFileBytes(dir.Path(name), bytes);
    tree.names.push_back(name);
    if (!problem.empty()) tree.problems[name] = problem;
  };
  demo("tree/a.dem", QuakeWithVersion());
  demo("tree/B.QWD", QuakeWorldWithVersion());
  demo("tree/2024/c.dm2", Quake2WithVersion());
  demo("tree/2024/deep/prints.dem", QuakePrintsOnly());
  demo("tree/with blank/empty.dem", {}, "empty file");
  demo("tree/caf\xc3\xa9/notes.DEM", TextNotes(),
       "nothing in it could be read");
  demo("tree/2024/noise.mvd", NoiseBytes(3000), "");
  demo("tree/2024/stop.dem", QuakeStop(), "unknown game msg = 0x40 @ 0x14");
  // The noise stops somewhere; which message it is does not matter.
  tree.problems["tree/2024/noise.mvd"] = "unknown ";
  WriteGzip(dir.Path("tree/2024/good.dem.gz"), QuakeWithVersion());
  tree.names.push_back("tree/2024/good.dem.gz");
  WriteGzip(dir.Path("tree/with blank/stop.dem.GZ"), QuakeStop());
  tree.names.push_back("tree/with blank/stop.dem.GZ");
  tree.problems["tree/with blank/stop.dem.GZ"] = "unknown game msg = 0x40";
  WriteGzip(dir.Path("tree/empty.qwd.gz"), {});
  tree.names.push_back("tree/empty.qwd.gz");
  tree.problems["tree/empty.qwd.gz"] = "empty file";
  // A gzip cut short.
  std::string cut = ReadFileBytes(dir.Path("tree/2024/good.dem.gz"));
  WriteFileBytes(dir.Path("tree/cut.dem.gz"), cut.substr(0, cut.size() / 2));
  tree.names.push_back("tree/cut.dem.gz");
  tree.problems["tree/cut.dem.gz"] = "corrupt gzip data";
  WriteZip(dir.Path("tree/pack.zip"),
           {{"in/p.dem", QuakePrintsOnly()}, {"in/v.dem", QuakeWithVersion()}},
           ZipPacking::Stored);
  std::string zip = ReadFileBytes(dir.Path("tree/pack.zip"));
  zip[zip.find("only a print")] = 'O';
  WriteFileBytes(dir.Path("tree/pack.zip"), zip);
  tree.names.push_back("tree/pack.zip/in/p.dem");
  tree.names.push_back("tree/pack.zip/in/v.dem");
  tree.problems["tree/pack.zip/in/p.dem"] = "corrupt zip data";
  EXPECT_EQ(symlink("../a.dem", dir.Path("tree/2024/link.dem").c_str()), 0);
  tree.names.push_back("tree/2024/link.dem");
  EXPECT_EQ(symlink("gone.dem", dir.Path("tree/dangling.dem").c_str()), 0);
  tree.names.push_back("tree/dangling.dem");
  tree.problems["tree/dangling.dem"] = "No such file or directory";
  EXPECT_EQ(mkfifo(dir.Path("tree/pipe.mvd").c_str(), 0600), 0);
  tree.names.push_back("tree/pipe.mvd");
  tree.problems["tree/pipe.mvd"] = "not a regular file";
  WriteFileBytes(dir.Path("tree/readme.txt"), std::string("not a demo\n"));
  return tree;
}

TEST(RunReport, AMessyTreeNamesEachProblemOnceInEveryFormatAndQuietly) {
  ScratchDir dir;
  MessyTree tree = MakeMessyTree(dir);
  std::string consoleBefore;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-f", "jsonl"},
        std::vector<std::string>{"-f", "text"},
        std::vector<std::string>{"-f", "text", "-j", "1"},
        std::vector<std::string>{"-q"}}) {
    std::string shown;
    for (const std::string& option : options) shown += option + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "out.log", "tree"});
    RunResult run = RunScrivel(args, dir.path);
    EXPECT_EQ(run.status, 1);
    std::multimap<std::string, std::string> reports =
        ReportsByName(run.err, tree.names);
    for (const auto& [name, reason] : tree.problems) {
      EXPECT_EQ(reports.count(name), 1u) << name << "\n" << run.err;
      auto found = reports.find(name);
      if (found != reports.end()) {
        EXPECT_EQ(found->second.rfind(reason, 0), 0u)
            << name << ": " << found->second;
      }
    }
    EXPECT_EQ(reports.size(), tree.problems.size()) << run.err;
    if (options.front() == "-q") {
      EXPECT_EQ(run.out, "");
      continue;
    }
    // Every console line is finished, and none names its demo twice.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    for (const std::string& name : tree.names) {
      EXPECT_EQ(run.out.find(name + ": " + name), std::string::npos) << name;
    }
    if (consoleBefore.empty()) consoleBefore = run.out;
    EXPECT_EQ(run.out, consoleBefore);
    if (options[1] == "jsonl") {
      std::string log = ReadFileBytes(dir.Path("out.log"));
      for (const auto& [name, reason] : tree.problems) {
        std::string event = "{\"event\":\"error\",\"demo\":\"" + name + "\"";
        std::size_t at = log.find(event);
        EXPECT_NE(at, std::string::npos) << name;
        if (at != std::string::npos) {
          EXPECT_EQ(log.find(event, at + 1), std::string::npos) << name;
        }
      }
    }
  }
}

// The man page's own example, through a pager: with -q nothing but the log
// reaches standard output, and standard error keeps the problems.
TEST(RunReport, QuietLeavesStandardOutputToTheLog) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("stop.dem"), QuakeStop());
  RunResult run = RunScrivel(
      {"-q", "-f", "text", "-o", "-", "a.dem", "stop.dem"}, dir.path);
  EXPECT_EQ(run.out,
            "== demo: a.dem\n-- level: Level\n== demo: stop.dem\n"
            "** unknown game msg = 0x40 @ 0x14\n");
  EXPECT_EQ(run.err, "scrivel: stop.dem: unknown game msg = 0x40 @ 0x14\n");
  EXPECT_EQ(run.status, 1);
  // The log's refusal, which would be a console line, is on standard error.
  run = RunScrivel({"--quiet", "a.dem", "stop.dem"}, dir.path);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "scrivel: Will not overwrite demo file stop.dem\n");
  EXPECT_EQ(run.status, 1);
}

// The lines a terminal shows for what was written to it: a carriage
// return goes back to the line's start, ESC [ K erases to its end, a line
// feed starts a new line (the terminal's CR LF included).
std::vector<std::string> ScreenLines(const std::string& written) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::string& line = lines.back();
    char c = written[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (written.compare(i, 3, "\x1b[K") == 0) {
      line.resize(std::min(line.size(), column));
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  return lines;
}

// Everything the program writes to a pseudo-terminal that is both its
// standard output and its standard error, until it ends; its exit status.
int RunOnATerminal(const std::string& workDir,
                   const std::vector<std::string>& args, std::string& screen) {
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(120);
    ExecScrivel(args);
  }
  screen = ReadUntilClosed(terminal);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// On a terminal with the progress line drawn after every file, the screen
// holds every console line whole, each on its own line, and the problems'
// lines of standard error between them; the progress line is gone at the
// end.
TEST(RunReport, TheProgressLineNeverErasesAConsoleLine) {
  ScratchDir dir;
  MessyTree tree = MakeMessyTree(dir);
  RunResult plain = RunScrivel({"-j", "1", "-o", "out.log", "tree"}, dir.path);
  std::string screen;
  int status = RunOnATerminal(
      dir.path, {"--progress", "-j", "1", "-o", "out.log", "tree"}, screen);
  EXPECT_EQ(status, plain.status);
  ASSERT_NE(screen.find(" files, "), std::string::npos) << screen;
  std::vector<std::string> shown;
  for (const std::string& line : ScreenLines(screen)) {
    if (!line.empty()) shown.push_back(line);
  }
  std::vector<std::string> expected;
  for (const std::string& text : {plain.err, plain.out}) {
    for (const std::string& line : ScreenLines(text)) {
      if (!line.empty()) expected.push_back(line);
    }
  }
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected) << screen;
}

// Without options a console line may stay open (a demo that names no
// protocol): the progress line is then drawn below it, never over it.
TEST(RunReport, TheProgressLineGoesBelowAnOpenConsoleLine) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Progress progress;
  progress.stream = stream;
  progress.waitFirst = false;
  progress.files = 2;
  progress.consoleOnTerminal = true;
  NoteConsoleText(progress, true);
  AdvanceProgress(progress, 0);
  ClearProgress(progress);
  NoteConsoleText(progress, false);
  AdvanceProgress(progress, 0);
  std::rewind(stream);
  std::string written;
  for (int c; (c = std::fgetc(stream)) != EOF;) written += static_cast<char>(c);
  std::fclose(stream);
  EXPECT_EQ(written.rfind("\n\r1/2 files, ", 0), 0u) << written;
  // Once the console's line is finished, the line is drawn in place.
  EXPECT_NE(written.find("\r\x1b[K\r2/2 files, "), std::string::npos)
      << written;
}

// A Quake demo of many blocks of print text: long enough to interrupt.
Bytes ManyPrints(int blocks) {
  ByteWriter demo;
  demo.Raw("-1\n");
  demo.Append(QuakeBlock(
      Msg().U8(11).I32(15).U8(8).U8(1).Str("Level").Str("").Str("")));
  for (int i = 0; i < blocks; ++i)
    demo.Append(QuakeBlock(Msg().U8(8).Str("Ranger: a line of chat\n")));
  return demo;
}

// The status of scrivel run with `args` in `workDir`, sent SIGINT after
// `delay`.
int RunAndInterrupt(const std::string& workDir,
                    const std::vector<std::string>& args,
                    struct timespec delay) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(120);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    ExecScrivel(args);
  }
  nanosleep(&delay, nullptr);
  kill(pid, SIGINT);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An interrupted run says so at the end of its log, in place of the run's
// summary: JSON Lines an "interrupted" event, text and summary a line; the
// raw log keeps the game's bytes alone.
TEST(RunReport, AnInterruptedRunEndsItsLogSayingSo) {
  ScratchDir dir;
  std::vector<std::string> names;
  Bytes demo = ManyPrints(20000);
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%03d.dem", i);
    names.emplace_back(name);
    WriteFileBytes(dir.Path(name), demo);
  }
  struct Case {
    const char* format;
    std::string last;  // the log's last line
  };
  const Case cases[] = {
      {"jsonl", "{\"event\":\"interrupted\",\"signal\":\"SIGINT\"}\n"},
      {"text", "** run interrupted (SIGINT)\n"},
      {"summary", "== run interrupted (SIGINT)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<std::string> args = {"-j",     "2",  "-f",
                                     c.format, "-o", "out.log"};
    args.insert(args.end(), names.begin(), names.end());
    bool interrupted = false;
    for (long delayMs : {60L, 20L, 5L, 1L}) {
      int status = RunAndInterrupt(dir.path, args, {0, delayMs * 1000000L});
      if (status != 130) continue;
      interrupted = true;
      std::string log = ReadFileBytes(dir.Path("out.log"));
      ASSERT_GE(log.size(), c.last.size());
      EXPECT_EQ(log.substr(log.size() - c.last.size()), c.last);
      EXPECT_EQ(log.find("run_summary"), std::string::npos);
      EXPECT_EQ(log.find("run summary"), std::string::npos);
      break;
    }
    EXPECT_TRUE(interrupted) << "every run was over before its SIGINT";
  }
}

// A reader whose file changed under its walk (as a mapped file cut short
// does): what it wrote is dropped.
FileRead ReadAndFindChanged(void*, const char* name, DemoOutput& out,
                            const WalkSettings&) {
  const DemoKind* kind = DemoKindOf(name);
  BeginDemo(out, name, kind != nullptr ? *kind : kDemoKinds[0]);
  ConsoleWrite(out, "%s: QWD v28\n", name);
  FileRead read;
  read.changed = true;
  return read;
}

// A file that changed under its walk is a demo not read whole like any
// other: one line on standard error, and JSON Lines an error event.
TEST(RunReport, AFileThatChangedGetsAnErrorEvent) {
  std::string logBytes;
  LogStream log;
  AttachLog(log, StringStream(logBytes));
  FileHandle console(std::tmpfile());
  FileHandle errors(std::tmpfile());
  ASSERT_TRUE(console && errors);
  OutputSettings settings;
  settings.format = MakeJsonlFormat;
  settings.consoleStream = console.get();
  const char* names[] = {"a.qwd"};
  std::fflush(stderr);
  int standardError = dup(STDERR_FILENO);
  dup2(fileno(errors.get()), STDERR_FILENO);
  BatchReport report;
  ReadBatch(names, 1, log, settings, BatchOptions{},
            FileReader{ReadAndFindChanged, nullptr}, &report);
  std::fflush(stderr);
  dup2(standardError, STDERR_FILENO);
  close(standardError);
  EXPECT_EQ(CloseLog(log), 0);
  EXPECT_EQ(report.changedFiles, 1);
  EXPECT_EQ(logBytes,
            "{\"event\":\"error\",\"demo\":\"a.qwd\",\"title\":null,\"time\":0,"
            "\"elapsed\":0,\"message\":\"changed while read\"}\n");
  auto contents = [](std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
  };
  EXPECT_EQ(contents(console.get()), "a.qwd: changed while read\n");
  EXPECT_EQ(contents(errors.get()), "scrivel: a.qwd: changed while read\n");
}

}  // namespace
}  // namespace scrivel::test
