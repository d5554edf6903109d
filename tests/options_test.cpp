// The command line's options: help and version, wrong options, the log named
// by -o (standard output included), `--`, options among the names, and the
// log that must not be a demo or fail silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

// A small demo with something for the console and something for the log: opcode 11 carries
// protocol 15, reported as "DEM v15", and the title "Level"; opcode 8 prints "hi".
Bytes QuakeWithVersion() {
  return QuakeDemo({QuakeBlock(
      Msg().U8(11).I32(15).U8(8).U8(1).Str("Level").Str("").Str("").U8(8).Str(
          "hi\n"))});
}
// What one QuakeWithVersion() demo adds to a raw log. CrLf() turns the plain line feeds into the
// CR LF pairs that the log stores.
std::string QuakeLog() { return CrLf(Separator(1) + "\x02Level\nhi\n"); }

// Help wins over the names beside it: a.dem is not even created here, yet the run ends with status
// 0, reports no error and makes no out.log.
TEST(Options, HelpListsEveryOption) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    ScratchDir dir;
    RunResult run = RunScrivel({help, "a.dem", "out.log"}, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The two spaces in "--  " make it match the entry for the bare `--`; without them the start
    // of "--output" would satisfy the check.
    for (const char* option :
         {"-o, --output", "-f, --format", "-c, --chat-only", "--min-level",
          "-k, --keep-going", "-j, --jobs", "-h, --help", "--version", "--  ",
          "raw", "text", "jsonl"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_FALSE(FileExists(dir.Path("out.log")));
  }
}

// What may be named: every demo kind, every archive, folders and lists, in
// the help and in the manual (roff's \- read as a dash), the synopsis
// among them.
TEST(Options, HelpAndManualNameEveryKindOfInput) {
  const char* const kInputs[] = {
      ".dem", ".qwd", ".mvd", ".dm2",   ".gz",  ".zip",
      ".dz",  ".bz2", ".xz",  ".zst",   ".tar", ".tar.gz",
      ".tgz", ".7z",  ".qwz", "FOLDER", "LIST", "--files-from"};
  ScratchDir dir;
  RunResult help = RunScrivel({"--help"}, dir.path);
  std::string manual = ReadFileBytes(SourceDir() + "/doc/scrivel.1");
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;)
    manual.erase(at, 1);
  std::string synopsis = help.out.substr(0, help.out.find("\n\n"));
  for (const char* input : kInputs) {
    EXPECT_NE(help.out.find(input), std::string::npos) << input;
    EXPECT_NE(manual.find(input), std::string::npos) << input;
  }
  for (const char* form : {"DEMO|FOLDER", "--files-from LIST"})
    EXPECT_NE(synopsis.find(form), std::string::npos) << form;
  EXPECT_NE(help.out.find("-q, --quiet"), std::string::npos);
}

TEST(Options, Version) {
  ScratchDir dir;
  RunResult run = RunScrivel({"--version"}, dir.path);
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 can match at the very start only, so this is a prefix test.
  EXPECT_EQ(run.out.rfind("scrivel ", 0), 0u) << run.out;
  EXPECT_EQ(run.out.back(), '\n');
}

TEST(Options, AWrongOptionIsAOneLineHint) {
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  // Options are checked wherever they stand, even behind the names. In "-cx" the letter c is a
  // valid flag, so the hint names "-x" and not the whole group.
  const Case cases[] = {
      {{"--bogus", "a.dem", "out.log"}, "unknown option '--bogus'"},
      {{"-x", "a.dem", "out.log"}, "unknown option '-x'"},
      {{"-cx", "a.dem", "out.log"}, "unknown option '-x'"},
      {{"a.dem", "out.log", "--format=xml"},
       "unknown format 'xml' (raw, text, jsonl, summary)"},
      {{"a.dem", "-o"}, "option '-o' needs a value"},
      {{"a.dem", "out.log", "--jobs"}, "option '--jobs' needs a value"},
      {{"-j", "0", "a.dem", "out.log"},
       "jobs must be a number from 1 to 4096, not '0'"},
      {{"--jobs=many", "a.dem", "out.log"},
       "jobs must be a number from 1 to 4096, not 'many'"},
      {{"--min-level", "5", "a.dem", "out.log"},
       "unknown print level '5' (0-3, low, medium, high, chat)"},
      {{"--keep-going=yes", "a.dem", "out.log"},
       "option '--keep-going' takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The demo is there and readable, so nothing but the option can be the reason for status 2 and
    // the missing log.
    WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
    RunResult run = RunScrivel(c.args, dir.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "scrivel: " + c.what + " (scrivel --help lists the options)\n");
    EXPECT_FALSE(FileExists(dir.Path("out.log")));
  }
}

// Every way of naming the log and the demos that reads a.dem and b.dem into
// out.log.
TEST(Options, TheLogAndTheDemos) {
  // With -o every name is a demo; without it the last name is the log. An option may also be given
  // twice, as -j2 and --jobs 4 are here.
  const std::vector<std::string> cases[] = {
      {"-o", "out.log", "a.dem", "b.dem"},
      {"a.dem", "b.dem", "-o", "out.log"},
      {"--output=out.log", "a.dem", "b.dem"},
      {"-oout.log", "a.dem", "b.dem"},
      {"-j", "3", "a.dem", "b.dem", "out.log"},
      {"-j2", "--jobs", "4", "--", "a.dem", "b.dem", "out.log"},
      {"-f", "raw", "a.dem", "b.dem", "out.log"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    ScratchDir dir;
    WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
    WriteFileBytes(dir.Path("b.dem"), QuakeWithVersion());
    RunResult run = RunScrivel(args, dir.path);
    // The console lines follow the order of the command line, also when several jobs are asked
    // for.
    EXPECT_EQ(run.out, "a.dem: DEM v15\nb.dem: DEM v15\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // Both demos hold the same bytes, so this shows that both were logged, while the order is
    // shown by the console lines above.
    EXPECT_EQ(ReadFileBytes(dir.Path("out.log")), QuakeLog() + QuakeLog());
  }
}

TEST(Options, NamesAfterTheEndOfOptionsMayStartWithADash) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("-a.dem"), QuakeWithVersion());
  // Behind `--` the last name is still the log, so "-o" becomes a file of that name instead of an
  // option that lacks its value.
  RunResult run = RunScrivel({"-f", "text", "--", "-a.dem", "-o"}, dir.path);
  EXPECT_EQ(run.out, "-a.dem: DEM v15\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("-o")),
            "== demo: -a.dem\n-- level: Level\n[00:00] hi\n");
}

// Without options, too few names is the usage line of old and status 0;
// with any option it is a usage mistake: the options' form of the usage on
// standard error, status 2, and no log.
TEST(Options, WithoutADemoOrALogTheUsage) {
  const std::string optionsUsage =
      "scrivel: no demo named\n"
      "Usage: scrivel [OPTION]... -o LOG DEMO...\n"
      "  or:  scrivel [OPTION]... DEMO... LOG\n"
      "(scrivel --help lists the options)\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{}, "Usage: Scrivel demofile(s) logfile\n", "", 0},
      {{"out.log"}, "Usage: Scrivel demofile(s) logfile\n", "", 0},
      {{"-o", "out.log"}, "", optionsUsage, 2},
      {{"-f", "text", "-o", "out.log"}, "", optionsUsage, 2},
      {{"-f", "text", "out.log"}, "", optionsUsage, 2},
      {{"-f", "text"}, "", optionsUsage, 2},
      {{"-q", "--", "out.log"}, "", optionsUsage, 2},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    RunResult run = RunScrivel(c.args, dir.path);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_FALSE(FileExists(dir.Path("out.log")));
  }
}

