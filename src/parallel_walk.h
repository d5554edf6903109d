// One large demo walked on several cores. A framing pass steps over the
// block headers alone and cuts the file into chunks at block starts; each
// chunk is walked on a worker into output of its own, from a guess of the
// reader's state at its start; one thread writes the chunks in order and
// walks a chunk again wherever the guess was not the state that the chunk
// before it ended in. So the console and the log are byte for byte those of
// one forward walk over the whole file.
//
// A reader takes part through a plain struct of static functions:
//
//   using State = ...;  // what carries from block to block
//   // Steps `point` over whole blocks to a block start at or past `target`
//   // where a chunk may begin; false where the blocks end before it.
//   static bool Frame(const DemoImage&, FramePoint& point,
//                     std::uint64_t target);
//   // The reader's walk over the blocks that start in [from, to).
//   static RangeEnd Walk(const DemoImage&, State&, std::uint64_t from,
//                        std::uint64_t to, DemoOutput&);
//   // What the framing pass knows of the state at a chunk start.
//   static void Place(State&, const FramePoint&);
//   static bool Same(const State& assumed, const State& actual);
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo_image.h"
#include "output.h"

namespace scrivel {

// A file is walked in chunks from this size on: below it, the threads cost
// more than they save.
constexpr std::uint64_t kChunkedWalkBytes = std::uint64_t{8} << 20;

struct ChunkPlan {
  // The first chunk is walked before the others start: its end state is the
  // guess for them. It is small, so the others start soon.
  std::uint64_t leadBytes = 0;
  std::uint64_t chunkBytes = 0;
  int jobs = 1;
  // Chunks framed, or walked, but not yet written: bounds the memory that
  // their captured output holds.
  std::size_t chunksAhead = 0;
};

// Whether a file of `length` bytes is walked in chunks on `jobs` cores, and
// how. The environment variable SCRIVEL_CHUNK_BYTES (a test hook) walks
// every file, whatever its size, in chunks of about that many bytes.
bool PlanChunkedWalk(std::uint64_t length, int jobs, ChunkPlan& plan);
// Whether the test hook is set: then every file of a batch is walked in
// chunks too, so that the tests see every case cross chunk boundaries.
bool ChunkedWalkForced();

// Where the framing pass stands: a block start, and what the headers before
// it tell of the state there.
struct FramePoint {
  std::uint64_t block = 0;
  double time = 0;  // ".mvd": the sum of the blocks' times so far
  // The last block before it whose first message starts a level, where the
  // framing saw one: a hint for the state that a chunk starts from.
  std::uint64_t levelBlock = kNoRangeEnd;
};

// The chunks of a reader whose blocks begin with their length and whose
// framing needs nothing of its state: `kLevelOpcode` is its level start, and
// `kBannerOpcode` a print that may stand ahead of it.
template <typename ReaderState, const LengthPrefixedBlocks& kFraming,
          std::uint8_t kLevelOpcode, int kBannerOpcode,
          RangeEnd (*kWalk)(const DemoImage&, ReaderState&, std::uint64_t,
                            std::uint64_t, DemoOutput&)>
struct LengthPrefixedChunks {
  using State = ReaderState;
  static bool Frame(const DemoImage& image, FramePoint& point,
                    std::uint64_t target) {
    return FrameLengthPrefixedBlocks(image, kFraming, kLevelOpcode,
                                     kBannerOpcode, point.block,
                                     point.levelBlock, target);
  }
  static RangeEnd Walk(const DemoImage& image, State& state, std::uint64_t from,
                       std::uint64_t to, DemoOutput& out) {
    return kWalk(image, state, from, to, out);
  }
  static void Place(State&, const FramePoint&) {}
  static std::optional<std::uint64_t> Sync(const DemoImage& image,
                                           std::uint64_t from,
                                           std::uint64_t to) {
    MessageCursor cursor = CursorOver(image);
    return FindLengthPrefixedBlockStart(cursor, kFraming, from, to);
  }
  static bool Same(const State& assumed, const State& actual) {
    return assumed == actual;
  }
};

// What the output carries from block to block: the readable formats' level
// and title, and the demo time.
struct OutputCarry {
  std::string title;
  bool inLevel = false;
  std::string eventFields;
  double time = 0;
};

void CarryOut(const DemoOutput& out, OutputCarry& carry);
// Sets the output's carried state; its time counts as inherited until the
// walk sets one.
void CarryIn(DemoOutput& out, const OutputCarry& carry);
// Whether a chunk walked from `assumed` wrote what it would have from
// `actual`: the time only counts where the chunk read it before setting it.
bool SameCarry(const OutputCarry& assumed, bool timeRead, bool levelRead,
               const OutputCarry& actual);
// The level part of a carry (title, inLevel, event fields).
void CarryLevel(const OutputCarry& from, OutputCarry& to);

// A chunk's captured console text and log bytes, into `out`.
void WriteCaptured(DemoOutput& out, const std::string& console,
                   const std::string& log);

template <typename State>
struct WalkedChunk {
  std::uint64_t from = 0;
  std::uint64_t to = kNoRangeEnd;
  FramePoint start{};
  State assumed{};
  State ended{};
  OutputCarry assumedCarry;
  OutputCarry endedCarry;
  bool timeRead = false;   // the walk read the time of the chunk before
  bool timeSet = false;    // the walk set a time of its own
  bool levelRead = false;  // an event used the level of the chunk before
  bool levelSet = false;   // the walk started a level of its own
  RangeEnd end = RangeEnd::Reached;
  std::string console;
  std::string log;
  bool done = false;
  bool rewalkQueued = false;  // a worker is to walk it again
  bool rewalking = false;     // a worker walks it again
  bool claimed = false;       // the writer has it: no worker touches it
};

// Walks one chunk from `state` and `carry` into its own output; `log` is
// the thread's memory log, whose buffer serves chunk after chunk.
template <typename Walk>
void WalkChunk(const DemoImage& image, const DemoOutput& settings,
               LogStream& log, WalkedChunk<typename Walk::State>& chunk,
               const typename Walk::State& state, const OutputCarry& carry) {
  chunk.console.clear();
  chunk.log.clear();
  log.memory = &chunk.log;
  log.dropping = 0;
  DemoOutput out{log};
  CopyOutputSettings(settings, out);
  out.console = &chunk.console;
  out.demoName = settings.demoName;
  CarryIn(out, carry);
  chunk.assumed = state;
  Walk::Place(chunk.assumed, chunk.start);
  chunk.assumedCarry = carry;
  typename Walk::State walking = chunk.assumed;
  {
    WalkGuard guard(image, log);
    chunk.end = Walk::Walk(image, walking, chunk.from, chunk.to, out);
    // The data ended under the walk: quietly, as in one forward walk.
    if (guard.LostData()) chunk.end = RangeEnd::Finished;
  }
  FlushLog(log);
  log.dropping = 0;
  chunk.ended = walking;
  CarryOut(out, chunk.endedCarry);
  chunk.timeRead = out.inheritedTimeRead;
  chunk.timeSet = !out.timeInherited;
  chunk.levelRead = out.inheritedLevelRead;
  chunk.levelSet = !out.levelInherited;
}

// What the framing thread, the workers and the writer share, under `mutex`.
template <typename Walk>
struct ChunkedWalk {
  using State = typename Walk::State;
  ChunkedWalk(const DemoImage& image, const DemoOutput& settings,
              const ChunkPlan& plan)
      : image(image), settings(settings), plan(plan) {}
  const DemoImage& image;
  const DemoOutput& settings;
  ChunkPlan plan;
  State initial{};
  OutputCarry initialCarry;
  std::uint64_t firstBlock = 0;
  std::mutex mutex;
  std::condition_variable work;      // workers: a chunk was framed
  std::condition_variable room;      // the framing: a chunk was written
  std::condition_variable progress;  // the writer: a chunk was walked
  // A deque keeps its elements in place as the framing adds chunks.
  std::deque<WalkedChunk<State>> chunks;
  bool framingOver = false;
  std::size_t nextTake = 0;
  std::size_t written = 0;
  std::size_t newestWalked = 0;  // of the walked chunks, the last
  // Chunks to walk again from the end state of the chunk before them, which
  // was walked after them: that state is a better guess than theirs was.
  std::deque<std::size_t> rewalks;
  bool anyWalked = false;
  bool stop = false;
};

// Adds the chunk that starts at `start` and ends at `to` for the workers,
// once the window has room; false when the walk of the file is over.
template <typename Walk>
bool PublishChunk(ChunkedWalk<Walk>& walk, const FramePoint& start,
                  std::uint64_t to) {
  std::unique_lock lock(walk.mutex);
  while (!walk.stop &&
         walk.chunks.size() >= walk.written + walk.plan.chunksAhead) {
    walk.room.wait(lock);
  }
  if (walk.stop) return false;
  WalkedChunk<typename Walk::State>& chunk = walk.chunks.emplace_back();
  chunk.from = start.block;
  chunk.to = to;
  chunk.start = start;
  walk.work.notify_one();
  return true;
}

// Frames from `point` to the first block start at or past `end`, telling
// `boundary` of each chunk's end: chunks of about chunkBytes, the first of
// `firstBytes`. Returns false where the blocks end first (or `boundary`
// says to stop); `point` then stands at the last chunk's start.
template <typename Walk, typename Boundary>
bool FrameRegion(const ChunkedWalk<Walk>& walk, FramePoint& point,
                 std::uint64_t end, std::uint64_t firstBytes,
                 Boundary&& boundary) {
  // A file that loses its data under the framing ends there.
  LogStream lost;
  WalkGuard guard(walk.image, lost);
  std::uint64_t target = point.block + firstBytes;
  for (;;) {
    if (target > end) target = end;
    FramePoint start = point;
    if (!Walk::Frame(walk.image, point, target) || guard.LostData()) {
      point = start;
      return false;
    }
    if (!boundary(point)) return false;
    if (point.block >= end) return true;
    target = point.block + walk.plan.chunkBytes;
  }
}

// A reader whose framing needs no state from the blocks before (not
// ".mvd", whose framing sums the times) may frame in regions at once: each
// region's framing starts at a block start that the reader finds plausible
// near the region's start (`Walk::Sync`), and the chain of blocks from the
// verified end of the region before must land on it; where it does not, the
// region is framed again from there.
template <typename Walk>
concept FramesInRegions = requires(const DemoImage& image) {
  {Walk::Sync(image, std::uint64_t{}, std::uint64_t{})};
};

struct FramedRegion {
  std::uint64_t begin = 0;
  std::uint64_t end = kNoRangeEnd;
  std::optional<std::uint64_t> sync;
  std::vector<FramePoint> boundaries;
  bool blocksEnd = false;  // the blocks of the file end in the region
};

// The plausible start is looked for this far into a region.
constexpr std::uint64_t kSyncWindowBytes = std::uint64_t{1} << 20;

template <typename Walk>
void FrameRegionAhead(const ChunkedWalk<Walk>& walk, FramedRegion& region) {
  LogStream lost;
  {
    WalkGuard guard(walk.image, lost);
    region.sync =
        Walk::Sync(walk.image, region.begin,
                   std::min(region.end, region.begin + kSyncWindowBytes));
    if (guard.LostData()) region.sync.reset();
  }
  if (!region.sync) return;
  FramePoint point{*region.sync, 0, kNoRangeEnd};
  region.blocksEnd = !FrameRegion(walk, point, region.end, walk.plan.chunkBytes,
                                  [&](const FramePoint& at) {
                                    region.boundaries.push_back(at);
                                    return true;
                                  });
}

// Frames the whole file and publishes its chunks in order: the walks start
// on the first chunks while the framing goes on.
template <typename Walk>
void FrameChunks(ChunkedWalk<Walk>& walk) {
  FramePoint last{walk.firstBlock, 0, kNoRangeEnd};
  auto publish = [&](const FramePoint& next) {
    bool on = PublishChunk(walk, last, next.block);
    last = next;
    return on;
  };
  std::vector<FramedRegion> regions(1);
  std::vector<std::thread> framers;
  if constexpr (FramesInRegions<Walk>) {
    std::uint64_t bytes = walk.image.length - walk.firstBlock;
    std::uint64_t count =
        std::clamp<std::uint64_t>(bytes / (2 * walk.plan.chunkBytes + 1), 1,
                                  static_cast<std::uint64_t>(walk.plan.jobs));
    regions.resize(static_cast<std::size_t>(count));
    for (std::size_t r = 1; r < regions.size(); ++r) {
      regions[r].begin = walk.firstBlock + bytes / count * r;
      regions[r - 1].end = regions[r].begin;
    }
    for (std::size_t r = 1; r < regions.size(); ++r) {
      framers.emplace_back(FrameRegionAhead<Walk>, std::cref(walk),
                           std::ref(regions[r]));
    }
  }
  FramePoint point = last;
  bool more =
      FrameRegion(walk, point, regions[0].end, walk.plan.leadBytes, publish);
  for (std::size_t r = 1; r < regions.size() && more; ++r) {
    framers[r - 1].join();
    FramedRegion& region = regions[r];
    FramePoint landing = last;
    bool synced = false;
    if (region.sync) {
      LogStream lost;
      WalkGuard guard(walk.image, lost);
      synced = Walk::Frame(walk.image, landing, *region.sync) &&
               landing.block == *region.sync && !guard.LostData();
    }
    if (!synced) {
      point = last;
      more =
          FrameRegion(walk, point, region.end, walk.plan.chunkBytes, publish);
      continue;
    }
    for (const FramePoint& boundary : region.boundaries) {
      more = publish(boundary);
      if (!more) break;
    }
    if (region.blocksEnd) more = false;
  }
  for (std::thread& framer : framers) {
    if (framer.joinable()) framer.join();
  }
  PublishChunk(walk, last, kNoRangeEnd);
  std::lock_guard lock(walk.mutex);
  walk.framingOver = true;
  walk.work.notify_all();
}

// Whether chunk `index` was walked from the state that the walked chunk
// before it ended in.
template <typename Walk>
bool FollowsWalkedChunk(const ChunkedWalk<Walk>& walk, std::size_t index) {
  const auto& chunk = walk.chunks[index];
  const auto& before = walk.chunks[index - 1];
  return Walk::Same(chunk.assumed, before.ended) &&
         SameCarry(chunk.assumedCarry, chunk.timeRead, chunk.levelRead,
                   before.endedCarry);
}

// Once chunk `index` is walked, it and the chunk behind it are queued for a
// second walk where their guesses disagree with the walked chunk before
// them (a level start changed the state in between).
template <typename Walk>
void QueueSecondWalks(ChunkedWalk<Walk>& walk, std::size_t index) {
  for (std::size_t at : {index, index + 1}) {
    if (at == 0 || at >= walk.chunks.size()) continue;
    auto& chunk = walk.chunks[at];
    if (!chunk.done || chunk.rewalkQueued || chunk.rewalking || chunk.claimed ||
        !walk.chunks[at - 1].done || walk.chunks[at - 1].rewalking ||
        FollowsWalkedChunk(walk, at)) {
      continue;
    }
    chunk.rewalkQueued = true;
    walk.rewalks.push_back(at);
    walk.work.notify_one();
  }
}

// Walks chunk `index` again from the end state of the chunk before it.
template <typename Walk>
void WalkAgain(ChunkedWalk<Walk>& walk, std::size_t index, LogStream& log,
               std::unique_lock<std::mutex>& lock) {
  auto& chunk = walk.chunks[index];
  chunk.rewalkQueued = false;
  if (chunk.claimed) return;
  chunk.rewalking = true;
  const auto& before = walk.chunks[index - 1];
  typename Walk::State state = before.ended;
  OutputCarry carry = before.endedCarry;
  WalkedChunk<typename Walk::State> again;
  again.from = chunk.from;
  again.to = chunk.to;
  again.start = chunk.start;
  lock.unlock();
  WalkChunk<Walk>(walk.image, walk.settings, log, again, state, carry);
  lock.lock();
  again.done = true;
  chunk = std::move(again);
  QueueSecondWalks(walk, index);
  walk.progress.notify_one();
}

// Where the framing saw a level start between the newest walked chunk and
// this one, the guess is the state after that block: walked alone, from the
// newest walked chunk's end state, into output that is thrown away.
template <typename Walk>
void GuessFromLevelBlock(const ChunkedWalk<Walk>& walk, const FramePoint& start,
                         LogStream& log, typename Walk::State& state,
                         OutputCarry& carry) {
  std::string discarded;
  log.memory = &discarded;
  DemoOutput out{log};
  CopyOutputSettings(walk.settings, out);
  out.console = &discarded;
  out.demoName = walk.settings.demoName;
  CarryIn(out, carry);
  {
    WalkGuard guard(walk.image, log);
    Walk::Walk(walk.image, state, start.levelBlock, start.levelBlock + 1, out);
  }
  log.used = 0;
  log.dropping = 0;
  log.memory = nullptr;
  CarryOut(out, carry);
}

// Takes the chunks in order; every chunk after the first starts from the
// state that the newest walked chunk ended in. A second walk, where one is
// queued, goes first.
template <typename Walk>
void WalkChunks(ChunkedWalk<Walk>& walk, int worker) {
  // The mapping was made without its pages: each worker brings in a slice,
  // ahead of the framing and the walks.
  std::uint64_t slice = walk.image.length / walk.plan.jobs + 1;
  PrefaultPages(walk.image, slice * worker, slice * (worker + 1));
  LogStream log;
  AttachMemoryLog(log, nullptr);
  std::unique_lock lock(walk.mutex);
  for (;;) {
    if (walk.stop) return;
    if (!walk.rewalks.empty()) {
      std::size_t index = walk.rewalks.front();
      walk.rewalks.pop_front();
      WalkAgain(walk, index, log, lock);
      continue;
    }
    std::size_t index = walk.nextTake;
    bool framed = index < walk.chunks.size();
    if (!framed && walk.framingOver) return;
    bool ready = framed && (index == 0 || walk.anyWalked);
    if (!ready) {
      walk.work.wait(lock);
      continue;
    }
    ++walk.nextTake;
    WalkedChunk<typename Walk::State>& chunk = walk.chunks[index];
    typename Walk::State state = walk.initial;
    OutputCarry carry = walk.initialCarry;
    bool levelAhead = false;
    if (index != 0) {
      const auto& guess = walk.chunks[walk.newestWalked];
      state = guess.ended;
      carry = guess.endedCarry;
      levelAhead = chunk.start.levelBlock != kNoRangeEnd &&
                   chunk.start.levelBlock >= guess.to;
    }
    lock.unlock();
    if (levelAhead) {
      GuessFromLevelBlock<Walk>(walk, chunk.start, log, state, carry);
    }
    WalkChunk<Walk>(walk.image, walk.settings, log, chunk, state, carry);
    lock.lock();
    chunk.done = true;
    if (!walk.anyWalked || index > walk.newestWalked) walk.newestWalked = index;
    if (!walk.anyWalked) {
      walk.anyWalked = true;
      walk.work.notify_all();
    }
    QueueSecondWalks(walk, index);
    walk.progress.notify_one();
  }
}

// Writes the chunks in order, walking again each one whose start state was
// guessed wrong, up to the chunk where the walk of the file ends.
template <typename Walk>
ReadOutcome WriteChunks(ChunkedWalk<Walk>& walk, DemoOutput& out) {
  using Chunk = WalkedChunk<typename Walk::State>;
  const Chunk* before = nullptr;
  LogStream log;
  AttachMemoryLog(log, nullptr);
  std::unique_lock lock(walk.mutex);
  for (std::size_t index = 0;; ++index) {
    while (!(index < walk.chunks.size() && walk.chunks[index].done &&
             !walk.chunks[index].rewalking)) {
      walk.progress.wait(lock);
    }
    Chunk& chunk = walk.chunks[index];
    chunk.claimed = true;
    lock.unlock();
    if (before != nullptr &&
        !(Walk::Same(chunk.assumed, before->ended) &&
          SameCarry(chunk.assumedCarry, chunk.timeRead, chunk.levelRead,
                    before->endedCarry))) {
      Chunk again;
      again.from = chunk.from;
      again.to = chunk.to;
      again.start = chunk.start;
      WalkChunk<Walk>(walk.image, walk.settings, log, again, before->ended,
                      before->endedCarry);
      again.done = true;
      again.claimed = true;
      lock.lock();
      chunk = std::move(again);
      lock.unlock();
    }
    WriteCaptured(out, chunk.console, chunk.log);
    lock.lock();
    // A chunk that set no time (or started no level) ends with the time
    // (or the level) of the chunk before it, whatever its guess was.
    if (before != nullptr && !chunk.timeSet) {
      chunk.endedCarry.time = before->endedCarry.time;
    }
    if (before != nullptr && !chunk.levelSet) {
      CarryLevel(before->endedCarry, chunk.endedCarry);
    }
    std::string().swap(chunk.console);
    std::string().swap(chunk.log);
    walk.written = index + 1;
    walk.room.notify_one();
    before = &chunk;
    if (chunk.end != RangeEnd::Reached) break;
  }
  walk.stop = true;
  walk.work.notify_all();
  walk.room.notify_one();
  lock.unlock();
  CarryIn(out, before->endedCarry);
  out.timeInherited = false;
  out.levelInherited = false;
  return OutcomeOf(before->end);
}

// The walk of the whole image in chunks on `plan.jobs` workers, from the
// reader's state at `firstBlock`.
template <typename Walk>
ReadOutcome ReadInChunks(const DemoImage& image, DemoOutput& out,
                         const ChunkPlan& plan,
                         const typename Walk::State& initial,
                         std::uint64_t firstBlock) {
  ChunkedWalk<Walk> walk(image, out, plan);
  walk.initial = initial;
  CarryOut(out, walk.initialCarry);
  walk.firstBlock = firstBlock;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(plan.jobs) + 1);
  threads.emplace_back(FrameChunks<Walk>, std::ref(walk));
  for (int i = 0; i < plan.jobs; ++i) {
    threads.emplace_back(WalkChunks<Walk>, std::ref(walk), i);
  }
  ReadOutcome outcome = WriteChunks(walk, out);
  for (std::thread& thread : threads) thread.join();
  return outcome;
}

}  // namespace scrivel
