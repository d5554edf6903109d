// The library's calls: tables of files and folders in the order of the
// paths, one row per demo that cannot be read, the same tables on any
// number of threads and from several calls at once, one demo's events in
// order.

#include "library.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel {
namespace {

using namespace test;

// Quake II's svc_print at print level 2.
Bytes Q2Print(const char* text) { return Msg().U8(10).U8(2).Str(text); }

std::string Sample() { return SourceDir() + "/samples/sample.dem"; }

DemoTables Read(const std::vector<std::string>& paths, int jobs = 1) {
  LibrarySettings settings;
  settings.jobs = jobs;
  DemoTables tables;
  std::string error;
  EXPECT_TRUE(ReadTables(paths, settings, tables, error)) << error;
  return tables;
}

// What two reads must agree on, row by row.
std::vector<std::string> Fingerprint(const DemoTables& tables) {
  std::vector<std::string> rows;
  for (const DemoRow& row : tables.demos)
    rows.push_back(row.path + "|" + row.member + "|" + row.reason + "|" +
                   row.sha256);
  for (const PrintRow& row : tables.prints)
    rows.push_back(std::to_string(row.demo) + "|" + row.raw);
  for (const FragRow& row : tables.frags)
    rows.push_back(std::to_string(row.demo) + "|" + row.victim);
  for (const PlayerRow& row : tables.players)
    rows.push_back(std::to_string(row.demo) + "|" + row.playerRaw);
  return rows;
}

TEST(LibraryTables, RowsInThePathsOrderWithOneRowPerUnreadableDemo) {
  ScratchDir scratch;
  WriteFileBytes(scratch.Path("empty.qwd"), std::string());
  WriteFileBytes(scratch.Path("notes.txt"), std::string("no demo"));
  // Quake II's message 19 ends the command line's run, and here its demo.
  WriteFileBytes(scratch.Path("assert.dm2"),
                 Q2Demo({Q2Block(Concat({Q2Print("said\n"), Msg().U8(19)}))}));
  DemoTables tables =
      Read({Sample(), scratch.Path("empty.qwd"), scratch.Path("missing.dm2"),
            scratch.Path("notes.txt"), scratch.Path("assert.dm2"), Sample()});
  struct Expected {
    std::string path;
    std::string reason;
  };
  const std::vector<Expected> expected = {
      {Sample(), ""},
      {scratch.Path("empty.qwd"), "empty file"},
      {scratch.Path("missing.dm2"), "No such file or directory"},
      {scratch.Path("notes.txt"), "unknown demo kind"},
      {scratch.Path("assert.dm2"), "ASSERT at scrivel:1286"},
      {Sample(), ""},
  };
  ASSERT_EQ(tables.demos.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tables.demos[i].path, expected[i].path);
    EXPECT_EQ(tables.demos[i].reason, expected[i].reason);
    EXPECT_EQ(tables.demos[i].readWhole, expected[i].reason.empty());
  }
  ASSERT_FALSE(tables.prints.empty());
  EXPECT_EQ(tables.prints.front().demo, 0);
  EXPECT_EQ(tables.prints.back().demo, 5);
}