// `-o -`: the log on standard output, the console lines on standard error;
// a last name "-" without -o is still a file.
TEST(Options, TheLogOnStandardOutput) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("bad.dem"), QuakeDemo({QuakeBlock(Msg().U8(0x40))}));
  RunResult run =
      RunScrivel({"-f", "text", "a.dem", "bad.dem", "-o", "-"}, dir.path);
  EXPECT_EQ(run.out,
            "== demo: a.dem\n-- level: Level\n[00:00] hi\n== demo: bad.dem\n"
            "** unknown game msg = 0x40 @ 0x14\n");
  EXPECT_EQ(run.err,
            "a.dem: DEM v15\nbad.dem: unknown game msg = 0x40 @ 0x14\n"
            "scrivel: bad.dem: unknown game msg = 0x40 @ 0x14\n");
  EXPECT_EQ(run.status, 1);

  run = RunScrivel({"a.dem", "-"}, dir.path);
  EXPECT_EQ(run.out, "a.dem: DEM v15\n");
  EXPECT_EQ(ReadFileBytes(dir.Path("-")), QuakeLog());
}

// A log that is a symbolic link to a demo would empty the demo it names.
TEST(Options, RefusesALogThatLinksToADemo) {
  // The link leads to a.dem while the run reads b.dem, so comparing the log with the demos being
  // read would not be enough to refuse it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"b.dem", "out.log"},
        std::vector<std::string>{"-f", "jsonl", "-o", "out.log", "b.dem"}}) {
    ScratchDir dir;
    Bytes demo = QuakeWithVersion();
    WriteFileBytes(dir.Path("a.dem"), demo);
    WriteFileBytes(dir.Path("b.dem"), demo);
    // Without the link, out.log would be an ordinary new file and the test would check nothing, so
    // a failure here ends it.
    ASSERT_EQ(symlink("a.dem", dir.Path("out.log").c_str()), 0);
    RunResult run = RunScrivel(args, dir.path);
    EXPECT_EQ(run.out, "Will not overwrite demo file out.log\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("a.dem")),
              std::string(demo.begin(), demo.end()));
  }
}

// A link to a log that is no demo is followed as before.
TEST(Options, ALinkToAnotherLogIsWritten) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("old.log"), std::string("old\n"));
  ASSERT_EQ(symlink("old.log", dir.Path("out.log").c_str()), 0);
  RunResult run = RunScrivel({"a.dem", "out.log"}, dir.path);
  EXPECT_EQ(run.status, 0);
  // The old content is replaced through the link, not appended to.
  EXPECT_EQ(ReadFileBytes(dir.Path("old.log")), QuakeLog());
}

// /dev/full can be opened, but each write to it fails for lack of space, so the error shows up
// after the demo has been read and its console line printed.
TEST(Options, AFailedLogWriteSaysWhy) {
  for (const char* format : {"", "text", "jsonl"}) {
    SCOPED_TRACE(format);
    ScratchDir dir;
    WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
    std::vector<std::string> args{"a.dem", "/dev/full"};
    // The first case adds no -f and so covers the default format; the others put "-f" and its
    // value ahead of the names.
    if (*format != '\0') args.insert(args.begin(), {"-f", format});
    RunResult run = RunScrivel(args, dir.path);
    EXPECT_EQ(run.out, "a.dem: DEM v15\n");
    EXPECT_EQ(run.err,
              "scrivel: could not write the log /dev/full: No space left on "
              "device\n");
    EXPECT_EQ(run.status, 255);
  }
}

}  // namespace
}  // namespace scrivel::test
