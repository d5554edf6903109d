// One large demo walked on several cores, without a guess anywhere. A
// framing pass steps over the block headers alone and cuts the file into
// chunks at blocks whose first message starts a level: that message sets
// everything of the reader's state that a block depends on, except what the
// first level start of the file settles for good (the version), so a chunk
// that begins there starts from a state known exactly. The opening chunk
// runs up to and over the file's first such block and settles that part;
// the chunk behind it starts from the opening chunk's end state. Each
// chunk is walked on a worker into a record of its events, and one thread
// replays the records in file order into the real sink. So the console and
// the log are byte for byte those of one forward walk: nothing is checked
// afterwards and nothing is walked twice.
//
// A reader takes part through a plain struct of static functions:
//
//   using State = ...;  // what carries from block to block
//   // Whether the framing of a block needs no more than its start.
//   static constexpr bool kFramesInRegions = ...;
//   // Steps `point` over the block at `point.block`.
//   static FramedBlock Frame(MessageCursor&, FramePoint& point);
//   // The reader's walk over the blocks that start in [from, to).
//   static RangeEnd Walk(const DemoImage&, State&, std::uint64_t from,
//                        std::uint64_t to, DemoOutput&);
//   // The state at a level-start block `at` behind the opening chunk, from
//   // its end state; false where the opening chunk left it open (the rest
//   // of the file is then walked in one piece). `versionLineFromChunkBefore`:
//   the
//   // level's line that names the protocol is for the walk before to decide.
//   static bool AtLevelStart(const State& opening, const FramePoint& at,
//                            State& start, bool& versionLineFromChunkBefore);
//   // Whether the console has named the protocol by the end of a walk.
//   static bool NamesVersion(const State&);
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "block_walk.h"
#include "chunk_framing.h"
#include "chunk_plan.h"
#include "demo_image.h"
#include "event_record.h"
#include "output.h"
#include "worker_thread.h"

