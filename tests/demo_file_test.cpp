// One demo file read in process through its room, as the command line and
// a library read one: each file's console, standard error and log are the
// program's for that file alone, and any number of threads may read
// through one room at once.
#include "demo_file.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "demo_builder.h"
#include "demo_inputs.h"
#include "demo_log.h"
#include "log_stream.h"
#include "scrivel_run.h"
#include "string_stream.h"
#include "test_archives.h"
#include "worker_thread.h"

namespace scrivel::test {
namespace {

Bytes PrintBlock(const char* text) { return QuakeBlock(Msg().U8(8).Str(text)); }

// What one file's read gave.
struct FileOutput {
  std::string console;
  std::string errors;
  std::string log;
  FileRead read;
  bool operator==(const FileOutput& other) const {
    return console == other.console && errors == other.errors &&
           log == other.log && read.outcome == other.read.outcome &&
           read.changed == other.read.changed;
  }
};

// Reads `name` through `room`: with the checks in the JSON Lines format,
// where a demo not read whole has an error event in the log, as the
// program's `-f jsonl` does; without them as the program without options.
FileOutput ReadThroughRoom(const char* name, DemoFileRoom& room,
                           const WalkSettings& walk = {}) {
  FileOutput output;
  LogStream log;
  AttachMemoryLog(log, &output.log);
  OutputSettings settings;
  if (room.checks) settings.format = MakeJsonlFormat;
  settings.warnings = room.checks;
  {
    DemoLog demo(log, settings, &output.console);
    demo.destination.errors = &output.errors;
    output.read = ReadDemoFile(name, demo.out, room, walk);
    EndDemo(demo.out);
  }
  CloseLog(log);
  return output;
}

// A demo whole, one whose walk stops, an empty one, one that is not there,
// a name of no demo kind, a gzip'd demo and a damaged one, checked as the
// command line checks its names: the reason of each name found
// unreadable, which the room reports by the name's pointer.
struct Files {
  DemoInputs names;
  int notRead = 0;  // of them, with the checks
};

void CheckNamesInto(const Files& files, DemoFileRoom& room) {
  room.checks = true;
  for (const DemoName& input : files.names) {
    if (!input.reason.empty())
      room.reasons.emplace(input.name.c_str(), &input.reason);
  }
}

Files MakeFiles(const ScratchDir& dir) {
  Bytes whole = QuakeDemo({PrintBlock("first\n"), PrintBlock("second\n")});
  WriteFileBytes(dir.Path("whole.dem"), whole);
  WriteFileBytes(dir.Path("stops.dem"),
                 QuakeDemo({PrintBlock("kept\n"), QuakeBlock(Msg().U8(35))}));
  WriteFileBytes(dir.Path("empty.dem"), Bytes{});
  WriteFileBytes(dir.Path("notes.txt"), std::string("not a demo\n"));
  WriteGzip(dir.Path("packed.dem.gz"), whole);
  std::string damaged = ReadFileBytes(dir.Path("packed.dem.gz"));
  damaged.resize(damaged.size() - 6);
  WriteFileBytes(dir.Path("cut.dem.gz"), damaged);
  Files files;
  for (const char* name : {"whole.dem", "stops.dem", "empty.dem", "gone.dem",
                           "notes.txt", "packed.dem.gz", "cut.dem.gz"}) {
    AddDemoName(dir.Path(name), true, files.names);
  }
  files.notRead = 4;  // stops, empty, gone, cut
  return files;
}

// A run's log without its last event, the run's summary, which is the
// run's, not the file's.
std::string WithoutRunSummary(std::string log) {
  constexpr std::string_view kRunSummary = "{\"event\":\"run_summary\"";
  std::size_t last = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
  std::size_t begin = last == std::string::npos ? 0 : last + 1;
  if (log.compare(begin, kRunSummary.size(), kRunSummary) == 0)
    log.resize(begin);
  return log;
}

// Each file read in process, with the checks as any option gives them,
// says what the program says of it when it is the run's one name: its
// console, its lines on standard error, its log; the room counts the
// demos not read as the exit status does.
TEST(DemoFile, EachFileReadsAsTheProgramReadsIt) {
  ScratchDir dir;
  Files files = MakeFiles(dir);
  ASSERT_EQ(files.names.size(), 7u);
  for (bool checks : {false, true}) {
    for (const DemoName& input : files.names) {
      const std::string& name = input.name;
      SCOPED_TRACE(name + (checks ? ", checked" : ""));
      DemoFileRoom room;
      if (checks) CheckNamesInto(files, room);
      FileOutput read = ReadThroughRoom(name.c_str(), room);
      std::vector<std::string> args = {name, "out.log"};
      if (checks) args = {"-f", "jsonl", "-o", "out.log", name};
      RunResult run = RunScrivel(args, dir.path);
      EXPECT_EQ(read.console, run.out);
      EXPECT_EQ(read.errors, run.err);
      EXPECT_EQ(read.log,
                WithoutRunSummary(ReadFileBytes(dir.Path("out.log"))));
      EXPECT_EQ(room.notRead.load() != 0, run.status == 1);
    }
  }
}

// Many threads through one room, as the batch and a library read: every
// file's output is that of a read alone, and the room counts every demo
// not read, by every thread.
TEST(DemoFile, ThreadsShareOneRoom) {
  ScratchDir dir;
  Files files = MakeFiles(dir);
  DemoFileRoom alone;
  CheckNamesInto(files, alone);
  std::vector<FileOutput> expected;
  for (const DemoName& input : files.names)
    expected.push_back(ReadThroughRoom(input.name.c_str(), alone));
  ASSERT_EQ(alone.notRead.load(), files.notRead);
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  DemoFileRoom shared;
  CheckNamesInto(files, shared);
  std::vector<int> differ(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < files.names.size(); ++i) {
          // Every other read walked in chunks on two cores.
          WalkSettings walk;
          if ((round + t) % 2 != 0) walk = WalkSettings{2, 1, nullptr};
          const char* name = files.names[i].name.c_str();
          if (!(ReadThroughRoom(name, shared, walk) == expected[i]))
            ++differ[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(differ[static_cast<std::size_t>(t)], 0) << "thread " << t;
  EXPECT_EQ(shared.notRead.load(), kThreads * kRounds * files.notRead);
  EXPECT_EQ(shared.held, 0);
  EXPECT_EQ(shared.imagesHeld.load(), 0);
}

// The batch through a room, its walk settings and thread limit given as
// parameters: however few threads may be had, and whatever the chunks,
// the console and the log are those of one file after another, and every
// thread started is counted out again.
TEST(DemoFile, TheBatchReadsThroughTheRoomWithinAThreadLimit) {
  ScratchDir dir;
  Files files = MakeFiles(dir);
  std::vector<const char*> names;
  for (const DemoName& input : files.names) names.push_back(input.name.c_str());
  auto Read = [&](int jobs, std::uint64_t chunkBytes, ThreadLimit* threads) {
    std::pair<std::string, std::string> output;
    LogStream log;
    AttachMemoryLog(log, &output.second);
    FileHandle console = StringStream(output.first);
    OutputSettings settings;
    settings.consoleStream = console.get();
    BatchOptions options;
    options.jobs = jobs;
    options.chunkBytes = chunkBytes;
    options.threads = threads;
    DemoFileRoom room;
    ReadBatch(names.data(), static_cast<int>(names.size()), log, settings,
              options, ReaderInRoom(room));
    CloseLog(log);
    std::fflush(console.get());
    return output;
  };
  const auto alone = Read(1, 0, nullptr);
  EXPECT_NE(alone.second.find("second"), std::string::npos);
  for (int most : {0, 1, 3, -1}) {
    SCOPED_TRACE(most);
    ThreadLimit threads;
    threads.most = most;
    EXPECT_EQ(Read(6, 1, &threads), alone);
    EXPECT_EQ(Read(6, 0, &threads), alone);
    EXPECT_EQ(threads.running.load(), 0);
  }
}

// A demo in memory reads as the same demo in a file once its name is on
// the console, walked whole or in chunks of any size.
TEST(DemoFile, BytesInMemoryReadAsTheFile) {
  ScratchDir dir;
  Bytes demo = QuakeDemo({PrintBlock("first\n")});
  for (int i = 0; i < 12; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    demo = Concat({demo, PrintBlock(line.c_str())});
  }
  WriteFileBytes(dir.Path("a.dem"), demo);
  DemoFileRoom room;
  room.checks = true;
  std::string name = dir.Path("a.dem");
  FileOutput file = ReadThroughRoom(name.c_str(), room);
  for (const WalkSettings& walk : {WalkSettings{}, WalkSettings{3, 1, nullptr},
                                   WalkSettings{4, 40, nullptr}}) {
    SCOPED_TRACE(walk.chunkBytes);
    OutputSettings settings;
    settings.format = MakeJsonlFormat;
    settings.warnings = true;
    ReadResult bytes =
        ReadBytes(demo, settings, dir.Path("a.dem").c_str(), walk, true);
    EXPECT_EQ(dir.Path("a.dem") + ": " + bytes.console, file.console);
    EXPECT_EQ(bytes.errors, file.errors);
    EXPECT_EQ(bytes.log, file.log);
  }
  EXPECT_EQ(room.notRead.load(), 0);
}

// A library's room: demos of the kinds it reads, named or inside an
// archive, and Quake II's message 19 ends its demo alone (a demo not read
// whole, with the stop's words) where the command line's run ends there.
TEST(DemoFile, ALibrarysRoomReadsItsKindsAndEndsADemoAtAnAssertion) {
  ScratchDir dir;
  Bytes quake = QuakeDemo({PrintBlock("quake said\n")});
  Bytes asserts = Q2Demo(
      {Q2Block(Msg().U8(10).U8(2).Str("before\n")), Q2Block(Msg().U8(19))});
  Bytes after = Q2Demo({Q2Block(Msg().U8(10).U8(2).Str("after\n"))});
  WriteZip(dir.Path("mixed.zip"),
           {{"a.dem", quake}, {"b.dm2", asserts}, {"c.dm2", after}});
  WriteFileBytes(dir.Path("alone.dem"), quake);
  const std::string zip = dir.Path("mixed.zip");
  const std::string alone = dir.Path("alone.dem");
  struct Case {
    const char* what;
    bool library;
    const char* name;
    std::vector<std::string> found;
    std::vector<std::string> absent;
    ReadOutcome outcome;
    int notRead;
  };
  const std::vector<Case> cases = {
      {"the command line's run ends at message 19",
       false,
       zip.c_str(),
       {"quake said", "before", "ASSERT at scrivel:1286"},
       {"after"},
       ReadOutcome::AssertionFailed,
       0},
      {"a library's demo ends there",
       true,
       zip.c_str(),
       {"before", "\"error\"", "ASSERT at scrivel:1286", "after"},
       {"quake said"},
       ReadOutcome::Finished,
       1},
      {"a named demo of another kind",
       true,
       alone.c_str(),
       {},
       {"quake said"},
       ReadOutcome::Finished,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DemoFileRoom room;
    room.checks = true;
    if (c.library) {
      room.mapsFiles = false;
      room.assertionEndsRun = false;
      room.kinds.reset();
      room.kinds.set(IndexOf(*DemoKindOf(".dm2")));
    }
    FileOutput read = ReadThroughRoom(c.name, room);
    for (const std::string& text : c.found)
      EXPECT_NE(read.log.find(text), std::string::npos) << text;
    for (const std::string& text : c.absent)
      EXPECT_EQ(read.log.find(text), std::string::npos) << text;
    EXPECT_EQ(read.read.outcome, c.outcome);
    EXPECT_EQ(room.notRead.load(), c.notRead);
    if (c.name == alone) {
      EXPECT_EQ(read.console + read.errors + read.log, "");
    }
  }
}

// The batch that writes no stream: the console text and the lines for
// standard error are those the streams get, in the strings given.
TEST(DemoFile, TheBatchKeepsItsTextWhereNoStreamTakesIt) {
  ScratchDir dir;
  Files files = MakeFiles(dir);
  std::vector<const char*> names;
  for (const DemoName& input : files.names) names.push_back(input.name.c_str());
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    std::string streamConsole;
    std::string streamLog;
    {
      LogStream log;
      AttachMemoryLog(log, &streamLog);
      FileHandle console = StringStream(streamConsole);
      OutputSettings settings;
      settings.consoleStream = console.get();
      BatchOptions options;
      options.jobs = jobs;
      DemoFileRoom room;
      ReadBatch(names.data(), static_cast<int>(names.size()), log, settings,
                options, ReaderInRoom(room));
      CloseLog(log);
      std::fflush(console.get());
    }
    std::string kept;
    std::string errors;
    std::string log;
    LogStream memory;
    AttachMemoryLog(memory, &log);
    OutputSettings settings;
    settings.consoleStream = nullptr;
    BatchOptions options;
    options.jobs = jobs;
    options.toStreams = false;
    options.consoleText = &kept;
    options.errorText = &errors;
    DemoFileRoom room;
    CheckNamesInto(files, room);
    ReadBatch(names.data(), static_cast<int>(names.size()), memory, settings,
              options, ReaderInRoom(room));
    CloseLog(memory);
    EXPECT_EQ(log, streamLog);
    EXPECT_NE(kept.find("whole.dem: "), std::string::npos);
    EXPECT_NE(errors.find("scrivel: " + dir.Path("gone.dem") + ": "),
              std::string::npos);
    EXPECT_EQ(room.notRead.load(), files.notRead);
  }
}

}  // namespace
}  // namespace scrivel::test
