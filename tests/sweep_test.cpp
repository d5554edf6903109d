// Cuts every real recording at block boundaries and inside blocks, and flips
// single bytes in it, and runs the sanitizer-built scrivel on each result.
//
// What each run must show:
// - it ends within the time bound, with no sanitizer report: exit status 0
//   and nothing on standard error, or, in a Quake II file, status 1 with the
//   assertion line alone (a damaged byte can make a message 19);
// - cut at a block boundary p, the log is the full file's log of the blocks
//   before p: it is a prefix of the full log, and the log of the blocks from
//   p on (run behind the blocks that set the protocol version) makes up the
//   rest of the full log exactly;
// - a cut file's console, behind its name, is a prefix of the full file's
//   console (the end of the data is no news);
// - cut inside the header of the block at p, the log equals the log of the
//   cut at p; cut anywhere in that block's messages, or with a byte of that
//   block flipped, the log begins with the log of the cut at p;
// - in a Quake file, which writes nothing straight to the log ahead of a
//   block's print text, the log of a cut inside a block is also a prefix of
//   the full log, less the one line end that the cut block's flush may add.
//
// - the first cut and flipped files, run together with -j 1, with -j 4, and
//   with -j 4 walking each file in chunks of a few blocks, give
//   the same console, standard error, status and log.
//
// The number of points per file is bounded (SCRIVEL_SWEEP_POINTS, default
// 12); each point costs six runs at most.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo_framing.h"
#include "quakeworld_protocol.h"
#include "scrivel_run.h"

#if defined(__SANITIZE_ADDRESS__)
#define SCRIVEL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIVEL_SANITIZED_BUILD 1
#endif
#endif

namespace scrivel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRunBoundSeconds = 60;
constexpr const char* kAssertionLine = "ASSERT at scrivel:1286\n";

std::size_t PointsPerFile() {
  const char* text = std::getenv("SCRIVEL_SWEEP_POINTS");
  long points = text && *text ? std::strtol(text, nullptr, 10) : 12;
  return points > 0 ? static_cast<std::size_t>(points) : 12;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The shown part of a log or a stream, for failure messages.
std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 400)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    }
  }
  if (text.size() > 400) shown += "...";
  return shown;
}

struct Outcome {
  RunResult run;
  std::string log;
};

// One corpus file under the sweep: its bytes and framing, the full run's
// outcome, and the counts.
struct FileSweep {
  FileSweep(const std::string& path, DemoKind kind)
      : path(path),
        name(fs::path(path).filename().string()),
        kind(kind),
        bytes(ReadFileBytes(path)),
        framing(FramingOf(kind, bytes)),
        extension(fs::path(path).extension().string()),
        cutName("cut" + extension) {}

  std::string path;
  std::string name;
  DemoKind kind;
  std::string bytes;
  Framing framing;
  // The file's own: a Quake III file's tells its protocol.
  std::string extension;
  std::string cutName;
  ScratchDir dir;
  Outcome full;
  bool fullStopped = false;
  // The first whole blocks that set the protocol version, and their log.
  std::uint64_t head = 0;
  bool haveHead = false;
  std::string headLog;
  std::uint64_t random = 0x9E3779B97F4A7C15ull;
  int failures = 0;
  int runs = 0;
  int boundaryCuts = 0;
  int innerCuts = 0;
  int flips = 0;
  int tails = 0;
  int assertions = 0;
  // Copies of the first cut and flipped files, run together at the end with
  // one job and with several.
  std::vector<std::string> variants;
};

constexpr std::size_t kVariantsPerFile = 24;

std::uint64_t Pick(FileSweep& sweep, std::uint64_t from, std::uint64_t to) {
  sweep.random = sweep.random * 6364136223846793005ull + 1442695040888963407ull;
  return from + (sweep.random >> 17) % (to - from);
}

// Most blocks log nothing, and a cut behind one proves little about lost
// text; so a cut point moves on (a little) to the end of a block that holds a
// line feed, which is most likely the end of a print text.
std::size_t NearbyBoundaryAfterText(const FileSweep& sweep, std::size_t index,
                                    std::size_t boundaries) {
  if (index == 0 || index + 1 >= boundaries) return index;
  for (std::size_t i = index; i < index + 64 && i + 1 < boundaries; ++i) {
    const Block& block = sweep.framing.blocks[i - 1];
    std::string_view messages(sweep.bytes.data() + block.messages,
                              block.end - block.messages);
    if (messages.find('\n') != std::string_view::npos) return i;
  }
  return index;
}

