// The command line: usage, the log, the walk over the demo arguments, the
// choice of reader by the name's ending and the refusal to empty a demo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

// A demo of one block whose only message is a print, with no server info. The reader finds no
// version or level in it, so the console gets the "a.dem: " prefix and no line end after it.
Bytes QuakeWithoutServerInfo() {
  return QuakeDemo({QuakeBlock(Msg().U8(8).Str("hi\n"))});
}

// One run of the program in a scratch folder of its own. The names in files and args are relative
// to that folder, and console must match the whole of standard output.
struct DriverCase {
  const char* name;
  std::vector<std::pair<std::string, Bytes>> files;  // written before the run
  std::vector<std::string> args;
  std::string console;
  int status;
  bool logCreated;
};

TEST(CommandLine, ArgumentsFilesAndConsole) {
  // The wording depends on the length of the name: ".dem" has four characters and gets "Unknown
  // demo type:" with a colon, while the longer "notes.txt" gets it without one. "x.dem " with its
  // trailing space shows that the ending is compared exactly apart from letter case.
  const DriverCase cases[] = {
      {"no file name",
       {},
       {},
       "Usage: Scrivel demofile(s) logfile\n",
       0,
       false},
      {"a single name",
       {},
       {"out.log"},
       "Usage: Scrivel demofile(s) logfile\n",
       0,
       false},
      {"log cannot be created",
       {{"a.dem", QuakeWithVersion()}},
       {"a.dem", "b.dem", "missing/out.log"},
       "Could not open missing/out.log for writing\n",
       1,
       false},
      {"missing demo, the next is still read",
       {{"b.dem", QuakeWithVersion()}},
       {"missing.dem", "b.dem", "out.log"},
       "missing.dem: Could not open\nb.dem: DEM v15\n",
       0,
       true},
      {"four characters or fewer",
       {{".dem", QuakeWithVersion()}, {"a.dem", QuakeWithVersion()}},
       {".dem", "a.dem", "out.log"},
       ".dem: Unknown demo type:\na.dem: DEM v15\n",
       0,
       true},
      {"unknown endings",
       {{"notes.txt", QuakeWithVersion()},
        {"x.dem.bak", QuakeWithVersion()},
        {"x.dem ", QuakeWithVersion()}},
       {"notes.txt", "x.dem.bak", "x.dem ", "out.log"},
       "notes.txt: Unknown demo type\nx.dem.bak: Unknown demo type\nx.dem : "
       "Unknown demo type\n",
       0,
       true},
      {"endings in any letter case",
       {{"A.DEM", QuakeWithVersion()},
        {"b.QWD", QuakeWorldWithVersion()},
        {"c.Dm2", Quake2WithVersion()}},
       {"A.DEM", "b.QWD", "c.Dm2", "out.log"},
       "A.DEM: DEM v15\nb.QWD: QWD v28\nc.Dm2: DM2 v34\n",
       0,
       true},
      {"a reader that writes nothing leaves the console line open",
       {{"a.dem", QuakeWithoutServerInfo()}, {"b.dem", QuakeWithVersion()}},
       {"a.dem", "b.dem", "out.log"},
       "a.dem: b.dem: DEM v15\n",
       0,
       true},
      {"a directory is not a demo",
       {{"b.dem", QuakeWithVersion()}},
       {".", "b.dem", "out.log"},
       ".: Could not open\nb.dem: DEM v15\n",
       0,
       true},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files)
      WriteFileBytes(dir.Path(name), bytes);
    RunResult run = RunScrivel(c.args, dir.path);
    EXPECT_EQ(run.out, c.console);
    // Without options the reasons stay off standard error, and a demo that cannot be opened leaves
    // the status at 0.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    // The last argument is the log. Calling back() on an empty vector is undefined, so the case
    // without arguments checks a name that must not appear.
    std::string log = c.args.empty() ? "out.log" : c.args.back();
    EXPECT_EQ(FileExists(dir.Path(log)), c.logCreated);
  }
}

