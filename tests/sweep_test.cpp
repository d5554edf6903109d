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
// The number of points per file is bounded (SCRIVEL_SWEEP_POINTS, default
// 12); each point costs six runs at most.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_framing.h"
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

class FileSweep {
 public:
  FileSweep(const std::string& path, DemoKind kind)
      : path_(path), name_(fs::path(path).filename().string()), kind_(kind) {
    bytes_ = ReadFileBytes(path);
    framing_ = FramingOf(kind, bytes_);
    cutName_ = std::string("cut") + Extension(kind);
  }

  void Run();

 private:
  Outcome RunBytes(const std::string& bytes);
  bool EndedCleanly(const Outcome& outcome, const std::string& bytes,
                    const std::string& what, bool mayAssert);
  bool CutEndedQuietly(const Outcome& cut, const std::string& bytes,
                       const std::string& what);
  void Fail(const std::string& bytes, const std::string& what,
            const std::string& detail);
  std::uint64_t FindHead();
  std::string Head() const { return bytes_.substr(0, head_); }
  void SweepBoundary(std::uint64_t at, const Outcome& cut);
  void SweepBlock(std::size_t index, const Block& block,
                  const std::string& cutLog);
  void Flip(std::uint64_t at, std::uint8_t mask, const std::string& before,
            const char* where);
  std::uint64_t Pick(std::uint64_t from, std::uint64_t to);  // in [from, to)
  std::size_t NearbyBoundaryAfterText(std::size_t index,
                                      std::size_t boundaries) const;

  std::string path_;
  std::string name_;
  DemoKind kind_;
  std::string bytes_;
  Framing framing_;
  std::string cutName_;
  ScratchDir dir_;
  Outcome full_;
  bool fullStopped_ = false;
  std::uint64_t head_ = 0;
  bool haveHead_ = false;
  std::string headLog_;
  std::uint64_t random_ = 0x9E3779B97F4A7C15ull;
  int failures_ = 0;
  int runs_ = 0;
  int boundaryCuts_ = 0;
  int innerCuts_ = 0;
  int flips_ = 0;
  int tails_ = 0;
  int assertions_ = 0;
};

std::uint64_t FileSweep::Pick(std::uint64_t from, std::uint64_t to) {
  random_ = random_ * 6364136223846793005ull + 1442695040888963407ull;
  return from + (random_ >> 17) % (to - from);
}

// Most blocks log nothing, and a cut behind one proves little about lost
// text; so a cut point moves on (a little) to the end of a block that holds a
// line feed, which is most likely the end of a print text.
std::size_t FileSweep::NearbyBoundaryAfterText(std::size_t index,
                                               std::size_t boundaries) const {
  if (index == 0 || index + 1 >= boundaries) return index;
  for (std::size_t i = index; i < index + 64 && i + 1 < boundaries; ++i) {
    const Block& block = framing_.blocks[i - 1];
    std::string_view messages(bytes_.data() + block.messages,
                              block.end - block.messages);
    if (messages.find('\n') != std::string_view::npos) return i;
  }
  return index;
}

Outcome FileSweep::RunBytes(const std::string& bytes) {
  WriteFileBytes(dir_.Path(cutName_), bytes);
  Outcome outcome;
  outcome.run = RunScrivel({cutName_, "out.log"}, dir_.path, kRunBoundSeconds);
  outcome.log = ReadFileBytes(dir_.Path("out.log"));
  ++runs_;
  return outcome;
}

// Keeps the input that failed beside the test program and names it.
void FileSweep::Fail(const std::string& bytes, const std::string& what,
                     const std::string& detail) {
  ++failures_;
  fs::create_directories("sweep-failures");
  std::string saved = "sweep-failures/" + name_ + "-" +
                      std::to_string(failures_) + Extension(kind_);
  WriteFileBytes(saved, bytes);
  ADD_FAILURE() << name_ << ", " << what << ": " << detail
                << "\n  reproduce with: " << ScrivelBinary() << " "
                << fs::absolute(saved).string() << " out.log";
}

bool FileSweep::EndedCleanly(const Outcome& outcome, const std::string& bytes,
                             const std::string& what, bool mayAssert) {
  const RunResult& run = outcome.run;
  std::string problem;
  if (run.timedOut) {
    problem = "did not end within " + std::to_string(kRunBoundSeconds) + " s";
  } else if (run.status == 0 && run.err.empty()) {
    return true;
  } else if (mayAssert && kind_ == DemoKind::Quake2 && run.status == 1 &&
             run.err == kAssertionLine) {
    ++assertions_;
    return true;
  } else {
    problem = "exit status " + std::to_string(run.status) +
              ", standard error:\n" + run.err;
  }
  Fail(bytes, what, problem);
  return false;
}