Outcome RunBytes(FileSweep& sweep, const std::string& bytes) {
  WriteFileBytes(sweep.dir.Path(sweep.cutName), bytes);
  if (sweep.variants.size() < kVariantsPerFile) {
    std::string name =
        "variant" + std::to_string(sweep.variants.size()) + sweep.extension;
    WriteFileBytes(sweep.dir.Path(name), bytes);
    sweep.variants.push_back(name);
  }
  Outcome outcome;
  outcome.run =
      RunScrivel({sweep.cutName, "out.log"}, sweep.dir.path, kRunBoundSeconds);
  outcome.log = ReadFileBytes(sweep.dir.Path("out.log"));
  ++sweep.runs;
  return outcome;
}

// Keeps the input that failed beside the test program and names it.
void Fail(FileSweep& sweep, const std::string& bytes, const std::string& what,
          const std::string& detail) {
  ++sweep.failures;
  fs::create_directories("sweep-failures");
  std::string saved = "sweep-failures/" + sweep.name + "-" +
                      std::to_string(sweep.failures) + sweep.extension;
  WriteFileBytes(saved, bytes);
  ADD_FAILURE() << sweep.name << ", " << what << ": " << detail
                << "\n  reproduce with: " << ScrivelBinary() << " "
                << fs::absolute(saved).string() << " out.log";
}

bool EndedCleanly(FileSweep& sweep, const Outcome& outcome,
                  const std::string& bytes, const std::string& what,
                  bool mayAssert) {
  const RunResult& run = outcome.run;
  std::string problem;
  if (run.timedOut) {
    problem = "did not end within " + std::to_string(kRunBoundSeconds) + " s";
  } else if (run.status == 0 && run.err.empty()) {
    return true;
  } else if (mayAssert && sweep.kind == DemoKind::Quake2 && run.status == 1 &&
             run.err == kAssertionLine) {
    ++sweep.assertions;
    return true;
  } else {
    problem = "exit status " + std::to_string(run.status) +
              ", standard error:\n" + run.err;
  }
  Fail(sweep, bytes, what, problem);
  return false;
}

// A cut file holds the same bytes as the full file up to the cut, and the
// end of the data is no news: its console, behind the file's name, is a
// prefix of the full file's console.
bool CutEndedQuietly(FileSweep& sweep, const Outcome& cut,
                     const std::string& bytes, const std::string& what) {
  if (!EndedCleanly(sweep, cut, bytes, what, false)) return false;
  std::string console = cut.run.out.substr(
      std::min(cut.run.out.size(), sweep.cutName.size() + 2));
  std::string fullConsole = sweep.full.run.out.substr(
      std::min(sweep.full.run.out.size(), sweep.path.size() + 2));
  if (StartsWith(fullConsole, console)) return true;
  Fail(sweep, bytes, what,
       "console is not a prefix of the full file's console:\n  " +
           Shown(console));
  return false;
}

// Layouts depend on the protocol version (Quake's too: 666 and 999 differ
// from 15), so a run of the blocks from some point on starts behind the
// first blocks that set it: the shortest run of whole blocks whose console
// shows the version line.
std::uint64_t FindHead(FileSweep& sweep) {
  const char* versionLine = sweep.kind == DemoKind::Quake        ? "DEM v"
                            : sweep.kind == DemoKind::QuakeWorld ? "QWD v"
                            : sweep.kind == DemoKind::Quake3     ? "Q3 v"
                                                                 : "DM2 v";
  std::size_t tries = std::min<std::size_t>(sweep.framing.blocks.size(), 16);
  for (std::size_t i = 0; i < tries; ++i) {
    std::uint64_t end = sweep.framing.blocks[i].end;
    std::string bytes = sweep.bytes.substr(0, end);
    Outcome outcome = RunBytes(sweep, bytes);
    if (!EndedCleanly(sweep, outcome, bytes, "cut at " + std::to_string(end),
                      false))
      return 0;
    if (outcome.run.out.find(versionLine) != std::string::npos) {
      sweep.haveHead = true;
      sweep.headLog = outcome.log;
      return end;
    }
  }
  return 0;
}