TEST(CommandLine, TheLogIsEmptiedAndHoldsOnlyReaderText) {
  ScratchDir dir;
  // The old text has to be there first, or an empty log at the end would not show that the run
  // emptied it.
  WriteFileBytes(dir.Path("out.log"), std::string("old text\n"));
  WriteFileBytes(dir.Path("a.txt"), QuakeWithVersion());
  RunResult run = RunScrivel({"a.txt", "out.log"}, dir.path);
  EXPECT_EQ(run.out, "a.txt: Unknown demo type\n");
  EXPECT_EQ(ReadFileBytes(dir.Path("out.log")), "");
}

// The shell's `scrivel *.dem` makes the last demo the log; opening it would
// empty it, so such runs are refused before anything is opened.
TEST(CommandLine, RefusesToOverwriteADemo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* logName;
  };
  const Case cases[] = {
      {"last demo as the log", {"a.dem", "b.dem"}, "b.dem"},
      {"demo ending in any case", {"a.dem", "b.DM2"}, "b.DM2"},
      {"log names a demo argument by another path",
       {"a.dem", "./a.dem"},
       "./a.dem"},
      {"log is a demo argument of another kind", {"c.qwd", "c.qwd"}, "c.qwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Bytes demo = QuakeWithVersion();
    // Every file gets bytes, because an empty file with a demo's ending is accepted as the log.
    for (const char* name : {"a.dem", "b.dem", "b.DM2", "c.qwd"})
      WriteFileBytes(dir.Path(name), demo);
    RunResult run = RunScrivel(c.args, dir.path);
    // The refusal is the whole output: had a.dem been read first, its own console line would stand
    // before it.
    EXPECT_EQ(run.out,
              std::string("Will not overwrite demo file ") + c.logName + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFileBytes(dir.Path(c.logName)),
              std::string(demo.begin(), demo.end()));
  }
}

// The ending alone does not cause a refusal: a file of no bytes has nothing to lose, so the run
// writes its log there.
TEST(CommandLine, AnEmptyFileWithADemoEndingMayBeTheLog) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("a.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("new.dem"), std::string());
  RunResult run = RunScrivel({"a.dem", "new.dem"}, dir.path);
  EXPECT_EQ(run.out, "a.dem: DEM v15\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("new.dem")),
            CrLf(Separator(1) + "\x02Level\n"));
}

// Any failed write of the log, not only the last, makes the exit status -1.
TEST(CommandLine, AFullDiskFailsTheRun) {
  // Each block carries 200 prints of 1000 characters, so two blocks give 400,000 characters of
  // text. That is meant to reach the device while the demo is still being read, whereas the short
  // first case fails only at the close.
  ByteWriter manyPrints;
  for (int i = 0; i < 200; ++i) manyPrints.U8(8).Str(std::string(1000, 'p'));
  struct Case {
    const char* name;
    Bytes demo;
  };
  const Case cases[] = {
      {"text written at the close", QuakeWithVersion()},
      {"text written during the run",
       QuakeDemo({QuakeBlock(manyPrints), QuakeBlock(manyPrints)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileBytes(dir.Path("a.dem"), c.demo);
    // On Linux every write to /dev/full fails with "no space left", though opening it succeeds.
    RunResult run = RunScrivel({"a.dem", "/dev/full"}, dir.path);
    // An exit status keeps only its low eight bits, so -1 arrives as 255.
    EXPECT_EQ(run.status, 255);
  }
}

// The sample the README runs; tests/make_sample_demo writes it.
TEST(CommandLine, TheSampleDemo) {
  ScratchDir dir;
  RunResult run =
      RunScrivel({SourceDir() + "/samples/sample.dem", "sample.log"}, dir.path);
  // The demo is named by its full path and the console repeats it as given, while the relative log
  // name lands in the scratch folder.
  EXPECT_EQ(run.out, SourceDir() + "/samples/sample.dem: DEM v15\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("sample.log")),
            CrLf("\x02Welcome to the archive server\n" + Separator(1) +
                 "\x02the Slipgate Complex\n"
                 "Ranger entered the game\n"
                 "Wolf entered the game\n"
                 "Ranger: good luck, 100% fair\n"
                 "Wolf was gibbed by Ranger's rocket\n"
                 "Ranger rides Wolf's rocket\n"
                 "Wolf: gg\n"));
}

}  // namespace
}  // namespace scrivel::test