namespace scrivel {

template <typename State>
struct WalkedChunk {
  std::uint64_t from = 0;
  std::uint64_t to = kNoRangeEnd;
  FramePoint start{};
  bool atLevelStart =
      false;  // false: the opening chunk, and the chunk behind it
  EventRecord record;
  // The time the walk set last and did not send, for the next chunk.
  CarriedTime endTime{};
  State ended{};
  RangeEnd end = RangeEnd::Reached;
  bool done = false;
  bool walked =
      false;  // false where the opening chunk left the state at it open
};

// What the framing thread, the workers and the writer share, under `mutex`.
template <typename Walk>
struct ChunkedWalk {
  using State = typename Walk::State;
  ChunkedWalk(const DemoImage& image, const ChunkPlan& plan)
      : image(image), plan(plan) {}
  const DemoImage& image;
  ChunkPlan plan;
  bool keepGoing = false;
  State initial{};
  std::uint64_t firstBlock = 0;
  std::mutex mutex;
  std::condition_variable
      work;  // workers: a chunk was framed, or the opening chunk walked
  std::condition_variable room;      // the framing: a chunk was replayed
  std::condition_variable progress;  // the writer: a chunk was walked
  // A deque keeps its elements in place as the framing adds chunks.
  std::deque<WalkedChunk<State>> chunks;
  bool framingOver = false;
  std::size_t nextTake = 0;
  std::size_t written = 0;
  bool openingWalked = false;
  State openingEnd{};
  bool stop = false;
  // A thread that found no memory for its part: the walk stops, and the
  // file's reader is told (std::bad_alloc again, on its own thread).
  bool outOfMemory = false;
};

// Ends the walk for every thread: the framing, the workers, the writer.
template <typename Walk>
void StopChunkedWalk(ChunkedWalk<Walk>& walk, bool outOfMemory) {
  {
    std::lock_guard lock(walk.mutex);
    walk.stop = true;
    walk.outOfMemory = walk.outOfMemory || outOfMemory;
  }
  walk.work.notify_all();
  walk.room.notify_all();
  walk.progress.notify_all();
}

// A thread's part of the walk, which out of memory ends for all of them.
template <typename Walk, typename Part>
void WithoutMemoryEndsTheWalk(ChunkedWalk<Walk>& walk, Part part) {
  try {
    part();
  } catch (const std::bad_alloc&) {
    StopChunkedWalk(walk, true);
  }
}

// Adds a chunk for the workers, once the window has room; false when the
// walk of the file is over.
template <typename Walk>
bool PublishChunk(ChunkedWalk<Walk>& walk, const FramePoint& start,
                  bool atLevelStart, std::uint64_t to) {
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
  chunk.atLevelStart = atLevelStart;
  walk.work.notify_all();
  return true;
}

// Cuts the framed blocks into chunks as they come, in file order: the opening
// chunk up to and over the first level start, then a chunk at each level start
// at least `chunkBytes` behind the last.
template <typename Walk>
struct ChunkCutter {
  ChunkedWalk<Walk>& walk;
  FramePoint last{};
  bool atLevelStart = false;
  bool openingOver = false;
  // The block at `here` was framed, and the next one starts at `next`;
  // false when the walk of the file is over.
  bool Block(const FramePoint& here, bool levelStart, const FramePoint& next) {
    if (!levelStart) return true;
    if (!openingOver) {
      openingOver = true;
      bool more = PublishChunk(walk, last, false, next.block);
      last = next;
      return more;
    }
    if (here.block - last.block < walk.plan.chunkBytes) return true;
    bool more = PublishChunk(walk, last, atLevelStart, here.block);
    last = here;
    atLevelStart = true;
    return more;
  }
  void End() { PublishChunk(walk, last, atLevelStart, kNoRangeEnd); }
};

// Frames the whole file and publishes its chunks in order, while the walks
// start on the first ones.
template <typename Walk>
void FrameChunks(ChunkedWalk<Walk>& walk) {
  // A file that loses its data under the framing ends there.
  EventRecord lost;
  WalkGuard guard(walk.image, lost.dropping);
  MessageCursor cursor = CursorOver(walk.image);
  ChunkCutter<Walk> cutter{walk, FramePoint{walk.firstBlock}};
  std::vector<FramedRegion> regions(1);
  regions[0].end = kNoRangeEnd;
  std::vector<WorkerThread> framers;
  if constexpr (Walk::kFramesInRegions) {
    std::uint64_t bytes = walk.image.length - walk.firstBlock;
    auto count = static_cast<std::size_t>(std::max(1, walk.plan.jobs));
    regions.resize(count);
    for (std::size_t r = 1; r < count; ++r) {
      regions[r].begin = walk.firstBlock + bytes / count * r;
      regions[r - 1].end = regions[r].begin;
    }
    regions.back().end = kNoRangeEnd;
    framers.resize(count - 1);
    for (std::size_t r = 1; r < count; ++r) {
      FramedRegion& region = regions[r];
      // A region whose thread cannot be had is framed here, now.
      if (!StartThread(
              framers[r - 1],
              [&walk, &region] {
                WithoutMemoryEndsTheWalk(
                    walk, [&] { FrameRegion<Walk>(walk.image, region); });
              },
              walk.plan.threads)) {
        FrameRegion<Walk>(walk.image, region);
      }
    }
  }
  FramePoint point{walk.firstBlock};
  bool more = true;
  bool blocksEnd = false;
  for (std::size_t r = 0; r < regions.size() && more && !blocksEnd; ++r) {
    if (r != 0) framers[r - 1].Join();
    const FramedRegion& region = regions[r];
    std::size_t met = 0;
    while (more && point.block < region.end) {
      while (met < region.firstBlocks.size() &&
             region.firstBlocks[met] < point.block) {
        ++met;
      }
      // (The opening chunk ends behind its level start's block: the region's
      // chain holds no block ends, so the opening chunk is framed block by
      // block.)
      if (met < region.firstBlocks.size() &&
          region.firstBlocks[met] == point.block && cutter.openingOver) {
        for (std::size_t i = 0; i < region.levelStarts.size() && more; ++i) {
          FramePoint here{region.levelStarts[i]};
          if (here.block >= point.block) more = cutter.Block(here, true, here);
        }
        point.block = region.next;
        blocksEnd = region.blocksEnd;
        break;
      }
      FramePoint here = point;
      FramedBlock block = Walk::Frame(cursor, point);
      if (!block.framed || guard.LostData()) {
        blocksEnd = true;
        break;
      }
      // Only a level start is the cutter's business, and only there is the
      // point before the block copied to memory for it: for every other
      // block the copy stays in registers (kept in memory for each, it cost
      // .mvd's one-thread framing most of its time).
      if (block.levelStart) {
        FramePoint start = here;
        more = cutter.Block(start, true, point);
      }
    }
  }
  for (WorkerThread& framer : framers) framer.Join();
  if (more) cutter.End();
  std::lock_guard lock(walk.mutex);
  walk.framingOver = true;
  walk.work.notify_all();
}

// Walks one chunk from `state` into its record.
template <typename Walk>
void WalkChunk(const ChunkedWalk<Walk>& walk,
               WalkedChunk<typename Walk::State>& chunk,
               typename Walk::State state, bool versionLineFromChunkBefore) {
  DemoOutput out;
  out.events = &chunk.record;
  out.keepGoing = walk.keepGoing;
  out.versionLineFromChunkBefore = versionLineFromChunkBefore;
  out.dropping = &chunk.record.dropping;
  {
    WalkGuard guard(walk.image, chunk.record.dropping);
    chunk.end = Walk::Walk(walk.image, state, chunk.from, chunk.to, out);
    // The data ended under the walk: quietly, as in one forward walk.
    if (guard.LostData()) chunk.end = RangeEnd::Finished;
  }
  // A time set after the chunk's last event goes out in the next chunk's
  // replay, or not at all where that chunk sets one first.
  if (!chunk.record.dropping) chunk.endTime = {out.timePending, out.time};
  chunk.ended = state;
  chunk.walked = true;
}

constexpr std::uint64_t kTouchStripeBytes = std::uint64_t{4} << 20;

// Takes the chunks in order: the opening chunk from the file's initial state,
// the chunk behind it from the opening chunk's end state, every later one from
// the state that its level start fixes.
template <typename Walk>
void WalkChunks(ChunkedWalk<Walk>& walk, int worker) {
  using State = typename Walk::State;
  // The mapping was made without its pages: the workers bring them in,
  // stripe by stripe in file order, ahead of the framing and the walks (a
  // touch of each page; the kernel's own prefault of a range took several
  // times as long, and the walks waited for it).
  for (std::uint64_t stripe =
           static_cast<std::uint64_t>(worker) * kTouchStripeBytes;
       stripe < walk.image.length;
       stripe +=
       kTouchStripeBytes * static_cast<std::uint64_t>(walk.plan.jobs)) {
    TouchPages(walk.image, stripe, stripe + kTouchStripeBytes);
  }
  std::unique_lock lock(walk.mutex);
  for (;;) {
    if (walk.stop) return;
    std::size_t index = walk.nextTake;
    bool framed = index < walk.chunks.size();
    if (!framed && walk.framingOver) return;
    if (!framed || (index != 0 && !walk.openingWalked)) {
      walk.work.wait(lock);
      continue;
    }
    ++walk.nextTake;
    WalkedChunk<State>& chunk = walk.chunks[index];
    State state = index == 0 ? walk.initial : walk.openingEnd;
    bool versionLine = false;
    bool known =
        !chunk.atLevelStart ||
        Walk::AtLevelStart(walk.openingEnd, chunk.start, state, versionLine);
    lock.unlock();
    if (known) WalkChunk(walk, chunk, state, versionLine);
    lock.lock();
    chunk.done = true;
    if (index == 0) {
      walk.openingEnd = chunk.ended;
      walk.openingWalked = true;
      walk.work.notify_all();
    }
    if (index == walk.written) walk.progress.notify_one();
  }
}

// Replays the chunks in order into `out`, up to the chunk where the walk of
// the file ends. Where the opening chunk left the state at a level start open,
// the rest of the file is walked here, in one piece, from the state that the
// chunk before ended in.
template <typename Walk>
ReadOutcome WriteChunks(ChunkedWalk<Walk>& walk, DemoOutput& out) {
  typename Walk::State before = walk.initial;
  bool versionNamed = false;
  RangeEnd end = RangeEnd::Reached;
  // The time pending in the file's output goes through the replays, and
  // what is pending after the last is the file's output's again.
  CarriedTime carried{out.timePending, out.time};
  out.timePending = false;
  std::unique_lock lock(walk.mutex);
  for (std::size_t index = 0; end == RangeEnd::Reached; ++index) {
    while (!(index < walk.chunks.size() && walk.chunks[index].done)) {
      if (walk.stop) return ReadOutcome::Finished;  // out of memory
      walk.progress.wait(lock);
    }
    WalkedChunk<typename Walk::State>& chunk = walk.chunks[index];
    lock.unlock();
    if (chunk.walked) {
      Replay(chunk.record, *out.events, versionNamed, carried);
      if (chunk.endTime.pending) carried = chunk.endTime;
      std::string().swap(chunk.record.bytes);
      before = chunk.ended;
      end = chunk.end;
      // A record cut short (an interrupt) ends the file's output there:
      // what follows it is not the walk's next event.
      if (chunk.record.dropping && end == RangeEnd::Reached)
        end = RangeEnd::Finished;
    } else {
      if (carried.pending) SetDemoTime(out, carried.seconds);
      carried.pending = false;
      WalkGuard guard(walk.image, *out.dropping);
      end = Walk::Walk(walk.image, before, chunk.from, kNoRangeEnd, out);
      if (guard.LostData()) end = RangeEnd::Finished;
      if (end == RangeEnd::Reached) end = RangeEnd::Finished;
    }
    versionNamed = Walk::NamesVersion(before);
    lock.lock();
    walk.written = index + 1;
    walk.room.notify_one();
  }
  if (carried.pending) SetDemoTime(out, carried.seconds);
  walk.stop = true;
  walk.work.notify_all();
  walk.room.notify_one();
  return OutcomeOf(end);
}

// The walk of the whole image in one piece from the reader's state at
// `firstBlock`, as the reader's own walk goes.
template <typename Walk>
ReadOutcome WalkInOnePiece(const DemoImage& image, DemoOutput& out,
                           typename Walk::State state,
                           std::uint64_t firstBlock) {
  RangeEnd end;
  {
    WalkGuard guard(image, *out.dropping);
    end = Walk::Walk(image, state, firstBlock, kNoRangeEnd, out);
    if (guard.LostData()) end = RangeEnd::Finished;
  }
  if (*out.dropping) {
    *out.dropping = 0;
    return ReadOutcome::Finished;
  }
  return OutcomeOf(end);
}

// The walk of the whole image in chunks on `plan.jobs` workers, from the
// reader's state at `firstBlock`.
template <typename Walk>
ReadOutcome ReadInChunks(const DemoImage& image, DemoOutput& out,
                         const ChunkPlan& plan,
                         const typename Walk::State& initial,
                         std::uint64_t firstBlock) {
  ChunkedWalk<Walk> walk(image, plan);
  walk.keepGoing = out.keepGoing;
  walk.initial = initial;
  walk.firstBlock = firstBlock;
  // Threads that cannot be had mean fewer walkers; without the framing
  // thread or any walker, the file is walked in one piece here.
  std::vector<WorkerThread> threads(static_cast<std::size_t>(plan.jobs) + 1);
  if (!StartThread(
          threads[0],
          [&walk] {
            WithoutMemoryEndsTheWalk(walk, [&] { FrameChunks<Walk>(walk); });
          },
          plan.threads))
    return WalkInOnePiece<Walk>(image, out, initial, firstBlock);
  int walkers = 0;
  for (int i = 0; i < plan.jobs; ++i) {
    if (!StartThread(
            threads[static_cast<std::size_t>(i) + 1],
            [&walk, i] {
              WithoutMemoryEndsTheWalk(walk,
                                       [&] { WalkChunks<Walk>(walk, i); });
            },
            plan.threads)) {
      break;
    }
    ++walkers;
  }
  if (walkers == 0) {
    {
      std::lock_guard lock(walk.mutex);
      walk.stop = true;
    }
    walk.room.notify_all();
    walk.work.notify_all();
    threads[0].Join();
    return WalkInOnePiece<Walk>(image, out, initial, firstBlock);
  }
  ReadOutcome outcome = ReadOutcome::Finished;
  WithoutMemoryEndsTheWalk(walk, [&] { outcome = WriteChunks(walk, out); });
  for (WorkerThread& thread : threads) thread.Join();
  // The file's reader says why its output is gone.
  if (walk.outOfMemory) throw std::bad_alloc();
  // A lost page ends the file quietly, never the whole run.
  if (*out.dropping) {
    *out.dropping = 0;
    return ReadOutcome::Finished;
  }
  return outcome;
}

}  // namespace scrivel