// A multi-view block to one player at time 0 may be a copy of the print of
// the block before it, which the full file does not log again: behind the
// head it follows another block and is logged, so the tail proves nothing.
bool MayBeAPrintCopy(const FileSweep& sweep, std::uint64_t at) {
  return sweep.kind == DemoKind::MultiView && at + 1 < sweep.bytes.size() &&
         sweep.bytes[at] == 0 &&
         (static_cast<std::uint8_t>(sweep.bytes[at + 1]) & 7) == qw::dem_single;
}

// A Quake III server sends each command again until the client acknowledges
// it, and the client runs only a command newer than the last it ran: behind
// the head, a block from the cut on would run again a command that a block
// before the cut ran, so the tail proves nothing.
bool SendsCommandsAgain(const FileSweep& sweep, std::uint64_t at) {
  return sweep.kind == DemoKind::Quake3 && at < sweep.bytes.size();
}

// The blocks from `at` on, run behind the head, must log exactly what the
// full log holds behind the cut's log.
void SweepBoundary(FileSweep& sweep, std::uint64_t at, const Outcome& cut) {
  if (MayBeAPrintCopy(sweep, at) || SendsCommandsAgain(sweep, at)) return;
  if (!sweep.haveHead || sweep.fullStopped || at < sweep.head ||
      at >= sweep.bytes.size()) {
    if (at >= sweep.bytes.size() && cut.log != sweep.full.log) {
      Fail(sweep, sweep.bytes, "cut at the end",
           "log differs from the full log");
    }
    return;
  }
  std::string bytes =
      sweep.bytes.substr(0, sweep.head) + sweep.bytes.substr(at);
  Outcome tail = RunBytes(sweep, bytes);
  ++sweep.tails;
  std::string what = "blocks from " + std::to_string(at) +
                     " behind the first " + std::to_string(sweep.head) +
                     " bytes";
  if (!EndedCleanly(sweep, tail, bytes, what, false)) return;
  if (!StartsWith(tail.log, sweep.headLog)) {
    Fail(sweep, bytes, what,
         "log does not begin with the log of the first blocks");
    return;
  }
  if (cut.log + tail.log.substr(sweep.headLog.size()) != sweep.full.log) {
    Fail(sweep, bytes, what,
         "the cut's log and this log do not make up the full log; the cut's "
         "log ends:\n  " +
             Shown(cut.log.substr(cut.log.size() > 200 ? cut.log.size() - 200
                                                       : 0)));
  }
}

void Flip(FileSweep& sweep, std::uint64_t at, std::uint8_t mask,
          const std::string& before, const char* where) {
  std::string bytes = sweep.bytes;
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  Outcome flipped = RunBytes(sweep, bytes);
  ++sweep.flips;
  char what[128];
  std::snprintf(what, sizeof what, "byte %llu (%s) flipped with 0x%02X",
                static_cast<unsigned long long>(at), where, mask);
  if (EndedCleanly(sweep, flipped, bytes, what, true) &&
      !StartsWith(flipped.log, before)) {
    Fail(sweep, bytes, what,
         "log lost the text of the blocks before the flipped byte");
  }
}

// Cuts and flips inside the block that starts where `cutLog` was cut.
void SweepBlock(FileSweep& sweep, std::size_t index, const Block& block,
                const std::string& cutLog) {
  // Anywhere up to the first message byte: no message of the block is read.
  std::uint64_t headerCut =
      block.start + 1 + index % (block.messages - block.start);
  if (headerCut < sweep.bytes.size()) {
    std::string bytes = sweep.bytes.substr(0, headerCut);
    Outcome cut = RunBytes(sweep, bytes);
    ++sweep.innerCuts;
    std::string what =
        "cut in the block header at " + std::to_string(headerCut);
    if (CutEndedQuietly(sweep, cut, bytes, what) && cut.log != cutLog) {
      Fail(sweep, bytes, what,
           "log differs from the log of the cut at the block's start:\n  " +
               Shown(cut.log.substr(cutLog.size())));
    }
  }
  if (block.end - block.messages >= 2) {
    std::uint64_t at = Pick(sweep, block.messages + 1, block.end);
    std::string bytes = sweep.bytes.substr(0, at);
    Outcome cut = RunBytes(sweep, bytes);
    ++sweep.innerCuts;
    std::string what = "cut in the block's messages at " + std::to_string(at);
    if (CutEndedQuietly(sweep, cut, bytes, what)) {
      if (!StartsWith(cut.log, cutLog)) {
        Fail(sweep, bytes, what,
             "log does not begin with the log of the blocks before the cut");
      } else if (sweep.kind == DemoKind::Quake) {
        std::string log = cut.log;
        bool prefix = StartsWith(sweep.full.log, log);
        if (!prefix && log.size() >= 2 &&
            log.compare(log.size() - 2, 2, "\r\n") == 0) {
          prefix = StartsWith(sweep.full.log, log.substr(0, log.size() - 2));
        }
        if (!prefix)
          Fail(sweep, bytes, what, "log is not a prefix of the full log");
      }
    }
  }
  static constexpr std::uint8_t kMasks[] = {0xFF, 0x80, 0x01, 0x10, 0x7F, 0x04};
  if (block.messages > block.start) {
    Flip(sweep, Pick(sweep, block.start, block.messages), kMasks[index % 6],
         cutLog, "block header");
  }
  if (block.end > block.messages) {
    Flip(sweep, Pick(sweep, block.messages, block.end), kMasks[(index + 3) % 6],
         cutLog, "block messages");
  }
}