// A cut file holds the same bytes as the full file up to the cut, and the
// end of the data is no news: its console, behind the file's name, is a
// prefix of the full file's console.
bool FileSweep::CutEndedQuietly(const Outcome& cut, const std::string& bytes,
                                const std::string& what) {
  if (!EndedCleanly(cut, bytes, what, false)) return false;
  std::string console =
      cut.run.out.substr(std::min(cut.run.out.size(), cutName_.size() + 2));
  std::string fullConsole =
      full_.run.out.substr(std::min(full_.run.out.size(), path_.size() + 2));
  if (StartsWith(fullConsole, console)) return true;
  Fail(bytes, what,
       "console is not a prefix of the full file's console:\n  " +
           Shown(console));
  return false;
}

// QuakeWorld and Quake II layouts depend on the protocol version, so a run of
// the blocks from some point on starts behind the first blocks that set it:
// the shortest run of whole blocks whose console shows the version line.
std::uint64_t FileSweep::FindHead() {
  if (kind_ == DemoKind::Quake) {
    haveHead_ = true;
    return framing_.firstBlock;
  }
  const char* versionLine = kind_ == DemoKind::QuakeWorld ? "QWD v" : "DM2 v";
  std::size_t tries = std::min<std::size_t>(framing_.blocks.size(), 16);
  for (std::size_t i = 0; i < tries; ++i) {
    std::uint64_t end = framing_.blocks[i].end;
    std::string bytes = bytes_.substr(0, end);
    Outcome outcome = RunBytes(bytes);
    if (!EndedCleanly(outcome, bytes, "cut at " + std::to_string(end), false))
      return 0;
    if (outcome.run.out.find(versionLine) != std::string::npos) {
      haveHead_ = true;
      headLog_ = outcome.log;
      return end;
    }
  }
  return 0;
}

void FileSweep::Run() {
  full_.run = RunScrivel({path_, "out.log"}, dir_.path, kRunBoundSeconds);
  full_.log = ReadFileBytes(dir_.Path("out.log"));
  ++runs_;
  ASSERT_TRUE(EndedCleanly(full_, bytes_, "whole file", false));
  // A stop message ends the walk early; the blocks after it are never read,
  // so a run of those blocks alone proves nothing about the full log.
  const std::string& console = full_.run.out;
  fullStopped_ = console.find("unknown") != std::string::npos ||
                 console.find("bad type") != std::string::npos;
  if (fullStopped_)
    std::printf("note: %s stops early: %s", name_.c_str(), console.c_str());

  head_ = FindHead();
  if (!haveHead_) {
    std::printf(
        "note: %s shows no version line in its first blocks; no tail runs\n",
        name_.c_str());
  }

  // Every place where a block starts, and the end of the last whole block.
  std::vector<std::uint64_t> boundaries{framing_.firstBlock};
  for (const Block& block : framing_.blocks) boundaries.push_back(block.end);

  std::string lastCutLog;
  for (std::size_t index : SpreadIndices(boundaries.size(), PointsPerFile())) {
    index = NearbyBoundaryAfterText(index, boundaries.size());
    if (failures_ >= 5) return;
    std::uint64_t at = boundaries[index];
    std::string bytes = bytes_.substr(0, at);
    Outcome cut = RunBytes(bytes);
    ++boundaryCuts_;
    std::string what = "cut at block boundary " + std::to_string(at);
    if (!CutEndedQuietly(cut, bytes, what)) continue;
    if (!StartsWith(full_.log, cut.log)) {
      Fail(bytes, what,
           "log is not a prefix of the full log:\n  " + Shown(cut.log));
      continue;
    }
    SweepBoundary(at, cut);
    if (index < framing_.blocks.size())
      SweepBlock(index, framing_.blocks[index], cut.log);
    lastCutLog = cut.log;
  }

  // Bytes behind the last whole block: a block cut off by the end of the
  // file, or whatever follows a Quake II end marker.
  std::uint64_t covered = boundaries.back();
  if (covered + 1 < bytes_.size()) {
    std::uint64_t at = Pick(covered + 1, bytes_.size());
    std::string bytes = bytes_.substr(0, at);
    Outcome cut = RunBytes(bytes);
    ++innerCuts_;
    std::string what =
        "cut in the bytes behind the last whole block at " + std::to_string(at);
    if (CutEndedQuietly(cut, bytes, what) && !StartsWith(cut.log, lastCutLog)) {
      Fail(bytes, what, "log does not begin with the log of the whole blocks");
    }
    Flip(Pick(covered, bytes_.size()), 0xFF, lastCutLog,
         "behind the last whole block");
  }
  // The CD track line of a Quake demo decides where the first block starts.
  if (kind_ == DemoKind::Quake && framing_.firstBlock > 0) {
    Flip(framing_.firstBlock - 1, 0x01, "", "CD track line");
  }

  std::printf(
      "sweep %s: %zu bytes, %zu blocks, %d boundary cuts, %d tail runs, %d "
      "inner cuts, "
      "%d flips (%d ended at message 19), %d runs\n",
      name_.c_str(), bytes_.size(), framing_.blocks.size(), boundaryCuts_,
      tails_, innerCuts_, flips_, assertions_, runs_);
}