TEST(LibraryTables, SettingsThatStopTheCall) {
  struct Case {
    const char* what;
    LibrarySettings settings;
  };
  std::vector<Case> cases(3);
  cases[0] = {"negative jobs", {}};
  cases[0].settings.jobs = -1;
  cases[1] = {"unknown kind", {}};
  cases[1].settings.kinds = {"wav"};
  cases[2] = {"unreadable patterns", {}};
  cases[2].settings.obituaries = "/no/such/patterns.txt";
  for (const Case& c : cases) {
    DemoTables tables;
    std::string error;
    EXPECT_FALSE(ReadTables({Sample()}, c.settings, tables, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(tables.demos.empty()) << c.what;
  }
}

TEST(LibraryTables, AnyNumberOfThreadsAndCallsAtOnceReadTheSameTables) {
  std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus (SCRIVEL_CORPUS names it)";
  std::vector<std::string> paths = {corpus + "/mvd", corpus + "/dz",
                                    corpus + "/qwd"};
  std::vector<std::string> alone = Fingerprint(Read(paths, 1));
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(Fingerprint(Read(paths, 8)), alone);
  std::vector<std::vector<std::string>> got(3);
  std::vector<std::thread> calls;
  for (auto& each : got)
    calls.emplace_back([&each, &paths] { each = Fingerprint(Read(paths, 3)); });
  for (std::thread& call : calls) call.join();
  for (const auto& each : got) EXPECT_EQ(each, alone);
}

// The metadata alone: without print rows the demos, levels, scores and
// players are those of a whole read, with no print or death row; without
// digests every row is the same but the demos' empty `sha256`.
TEST(LibraryTables, WithoutPrintRowsOrDigests) {
  std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus (SCRIVEL_CORPUS names it)";
  std::vector<std::string> paths = {Sample(), corpus + "/qwd"};
  DemoTables whole = Read(paths, 2);
  ASSERT_FALSE(whole.frags.empty());
  for (bool printRows : {false, true}) {
    SCOPED_TRACE(printRows);
    LibrarySettings settings;
    settings.jobs = 2;
    settings.printRows = printRows;
    settings.digests = printRows;
    DemoTables tables;
    std::string error;
    ASSERT_TRUE(ReadTables(paths, settings, tables, error)) << error;
    EXPECT_EQ(tables.prints.size(), printRows ? whole.prints.size() : 0u);
    EXPECT_EQ(tables.frags.size(), printRows ? whole.frags.size() : 0u);
    EXPECT_EQ(tables.levels.size(), whole.levels.size());
    EXPECT_EQ(tables.scores.size(), whole.scores.size());
    ASSERT_EQ(tables.players.size(), whole.players.size());
    for (std::size_t i = 0; i < whole.players.size(); ++i)
      EXPECT_EQ(tables.players[i].kills, whole.players[i].kills);
    ASSERT_EQ(tables.demos.size(), whole.demos.size());
    for (std::size_t i = 0; i < whole.demos.size(); ++i) {
      EXPECT_EQ(tables.demos[i].reason, whole.demos[i].reason);
      EXPECT_EQ(tables.demos[i].sha256, printRows ? whole.demos[i].sha256 : "");
    }
  }
}

// A library leaves the process's signals alone: a large demo (which the
// command line maps, under a bus-error handler) and archives are read
// without a handler being installed.
TEST(LibraryTables, NoSignalHandlerIsInstalled) {
  std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus (SCRIVEL_CORPUS names it)";
  struct sigaction before = {};
  struct sigaction after = {};
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
  DemoTables tables =
      Read({corpus + "/dem/3wctf_ctfdemo1.dem", corpus + "/dz"}, 2);
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_GT(tables.demos.size(), 1u);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
}

// The events' order, as names.
struct EventNames final : DemoEvents, AnalysisEvents {
  void beginDemo(std::string_view, const DemoKind&) override {
    names.push_back("begin");
  }
  void level(const LevelStart&) override { names.push_back("level"); }
  void prints(const BlockPrints&) override {
    if (names.back() != "prints") names.push_back("prints");
  }
  void error(std::string_view, std::string_view reason) override {
    names.push_back("error " + std::string(reason));
  }
  void summary(const DemoSummary&) override { names.push_back("summary"); }
  void endDemo() override { names.push_back("end"); }
  std::vector<std::string> names;
};

TEST(LibraryEvents, OneDemoInOrderAndAnUnreadableOneAsAnError) {
  ScratchDir scratch;
  WriteFileBytes(scratch.Path("empty.dem"), std::string());
  struct Case {
    std::string path;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {Sample(), {"begin", "prints", "level", "prints", "summary", "end"}},
      {scratch.Path("empty.dem"),
       {"begin", "summary", "end", "error empty file", "end"}},
  };
  for (const Case& c : cases) {
    EventNames events;
    std::string error;
    ASSERT_TRUE(ReadEvents(c.path, {}, events, events, error)) << error;
    EXPECT_EQ(events.names, c.names) << c.path;
  }
}

}  // namespace
}  // namespace scrivel
