// The names of a run: folders searched for demos, lists of names, the
// reasons a name cannot be read and the exit status that tells of them,
// and a log that shares its bytes with another name.

#include "demo_inputs.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "output.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

// The demo names of a text log, from its headers, in order.
std::vector<std::string> DemosOfTextLog(const std::string& log) {
  std::vector<std::string> demos;
  const std::string header = "== demo: ";
  std::size_t at = 0;
  while ((at = log.find(header, at)) != std::string::npos) {
    std::size_t end = log.find('\n', at);
    demos.push_back(log.substr(at + header.size(), end - at - header.size()));
    at = end;
  }
  return demos;
}

std::vector<std::string> NamesOf(const DemoInputs& inputs) {
  std::vector<std::string> names;
  for (const DemoName& input : inputs) names.push_back(input.name);
  return names;
}

void MakeFolder(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}
void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// A tree of every kind, in names of mixed case, with a file that is no
// demo, a folder named like a demo, links to a file, to a folder and back
// up to the root (a loop), and names whose byte order differs from a walk
// that sorts folder by folder ('-' sorts before '/').
void MakeArchive(const ScratchDir& dir) {
  MakeFolder(dir.Path("archive"));
  MakeFolder(dir.Path("archive/sub"));
  MakeFolder(dir.Path("archive/sub/deeper"));
  MakeFolder(dir.Path("archive/folder.dem"));
  WriteFileBytes(dir.Path("archive/b.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("archive/A.QWD"), QuakeWorldWithVersion());
  WriteFileBytes(dir.Path("archive/sub-x.dm2"), Quake2WithVersion());
  WriteFileBytes(dir.Path("archive/sub/c.Dm2"), Quake2WithVersion());
  WriteFileBytes(dir.Path("archive/sub/deeper/d.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("archive/folder.dem/e.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("archive/notes.txt"), std::string("not a demo\n"));
  WriteFileBytes(dir.Path("outside.dem"), QuakeWithVersion());
  MakeLink("../outside.dem", dir.Path("archive/link.dem"));
  MakeLink("..", dir.Path("archive/sub/up"));
  MakeLink("sub", dir.Path("archive/sublink.dem"));
}

const std::vector<std::string> kArchiveOrder = {
    "archive/A.QWD",
    "archive/b.dem",
    "archive/folder.dem/e.dem",
    "archive/link.dem",
    "archive/sub-x.dm2",
    "archive/sub/c.Dm2",
    "archive/sub/deeper/d.dem",
};

TEST(FolderSearch, EveryDemoBelowInByteOrderOfThePath) {
  ScratchDir dir;
  MakeArchive(dir);
  for (const std::string& root : {dir.Path("archive"), dir.Path("archive/")}) {
    SCOPED_TRACE(root);
    DemoInputs inputs;
    AddDemoName(root, true, inputs);
    std::vector<std::string> expected;
    for (const std::string& name : kArchiveOrder)
      expected.push_back(dir.Path(name));
    EXPECT_EQ(NamesOf(inputs), expected);
    for (const DemoName& input : inputs) EXPECT_EQ(input.reason, "");
  }
}

TEST(FolderSearch, TheRunReadsTheTreeInThatOrderUnderTheFoundPaths) {
  ScratchDir dir;
  MakeArchive(dir);
  WriteFileBytes(dir.Path("first.dem"), QuakeWithVersion());
  RunResult run = RunScrivel(
      {"-f", "text", "-o", "out.log", "first.dem", "archive"}, dir.path);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {"first.dem"};
  expected.insert(expected.end(), kArchiveOrder.begin(), kArchiveOrder.end());
  EXPECT_EQ(DemosOfTextLog(ReadFileBytes(dir.Path("out.log"))), expected);
  EXPECT_EQ(run.out.rfind("first.dem: DEM v15\narchive/A.QWD: QWD", 0), 0u)
      << run.out;
}

// Inside a search, a file with a demo's name that cannot be read is named
// with its reason, in its place; the rest of the tree is still read.
TEST(FolderSearch, WhatCannotBeReadBelowIsReportedInItsPlace) {
  ScratchDir dir;
  MakeFolder(dir.Path("archive"));
  WriteFileBytes(dir.Path("archive/a.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("archive/z.dem"), QuakeWithVersion());
  MakeLink("missing.dem", dir.Path("archive/dangling.dem"));
  ASSERT_EQ(mkfifo(dir.Path("archive/pipe.dem").c_str(), 0600), 0);
  RunResult run = RunScrivel({"-o", "out.log", "archive"}, dir.path);
  EXPECT_EQ(run.err,
            "scrivel: archive/dangling.dem: No such file or directory\n"
            "scrivel: archive/pipe.dem: not a regular file\n");
  EXPECT_EQ(run.out,
            "archive/a.dem: DEM v15\narchive/dangling.dem: Could not open\n"
            "archive/pipe.dem: Could not open\narchive/z.dem: DEM v15\n");
  EXPECT_EQ(run.status, 1);
}

TEST(NameLists, NamesOneALineOrEndedInNul) {
  struct Case {
    const char* name;
    std::string list;
    bool nulls;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"lines",
       "a.dem\nb c.dem\n\n\xE9t\xE9\xFF.dm2",
       false,
       {"a.dem", "b c.dem", "\xE9t\xE9\xFF.dm2"}},
      {"CR LF line ends, and a CR inside a name",
       "a.dem\r\nb\rc.dem\r\n\r\nlast.dem\n",
       false,
       {"a.dem", "b\rc.dem", "last.dem"}},
      {"a CR before a NUL is part of the name",
       std::string("a.dem\r") + '\0',
       true,
       {"a.dem\r"}},
      {"nul-separated names hold line feeds",
       std::string("new\nline.dem") + '\0' + " lead.qwd" + '\0' + '\0' +
           "last.mvd",
       true,
       {"new\nline.dem", " lead.qwd", "last.mvd"}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileBytes(dir.Path("list"), c.list);
    FileHandle list(std::fopen(dir.Path("list").c_str(), "rb"));
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    EXPECT_TRUE(ReadNameList(list.get(), c.nulls, names));
    EXPECT_EQ(names, c.names);
  }
}

// Names with spaces, line feeds and invalid UTF-8, from a file and from
// standard input, after the command line's names; a folder listed is a
// name that cannot be read (find lists a folder and its files).
TEST(NameLists, TheRunReadsEveryListedNameInOrder) {
  ScratchDir dir;
  const std::vector<std::string> names = {"with space.dem", "new\nline.qwd",
                                          "\xE9t\xE9\xFF.dm2"};
  WriteFileBytes(dir.Path(names[0]), QuakeWithVersion());
  WriteFileBytes(dir.Path(names[1]), QuakeWorldWithVersion());
  WriteFileBytes(dir.Path(names[2]), Quake2WithVersion());
  WriteFileBytes(dir.Path("first.dem"), QuakeWithVersion());
  MakeFolder(dir.Path("folder"));
  std::string nulList;
  for (const std::string& name : names) nulList += name + '\0';
  nulList += std::string("folder") + '\0';
  WriteFileBytes(dir.Path("list0"), nulList);
  WriteFileBytes(dir.Path("lines"), names[0] + "\n" + names[2] + "\n");
  // The console names each demo as it was given, byte for byte (the text
  // log's header shows readable text instead).
  const std::string first = "first.dem: DEM v15\n";
  const std::string lines0 = names[0] + ": DEM v15\n";
  const std::string lines1 = names[1] + ": QWD v28\n";
  const std::string lines2 = names[2] + ": DM2 v34\n";
  const std::string all = first + lines0 + lines1 + lines2;

  RunResult fromFile = RunScrivel(
      {"-f", "text", "-0", "--files-from", "list0", "-o", "a.log", "first.dem"},
      dir.path);
  EXPECT_EQ(fromFile.err, "scrivel: folder: Is a directory\n");
  EXPECT_EQ(fromFile.status, 1);
  EXPECT_EQ(fromFile.out,
            first + lines0 + lines1 + lines2 + "folder: Could not open\n");

  std::string script =
      "printf 'first.dem\\0with space.dem\\0new\\nline.qwd\\0"
      "\\351t\\351\\377.dm2\\0' | '" +
      ScrivelBinary() + "' -f text --null --files-from - -o b.log";
  RunResult fromInput = RunProgram("/bin/sh", {"-c", script}, dir.path);
  EXPECT_EQ(fromInput.err, "");
  EXPECT_EQ(fromInput.status, 0);
  EXPECT_EQ(fromInput.out, all);

  // One a line, and without -o the last name of the command line is the
  // log.
  RunResult lines =
      RunScrivel({"-f", "text", "--files-from=lines", "c.log"}, dir.path);
  EXPECT_EQ(lines.status, 0);
  EXPECT_EQ(lines.out, lines0 + lines2);

  RunResult missing =
      RunScrivel({"--files-from", "no-list", "-o", "d.log"}, dir.path);
  EXPECT_EQ(missing.err, "scrivel: no-list: No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(FileExists(dir.Path("d.log")));
}

// Far more names than a command line holds: every one is read and in the
// log, from a list and from a folder.
TEST(NameLists, TwentyThousandNamesInOneRun) {
  constexpr int kNames = 20000;
  ScratchDir dir;
  WriteFileBytes(dir.Path("one.dem"), QuakeWithVersion());
  MakeFolder(dir.Path("many"));
  std::string list;
  for (int i = 0; i < kNames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/%05d.dem", i);
    ASSERT_EQ(link(dir.Path("one.dem").c_str(), dir.Path(name).c_str()), 0);
    list += name;
    list += '\n';
  }
  WriteFileBytes(dir.Path("list"), list);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "text", "--files-from", "list", "-o",
                                 "out.log"},
        std::vector<std::string>{"-f", "text", "-o", "out.log", "many"}}) {
    RunResult run = RunScrivel(args, dir.path, 300);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> demos =
        DemosOfTextLog(ReadFileBytes(dir.Path("out.log")));
    ASSERT_EQ(demos.size(), static_cast<std::size_t>(kNames));
    EXPECT_EQ(demos.front(), "many/00000.dem");
    EXPECT_EQ(demos.back(), "many/19999.dem");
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
        why = "running as root without the right to drop CAP_DAC_OVERRIDE";
        return false;
      }
    }
  }
  RunResult probe = RunProgram("/bin/cat", {path}, "/");
  if (probe.status == 0) {
    why = "a file of mode 000 is still readable here";
    return false;
  }
  return true;
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // before "-o out.log" and "b.dem"
  std::string err;
  std::string console;  // before b.dem's line
  int status;
};

// Each reason a name cannot be read, on standard error; the names after it
// are read all the same, and the status tells whether every demo was.
TEST(Errors, EveryNameThatCannotBeReadSaysWhy) {
  const ErrorCase cases[] = {
      {"missing",
       {"missing.dem"},
       "scrivel: missing.dem: No such file or directory\n",
       "missing.dem: Could not open\n",
       1},
      {"a glob taken literally",
       {"*.dem"},
       "scrivel: *.dem: No such file or directory\n",
       "*.dem: Could not open\n",
       1},
      {"a missing folder on the way",
       {"none/a.dem"},
       "scrivel: none/a.dem: No such file or directory\n",
       "none/a.dem: Could not open\n",
       1},
      {"a named pipe",
       {"pipe.dem"},
       "scrivel: pipe.dem: not a regular file\n",
       "pipe.dem: Could not open\n",
       1},
      {"a device under a demo's name",
       {"zero.dem"},
       "scrivel: zero.dem: not a regular file\n",
       "zero.dem: Could not open\n",
       1},
      {"a file of no demo kind is said, and is no demo unread",
       {"notes.txt"},
       "scrivel: notes.txt: unknown demo kind\n",
       "notes.txt: Unknown demo type\n",
       0},
      {"a folder under a file's name is searched",
       {"dir.dem"},
       "",
       "dir.dem/in.dem: DEM v15\n",
       0},
      {"every demo read", {}, "", "", 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileBytes(dir.Path("b.dem"), QuakeWithVersion());
    WriteFileBytes(dir.Path("notes.txt"), QuakeWithVersion());
    ASSERT_EQ(mkfifo(dir.Path("pipe.dem").c_str(), 0600), 0);
    MakeLink("/dev/zero", dir.Path("zero.dem"));
    MakeFolder(dir.Path("dir.dem"));
    WriteFileBytes(dir.Path("dir.dem/in.dem"), QuakeWithVersion());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.log", "b.dem"});
    RunResult run = RunScrivel(args, dir.path);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.console + "b.dem: DEM v15\n");
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(Errors, AFileThatMayNotBeReadSaysWhy) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("b.dem"), QuakeWithVersion());
  WriteFileBytes(dir.Path("secret.dem"), QuakeWithVersion());
  std::string why;
  if (!MakeUnreadableForChildren(dir.Path("secret.dem"), why))
    GTEST_SKIP() << why;
  RunResult run =
      RunScrivel({"-o", "out.log", "secret.dem", "b.dem"}, dir.path);
  EXPECT_EQ(run.err, "scrivel: secret.dem: Permission denied\n");
  EXPECT_EQ(run.out, "secret.dem: Could not open\nb.dem: DEM v15\n");
  EXPECT_EQ(run.status, 1);
  // Without options, as it always was.
  run = RunScrivel({"secret.dem", "b.dem", "out.log"}, dir.path);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "secret.dem: Could not open\nb.dem: DEM v15\n");
  EXPECT_EQ(run.status, 0);
}