// The cut and flipped files in one run: several jobs give exactly what one
// gives (console, standard error, status and log), a message 19 included;
// so do several jobs with every file walked in chunks of a few blocks.
void CompareJobs(FileSweep& sweep) {
  struct JobsSetting {
    const char* jobs;
    const char* chunkBytes;  // the hook's, or none
  };
  constexpr JobsSetting kSettings[] = {
      {"1", nullptr}, {"4", nullptr}, {"4", "211"}};
  Outcome runs[3];
  for (int i = 0; i < 3; ++i) {
    std::optional<ScopedEnv> hook;
    if (kSettings[i].chunkBytes != nullptr)
      hook.emplace(kChunkBytesHook, kSettings[i].chunkBytes);
    std::vector<std::string> args{"-j", kSettings[i].jobs};
    args.insert(args.end(), sweep.variants.begin(), sweep.variants.end());
    args.push_back("jobs.log");
    runs[i].run = RunScrivel(args, sweep.dir.path, kRunBoundSeconds);
    runs[i].log = ReadFileBytes(sweep.dir.Path("jobs.log"));
    sweep.runs += 1;
  }
  const RunResult& one = runs[0].run;
  for (int i = 1; i < 3; ++i) {
    const RunResult& more = runs[i].run;
    if (one.out != more.out || one.err != more.err ||
        one.status != more.status || runs[0].log != runs[i].log) {
      ++sweep.failures;
      ADD_FAILURE() << sweep.name << ": -j 4"
                    << (kSettings[i].chunkBytes ? " in chunks" : "")
                    << " differs from -j 1 over the cut and flipped files in "
                    << sweep.dir.path << "; console with one job:\n"
                    << Shown(one.out) << "\nwith four:\n"
                    << Shown(more.out);
    }
  }
}