// The blocks from `at` on, run behind the head, must log exactly what the
// full log holds behind the cut's log.
void FileSweep::SweepBoundary(std::uint64_t at, const Outcome& cut) {
  if (!haveHead_ || fullStopped_ || at < head_ || at >= bytes_.size()) {
    if (at >= bytes_.size() && cut.log != full_.log) {
      Fail(bytes_, "cut at the end", "log differs from the full log");
    }
    return;
  }
  std::string bytes = Head() + bytes_.substr(at);
  Outcome tail = RunBytes(bytes);
  ++tails_;
  std::string what = "blocks from " + std::to_string(at) +
                     " behind the first " + std::to_string(head_) + " bytes";
  if (!EndedCleanly(tail, bytes, what, false)) return;
  if (!StartsWith(tail.log, headLog_)) {
    Fail(bytes, what, "log does not begin with the log of the first blocks");
    return;
  }
  if (cut.log + tail.log.substr(headLog_.size()) != full_.log) {
    Fail(bytes, what,
         "the cut's log and this log do not make up the full log; the cut's "
         "log ends:\n  " +
             Shown(cut.log.substr(cut.log.size() > 200 ? cut.log.size() - 200
                                                       : 0)));
  }
}

// Cuts and flips inside the block that starts where `cutLog` was cut.
void FileSweep::SweepBlock(std::size_t index, const Block& block,
                           const std::string& cutLog) {
  // Anywhere up to the first message byte: no message of the block is read.
  std::uint64_t headerCut =
      block.start + 1 + index % (block.messages - block.start);
  if (headerCut < bytes_.size()) {
    std::string bytes = bytes_.substr(0, headerCut);
    Outcome cut = RunBytes(bytes);
    ++innerCuts_;
    std::string what =
        "cut in the block header at " + std::to_string(headerCut);
    if (CutEndedQuietly(cut, bytes, what) && cut.log != cutLog) {
      Fail(bytes, what,
           "log differs from the log of the cut at the block's start:\n  " +
               Shown(cut.log.substr(cutLog.size())));
    }
  }
  if (block.end - block.messages >= 2) {
    std::uint64_t at = Pick(block.messages + 1, block.end);
    std::string bytes = bytes_.substr(0, at);
    Outcome cut = RunBytes(bytes);
    ++innerCuts_;
    std::string what = "cut in the block's messages at " + std::to_string(at);
    if (CutEndedQuietly(cut, bytes, what)) {
      if (!StartsWith(cut.log, cutLog)) {
        Fail(bytes, what,
             "log does not begin with the log of the blocks before the cut");
      } else if (kind_ == DemoKind::Quake) {
        std::string log = cut.log;
        bool prefix = StartsWith(full_.log, log);
        if (!prefix && log.size() >= 2 &&
            log.compare(log.size() - 2, 2, "\r\n") == 0) {
          prefix = StartsWith(full_.log, log.substr(0, log.size() - 2));
        }
        if (!prefix) Fail(bytes, what, "log is not a prefix of the full log");
      }
    }
  }
  static constexpr std::uint8_t kMasks[] = {0xFF, 0x80, 0x01, 0x10, 0x7F, 0x04};
  if (block.messages > block.start) {
    Flip(Pick(block.start, block.messages), kMasks[index % 6], cutLog,
         "block header");
  }
  if (block.end > block.messages) {
    Flip(Pick(block.messages, block.end), kMasks[(index + 3) % 6], cutLog,
         "block messages");
  }
}

void FileSweep::Flip(std::uint64_t at, std::uint8_t mask,
                     const std::string& before, const char* where) {
  std::string bytes = bytes_;
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  Outcome flipped = RunBytes(bytes);
  ++flips_;
  char what[128];
  std::snprintf(what, sizeof what, "byte %llu (%s) flipped with 0x%02X",
                static_cast<unsigned long long>(at), where, mask);
  if (EndedCleanly(flipped, bytes, what, true) &&
      !StartsWith(flipped.log, before)) {
    Fail(bytes, what,
         "log lost the text of the blocks before the flipped byte");
  }
}

struct CorpusFile {
  std::string path;
  DemoKind kind;
};

void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.path; }

std::vector<CorpusFile> SweptFiles() {
  std::vector<CorpusFile> files;
#ifdef SCRIVEL_SANITIZED_BUILD
  for (const char* folder : {"dem", "qwd", "dm2"}) {
    for (const std::string& path : CorpusFiles(folder)) {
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
  sweep.Run();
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