// JSON Lines: an event for every name that could not be read, in its place.
TEST(Errors, JsonLinesGetAnErrorEventInPlace) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("b.dem"), QuakeWithVersion());
  RunResult run = RunScrivel(
      {"-f", "jsonl", "-o", "out.log", "missing.dem", "b.dem"}, dir.path);
  EXPECT_EQ(run.status, 1);
  std::string log = ReadFileBytes(dir.Path("out.log"));
  std::string first = log.substr(0, log.find('\n') + 1);
  EXPECT_EQ(first,
            "{\"event\":\"error\",\"demo\":\"missing.dem\",\"title\":null,"
            "\"time\":0,\"elapsed\":0,\"message\":\"No such file or "
            "directory\"}\n");
  EXPECT_NE(log.find("\"demo\":\"b.dem\"", first.size()), std::string::npos);
}

TEST(Errors, ALogThatCannotBeOpenedSaysWhy) {
  ScratchDir dir;
  WriteFileBytes(dir.Path("b.dem"), QuakeWithVersion());
  RunResult run = RunScrivel({"-o", "none/out.log", "b.dem"}, dir.path);
  EXPECT_EQ(run.out, "Could not open none/out.log for writing\n");
  EXPECT_EQ(run.err,
            "scrivel: could not open the log none/out.log: No such file or "
            "directory\n");
  EXPECT_EQ(run.status, 1);
  run = RunScrivel({"b.dem", "none/out.log"}, dir.path);
  EXPECT_EQ(run.out, "Could not open none/out.log for writing\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

// A log that is another name of a file (a demo named in the run or not, or
// any file at all) would destroy that file's bytes: it is refused, and the
// other name keeps them byte for byte.
TEST(HardLinkedLog, IsRefusedAndTheOtherNameKeepsItsBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* other;
    std::string console;
  };
  const Case cases[] = {
      {"a demo not in the run",
       {"good.dem", "hard.log"},
       "victim.dem",
       "Will not overwrite hard.log: it has other hard links\n"},
      {"with options",
       {"-f", "jsonl", "-o", "hard.log", "good.dem"},
       "victim.dem",
       "Will not overwrite hard.log: it has other hard links\n"},
      {"a file that is no demo",
       {"good.dem", "hard.log"},
       "notes.txt",
       "Will not overwrite hard.log: it has other hard links\n"},
      {"a demo of the run, as before",
       {"victim.dem", "hard.log"},
       "victim.dem",
       "Will not overwrite demo file hard.log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Bytes good = QuakeWithVersion();
    Bytes victim = QuakeDemo({QuakeBlock(Msg().U8(8).Str("victim\n"))});
    WriteFileBytes(dir.Path("good.dem"), good);
    WriteFileBytes(dir.Path("victim.dem"), victim);
    WriteFileBytes(dir.Path("notes.txt"), std::string("keep me\n"));
    std::string before = ReadFileBytes(dir.Path(c.other));
    ASSERT_EQ(link(dir.Path(c.other).c_str(), dir.Path("hard.log").c_str()), 0);
    RunResult run = RunScrivel(c.args, dir.path);
    EXPECT_EQ(run.out, c.console);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFileBytes(dir.Path(c.other)), before);
  }
}

}  // namespace
}  // namespace scrivel::test