void SweepFile(FileSweep& sweep) {
  sweep.full.run =
      RunScrivel({sweep.path, "out.log"}, sweep.dir.path, kRunBoundSeconds);
  sweep.full.log = ReadFileBytes(sweep.dir.Path("out.log"));
  ++sweep.runs;
  ASSERT_TRUE(
      EndedCleanly(sweep, sweep.full, sweep.bytes, "whole file", false));
  // A stop message ends the walk early; the blocks after it are never read,
  // so a run of those blocks alone proves nothing about the full log.
  const std::string& console = sweep.full.run.out;
  sweep.fullStopped = console.find("unknown") != std::string::npos ||
                      console.find("bad type") != std::string::npos;
  if (sweep.fullStopped)
    std::printf("note: %s stops early: %s", sweep.name.c_str(),
                console.c_str());

  sweep.head = FindHead(sweep);
  if (!sweep.haveHead) {
    std::printf(
        "note: %s shows no version line in its first blocks; no tail runs\n",
        sweep.name.c_str());
  }

  // Every place where a block starts, and the end of the last whole block.
  std::vector<std::uint64_t> boundaries{sweep.framing.firstBlock};
  for (const Block& block : sweep.framing.blocks)
    boundaries.push_back(block.end);

  std::string lastCutLog;
  for (std::size_t index : SpreadIndices(boundaries.size(), PointsPerFile())) {
    index = NearbyBoundaryAfterText(sweep, index, boundaries.size());
    if (sweep.failures >= 5) return;
    std::uint64_t at = boundaries[index];
    std::string bytes = sweep.bytes.substr(0, at);
    Outcome cut = RunBytes(sweep, bytes);
    ++sweep.boundaryCuts;
    std::string what = "cut at block boundary " + std::to_string(at);
    if (!CutEndedQuietly(sweep, cut, bytes, what)) continue;
    if (!StartsWith(sweep.full.log, cut.log)) {
      Fail(sweep, bytes, what,
           "log is not a prefix of the full log:\n  " + Shown(cut.log));
      continue;
    }
    SweepBoundary(sweep, at, cut);
    if (index < sweep.framing.blocks.size())
      SweepBlock(sweep, index, sweep.framing.blocks[index], cut.log);
    lastCutLog = cut.log;
  }

  // Bytes behind the last whole block: a block cut off by the end of the
  // file, or whatever follows a Quake II end marker.
  std::uint64_t covered = boundaries.back();
  if (covered + 1 < sweep.bytes.size()) {
    std::uint64_t at = Pick(sweep, covered + 1, sweep.bytes.size());
    std::string bytes = sweep.bytes.substr(0, at);
    Outcome cut = RunBytes(sweep, bytes);
    ++sweep.innerCuts;
    std::string what =
        "cut in the bytes behind the last whole block at " + std::to_string(at);
    if (CutEndedQuietly(sweep, cut, bytes, what) &&
        !StartsWith(cut.log, lastCutLog)) {
      Fail(sweep, bytes, what,
           "log does not begin with the log of the whole blocks");
    }
    Flip(sweep, Pick(sweep, covered, sweep.bytes.size()), 0xFF, lastCutLog,
         "behind the last whole block");
  }
  // The CD track line of a Quake demo decides where the first block starts.
  if (sweep.kind == DemoKind::Quake && sweep.framing.firstBlock > 0) {
    Flip(sweep, sweep.framing.firstBlock - 1, 0x01, "", "CD track line");
  }

  CompareJobs(sweep);

  std::printf(
      "sweep %s: %zu bytes, %zu blocks, %d boundary cuts, %d tail runs, %d "
      "inner cuts, "
      "%d flips (%d ended at message 19), %d runs\n",
      sweep.name.c_str(), sweep.bytes.size(), sweep.framing.blocks.size(),
      sweep.boundaryCuts, sweep.tails, sweep.innerCuts, sweep.flips,
      sweep.assertions, sweep.runs);
}

struct CorpusFile {
  std::string path;
  DemoKind kind;
};

void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.path; }

std::vector<CorpusFile> SweptFiles() {
  std::vector<CorpusFile> files;
#ifdef SCRIVEL_SANITIZED_BUILD
  const std::pair<const char*, const char*> folders[] = {
      {"dem", "dem"},    {"dem-modern", "dem"}, {"dem-fte", "dem"},
      {"dem-rr", "dem"}, {"qwd", "qwd"},        {"mvd", "mvd"},
      {"dm2", "dm2"},    {"q3", "dm_70"},       {"q3", "dm_71"}};
  for (const auto& [folder, extension] : folders) {
    for (const std::string& path : CorpusFiles(folder, extension)) {
      DemoKind kind;
      if (KindOfName(path, kind)) files.push_back({path, kind});
    }
  }
#endif
  return files;
}

class Sweep : public testing::TestWithParam<CorpusFile> {};

TEST_P(Sweep, CutsAndFlippedBytesEndCleanlyAndKeepTheEarlierBlocksLog) {
  FileSweep sweep(GetParam().path, GetParam().kind);
  SweepFile(sweep);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Sweep, testing::ValuesIn(SweptFiles()),
                         [](const testing::TestParamInfo<CorpusFile>& info) {
                           std::string name =
                               fs::path(info.param.path).filename().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sweep);

// Says why there is no sweep where there is none.
TEST(Sweep, HasFilesToSweep) {
#ifndef SCRIVEL_SANITIZED_BUILD
  GTEST_SKIP()
      << "the sweep runs only in the AddressSanitizer build (build-sanitize), "
         "where every run can show a sanitizer report";
#else
  if (CorpusDir().empty()) {
    GTEST_SKIP()
        << "no corpus of real recordings (SCRIVEL_CORPUS or ../shared/corpus)";
  }
  EXPECT_FALSE(SweptFiles().empty());
#endif
}

}  // namespace
}  // namespace scrivel::test
