// One file walked in chunks on several cores gives byte for byte what one
// forward walk gives (console, standard error, status and log), in every log
// format, with and without keep-going: on builder-made files that carry
// state across blocks (a level start that changes the version and so the
// layouts, the version line shown once), that stop, end at message 19, read
// past a block or are cut off, and on every real recording. The test hook
// forces chunks of a few bytes, so every level start (behind the first) is
// a chunk boundary.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "demo_builder.h"
#include "scrivel_run.h"

namespace scrivel::test {
namespace {

constexpr int kBoundSeconds = 300;

struct Captured {
  RunResult run;
  std::string log;
};

Captured Run(const std::string& dir, const std::vector<std::string>& files,
             const char* format, bool keepGoing, const char* jobs) {
  std::vector<std::string> args{"--format", format, "-j", jobs};
  if (keepGoing) args.push_back("-k");
  args.push_back("-o");
  args.push_back("out.log");
  args.insert(args.end(), files.begin(), files.end());
  Captured result;
  result.run = RunScrivel(args, dir, kBoundSeconds);
  result.log = ReadFileBytes(dir + "/out.log");
  return result;
}

// Chunk sizes of the hook and the jobs that walk them: for the builder's
// files one block per chunk, and chunks of a few blocks; for the real
// recordings, of some hundred blocks, or a few.
struct ChunkSetting {
  const char* bytes;
  const char* jobs;
};
constexpr ChunkSetting kSmallChunks[] = {{"1", "2"}, {"61", "3"}, {"61", "4"}};
constexpr ChunkSetting kRecordingChunks[] = {{"4093", "3"}, {"65536", "8"}};

void ExpectChunkedAsOneWalk(
    const std::string& dir, const std::vector<std::string>& files,
    std::span<const ChunkSetting> settings = kSmallChunks) {
  for (const char* format : {"raw", "text", "jsonl", "summary"}) {
    for (bool keepGoing : {false, true}) {
      SCOPED_TRACE(std::string(format) + (keepGoing ? " -k" : ""));
      Captured serial = Run(dir, files, format, keepGoing, "1");
      EXPECT_FALSE(serial.run.timedOut);
      for (const ChunkSetting& setting : settings) {
        SCOPED_TRACE(std::string("chunks of ") + setting.bytes + ", -j " +
                     setting.jobs);
        ScopedEnv hook(kChunkBytesHook, setting.bytes);
        Captured chunked = Run(dir, files, format, keepGoing, setting.jobs);
        EXPECT_EQ(chunked.run.out, serial.run.out);
        EXPECT_EQ(chunked.run.err, serial.run.err);
        EXPECT_EQ(chunked.run.status, serial.run.status);
        EXPECT_TRUE(chunked.log == serial.log) << "logs differ";
      }
    }
  }
}

// --- Builders -----------------------------------------------------------

Bytes QuakeLevel(std::int32_t version, const char* title) {
  return Msg().U8(11).I32(version).U8(8).U8(1).Str(title).Str("").Str("");
}
Bytes QuakePrint(const char* text) { return Msg().U8(8).Str(text); }
Bytes QuakeTime(float seconds) {
  return Msg().U8(7).U32(std::bit_cast<std::uint32_t>(seconds));
}

Bytes Q2Level(std::int32_t version, const char* title) {
  return Msg().U8(12).I32(version).U32(7).U8(0).Str("baseq2").U16(1).Str(title);
}
Bytes Q2Print(const char* text) { return Msg().U8(10).U8(2).Str(text); }
// A frame carries a suppress count except in version 26: read with the
// wrong version, the print behind it is misread.
Bytes Q2Frame(std::int32_t frame, bool suppressCount) {
  ByteWriter message;
  message.U8(20).I32(frame).I32(frame - 1);
  if (suppressCount) message.U8(0);
  message.U8(0);  // no area bits
  return message;
}

// Version, server count, game directory, player slot, title, and the tail
// of version 25 on.
Bytes QwLevel(std::int32_t version, const char* title) {
  ByteWriter message;
  message.U8(11).I32(version).U32(7).Str("qw").U8(0).Str(title);
  if (version >= 25) message.Fill(40);
  return message;
}
Bytes MvdLevel(std::int32_t version, const char* title) {
  ByteWriter message;
  message.U8(11).I32(version).U32(7).Str("qw").U32(0).Str(title);
  if (version >= 25) message.Fill(40);
  return message;
}
Bytes QwPrint(const char* text) { return Msg().U8(8).U8(2).Str(text); }
// From version 26 on a name list has an index ahead of the names and one
// behind them: read with a version before it, the list ends at once and
// its names are read as messages.
Bytes QwSoundList() { return Msg().U8(46).U8(0).Str("s").Str("").U8(0); }

struct NamedDemo {
  const char* name;
  Bytes bytes;
};

std::vector<Bytes> Repeated(int count, const Bytes& block) {
  return std::vector<Bytes>(static_cast<std::size_t>(count), block);
}
Bytes Joined(const std::vector<std::vector<Bytes>>& runs) {
  ByteWriter out;
  for (const auto& run : runs)
    for (const Bytes& block : run) out.Append(block);
  return out;
}

std::vector<NamedDemo> Cases() {
  const Bytes quakePrints = QuakeBlock(
      Concat({QuakeTime(1.5f), QuakePrint("in level\n"), QuakePrint("more")}));
  const Bytes quakeUntimed = QuakeBlock(QuakePrint("no time of its own\n"));
  std::vector<NamedDemo> cases;
  cases.push_back(
      {"levels.dem",
       Concat({Msg().Raw("-1\n"),
               Joined({{QuakeBlock(QuakeLevel(0, "zero"))},
                       Repeated(3, quakeUntimed),
                       {QuakeBlock(Concat({QuakePrint("before "),
                                           QuakeLevel(15, "fifteen")}))},
                       Repeated(4, quakePrints),
                       Repeated(3, quakeUntimed),
                       {QuakeBlock(QuakeLevel(15, "again"))},
                       Repeated(2, quakeUntimed)})})});
  // A version message of 0 between two levels: the next level's console
  // line names the protocol again, also where a chunk begins at that level;
  // banner prints stand ahead of one level start.
  cases.push_back(
      {"version0.dem",
       Concat({Msg().Raw("-1\n"),
               Joined({{QuakeBlock(QuakeLevel(15, "one"))},
                       Repeated(2, quakePrints),
                       {QuakeBlock(Msg().U8(4).I32(0))},
                       Repeated(2, quakeUntimed),
                       {QuakeBlock(QuakeLevel(666, "two"))},
                       Repeated(2, quakePrints),
                       {QuakeBlock(Concat({QuakePrint("banner\n"),
                                           QuakePrint("more banner\n"),
                                           QuakeLevel(15, "three")}))},
                       Repeated(2, quakeUntimed)})})});
  cases.push_back(
      {"stop.dem",
       Concat({Msg().Raw("-1\n"),
               Joined({{QuakeBlock(QuakeLevel(15, "level"))},
                       Repeated(3, quakePrints),
                       {QuakeBlock(Concat(
                           {QuakePrint("kept with -k"), Msg().U8(0x7F)}))},
                       Repeated(3, quakePrints)})})});
  cases.push_back(
      {"cut.dem",
       Concat({Msg().Raw("-1\n"),
               Joined({{QuakeBlock(QuakeLevel(15, "level"))},
                       Repeated(3, quakePrints),
                       {QuakeBlockWithLength(90, QuakePrint("cut off"))}})})});
  // A block whose last print ends in the next block's bytes.
  cases.push_back(
      {"past.dem",
       Concat({Msg().Raw("-1\n"),
               Joined({{QuakeBlock(QuakeLevel(15, "level"))},
                       Repeated(2, quakePrints),
                       {QuakeBlockWithLength(3, QuakePrint("runs on\n"))},
                       Repeated(3, quakePrints)})})});

  const Bytes q2Old = Q2Block(Concat({Q2Frame(5, false), Q2Print("old\n")}));
  const Bytes q2New = Q2Block(Concat({Q2Frame(6, true), Q2Print("new\n")}));
  cases.push_back(
      {"levels.dm2", Joined({{Q2Block(Q2Level(0, "zero"))},
                             Repeated(2, Q2Block(Q2Print("untimed\n"))),
                             {Q2Block(Q2Level(26, "twenty-six"))},
                             Repeated(4, q2Old),
                             {Q2Block(Q2Level(34, "later"))},
                             Repeated(3, q2Old),
                             {Q2EndMarker(), Q2Block(Q2Print("behind\n"))}})});
  cases.push_back({"levels34.dm2", Joined({{Q2Block(Q2Level(34, "one"))},
                                           Repeated(3, q2New),
                                           {Q2Block(Q2Level(34, "two"))},
                                           Repeated(3, q2New)})});
  cases.push_back(
      {"assert.dm2",
       Joined({{Q2Block(Q2Level(34, "level"))},
               Repeated(3, q2New),
               {Q2Block(Concat({Q2Print("dropped"), Msg().U8(19)}))},
               Repeated(3, q2New)})});
  cases.push_back(
      {"stop.dm2",
       Joined({{Q2Block(Q2Level(34, "level"))},
               Repeated(3, q2New),
               {Q2Block(Concat({Q2Print("kept with -k"), Msg().U8(0xEE)}))},
               Repeated(3, q2New)})});
  cases.push_back(
      {"cut.dm2", Joined({{Q2Block(Q2Level(34, "level"))},
                          Repeated(3, q2New),
                          {Q2BlockWithLength(50, Q2Print("cu"))}})});
  cases.push_back(
      {"past.dm2",
       Joined({{Q2Block(Q2Level(34, "level"))},
               Repeated(2, q2New),
               {Q2BlockWithLength(2, Q2Print("runs on into the next\n"))},
               Repeated(3, q2New)})});

  // An inventory is 512 bytes of anything; here it looks like blocks in a
  // row, so the framing of a region that begins inside it may take a block
  // start there, which the chain from the file's start never meets.
  ByteWriter fakeChain;
  fakeChain.Fill(8, 0xFF);
  for (int i = 0; i < 36; ++i) fakeChain.U32(10).Fill(10, 0x01);
  const Bytes q2Inventory = Q2Block(Concat(
      {Msg().U8(5).Append(fakeChain), Q2Print("after the inventory\n")}));
  cases.push_back({"fake.dm2", Joined({{Q2Block(Q2Level(34, "level"))},
                                       Repeated(40, q2Inventory)})});

  const Bytes qwLists = QwReadBlock(Concat({QwSoundList(), QwPrint("list\n")}));
  cases.push_back(
      {"levels.qwd", Joined({{QwReadBlock(QwLevel(0, "zero"))},
                             {QwCmdBlock(), QwSetBlock()},
                             Repeated(2, QwReadBlock(QwPrint("plain\n"))),
                             {QwReadBlock(QwLevel(28, "twenty-eight"))},
                             Repeated(4, qwLists),
                             {QwCmdBlock()},
                             {QwReadBlock(QwLevel(24, "still 28"))},
                             Repeated(3, qwLists)})});
  cases.push_back({"stop.qwd", Joined({{QwReadBlock(QwLevel(28, "level"))},
                                       Repeated(3, qwLists),
                                       {Msg().U32(0).U8(9)},
                                       Repeated(3, qwLists)})});
  cases.push_back(
      {"cut.qwd", Joined({{QwReadBlock(QwLevel(28, "level"))},
                          Repeated(3, qwLists),
                          {QwReadBlockWithLength(80, QwPrint("cut"))}})});

  // FTE's game-code messages under CSQC: the unsized one ends its block,
  // the sized one is stepped over; the level behind negotiates nothing, so
  // there the unsized one stops the file.
  const Bytes csqcLevel = Msg()
                              .U8(11)
                              .Raw("FTEX")
                              .U32(0x40000000)
                              .I32(28)
                              .U32(7)
                              .Str("qw")
                              .U8(0)
                              .Str("csqc")
                              .Fill(40);
  const Bytes gameCode = QwReadBlock(
      Concat({QwPrint("kept "), Msg().U8(83).Fill(5, 8), QwPrint("lost\n")}));
  const Bytes sized =
      QwReadBlock(Concat({Msg().U8(90).U16(3).Fill(3, 8), QwPrint("sized\n")}));
  cases.push_back({"gamecode.qwd", Joined({{QwReadBlock(csqcLevel)},
                                           Repeated(2, gameCode),
                                           Repeated(2, sized),
                                           {QwReadBlock(QwLevel(28, "plain"))},
                                           Repeated(2, qwLists),
                                           {gameCode},
                                           Repeated(2, qwLists)})});
  // Times that go back at a level start, each behind a block that set a
  // time and sent no event: the time the chunk before left pending is
  // replaced by the level's own, never sent (jsonl's `elapsed`, the
  // summary's spans).
  const Bytes qwNop = Msg().U8(1);
  cases.push_back(
      {"timesback.qwd", Joined({{QwTimedBlock(100, QwLevel(28, "one"))},
                                {QwTimedBlock(110, QwPrint("at 110\n"))},
                                {QwTimedBlock(120, qwNop)},
                                {QwTimedBlock(5, QwLevel(28, "two"))},
                                {QwTimedBlock(6, QwPrint("at 6\n"))},
                                {QwTimedBlock(250, qwNop)},
                                {QwTimedBlock(1, QwLevel(28, "three"))},
                                {QwTimedBlock(2, QwPrint("at 2\n"))},
                                {QwTimedBlock(40, qwNop)}})});
  cases.push_back(
      {"timesback.dem",
       Concat(
           {Msg().Raw("-1\n"),
            Joined(
                {{QuakeBlock(Concat({QuakeLevel(15, "one"), QuakeTime(10)}))},
                 {QuakeBlock(Concat({QuakeTime(20), QuakePrint("p\n")}))},
                 {QuakeBlock(QuakeTime(30))},
                 {QuakeBlock(Concat({QuakeLevel(15, "two"), QuakeTime(1),
                                     QuakePrint("q\n")}))},
                 {QuakeBlock(QuakeTime(90))},
                 {QuakeBlock(Concat({QuakeLevel(15, "three"), QuakeTime(2)}))},
                 {QuakeBlock(QuakeTime(3))}})})});

  const Bytes mvdLists = MvdAll(Concat({QwSoundList(), QwPrint("list\n")}), 7);
  const Bytes teamSay = QwPrint("(team) say\n");
  cases.push_back(
      {"levels.mvd",
       Joined({{MvdAll(MvdLevel(0, "zero"), 3)},
               Repeated(2, MvdAll(QwPrint("plain\n"), 5)),
               {MvdAll(MvdLevel(28, "twenty-eight"))},
               Repeated(3, mvdLists),
               // A message to three players, and the same to one again.
               {MvdSingle(1, teamSay, 4), MvdSingle(2, teamSay),
                MvdSingle(3, teamSay), MvdSingle(1, teamSay)},
               Repeated(2, mvdLists),
               {MvdMultiple(0, Msg().U32(0).U16(0), 9)},
               Repeated(2, mvdLists)})});
  cases.push_back({"stop.mvd", Joined({{MvdAll(MvdLevel(28, "level"))},
                                       Repeated(3, mvdLists),
                                       {Msg().U8(0).U8(7)},
                                       Repeated(3, mvdLists)})});
  cases.push_back(
      {"cut.mvd",
       Joined({{MvdAll(MvdLevel(28, "level"))},
               Repeated(3, mvdLists),
               {Msg().U8(0).U8(kMvdAll).U32(90).Append(QwPrint("cut"))}})});
  return cases;
}

TEST(ChunkedWalk, BuilderMadeCasesGiveTheOutputOfOneWalk) {
  ScratchDir dir;
  for (const NamedDemo& demo : Cases()) {
    SCOPED_TRACE(demo.name);
    WriteFileBytes(dir.Path(demo.name), demo.bytes);
    ExpectChunkedAsOneWalk(dir.path, {demo.name});
  }
}

// Message 19 ends the run in the middle of a batch whose files are all
// walked in chunks: nothing of a later file is written.
TEST(ChunkedWalk, MessageNineteenEndsABatchOfChunkedFiles) {
  ScratchDir dir;
  std::vector<std::string> files;
  for (const NamedDemo& demo : Cases()) {
    WriteFileBytes(dir.Path(demo.name), demo.bytes);
    files.push_back(demo.name);
  }
  ExpectChunkedAsOneWalk(dir.path, files);
}

TEST(ChunkedWalk, EveryRealRecordingGivesTheOutputOfOneWalk) {
  std::vector<std::string> files;
  const std::pair<const char*, const char*> folders[] = {
      {"dem", "dem"},    {"dem-modern", "dem"}, {"dem-fte", "dem"},
      {"dem-rr", "dem"}, {"qwd", "qwd"},        {"dm2", "dm2"},
      {"mvd", "mvd"}};
  for (const auto& [folder, kind] : folders) {
    for (const std::string& path : CorpusFiles(folder, kind))
      files.push_back(path);
  }
  if (files.empty()) {
    GTEST_SKIP() << "no corpus of real recordings (SCRIVEL_CORPUS or "
                    "../shared/corpus)";
  }
  ScratchDir dir;
  // Each file alone, so that no message 19 hides the files behind it.
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ExpectChunkedAsOneWalk(dir.path, {file}, kRecordingChunks);
  }
}

}  // namespace
}  // namespace scrivel::test
