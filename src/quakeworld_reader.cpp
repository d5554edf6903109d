/*
 * Walks a demo block by block, from a start offset up to a bound, and feeds what the blocks hold
 * to a DemoOutput. Each block is framed first, which gives its end, its time and the span of its
 * messages; the message walk then runs over that span. The layout and protocol version are carried
 * from block to block in the walk and handed between ranges through QuakeWorldState. The plain,
 * observed and chunked reads share this one loop.
 */
#include "quakeworld_reader.h"

#include <cstdint>
#include <optional>

#include "block_framing.h"
#include "block_walk.h"
#include "demo_image.h"
#include "parallel_walk.h"
#include "quakeworld_messages.h"
#include "quakeworld_protocol.h"

namespace scrivel {

namespace {

using namespace qw;

RangeEnd WalkBlocks(MessageCursor& cursor, QuakeWorldWalk& walk,
                    std::uint64_t from, std::uint64_t to) {
  std::uint64_t blockStart = from;
  // The readable formats count a .qwd's times from the file's first time
  // stamp: a walk's first goes out though no event follows it (the analysis
  // keeps the file's first and lets a later one wait for its event).
  bool firstStamp = true;
  while (blockStart < to) {
    // The bound may lie beyond the data, as it does for a read of the whole file, so the cursor's
    // limit is tested apart from it.
    if (blockStart >= Limit(cursor)) return RangeEnd::Finished;
    QuakeWorldBlock block = ReadQuakeWorldBlock(cursor, blockStart);
    if (block.setsTime) SetDemoTime(walk.out, block.time);
    if (block.setsTime && firstStamp) {
      SendPendingTime(walk.out);
      firstStamp = false;
    }
    // Asked ahead of walkOn, so that an unknown block is reported even where walkOn is unset too.
    if (block.unknown) return StopAtUnknownBlock(walk, blockStart);
    if (!block.walkOn) return RangeEnd::Finished;
    if (block.hasMessages) {
      SetPosition(cursor, block.messages);
      BlockEnd end = WalkQuakeWorldMessages(cursor, block.end, walk);
      if (end == BlockEnd::Stopped) return RangeEnd::Stopped;
      // A line still pending is flushed even when the messages broke off early; only a stopped
      // walk returns without it.
      FlushPendingLine(walk.out, walk.line);
      if (end != BlockEnd::Complete) return RangeEnd::Finished;
    }
    // The next start comes from the framing, not from where the message walk left the cursor. A
    // block is walked whole by the range it starts in: with a bound of 100, one spanning 90 to 130
    // belongs here.
    blockStart = block.end;
  }
  return RangeEnd::Reached;
}

struct QuakeWorldChunks {
  using State = QuakeWorldState;
  static constexpr bool kFramesInRegions = true;
  static FramedBlock Frame(MessageCursor& cursor, FramePoint& point) {
    if (point.block >= Limit(cursor)) return {};
    QuakeWorldBlock block = ReadQuakeWorldBlock(cursor, point.block);
    if (!block.walkOn) return {};
    bool levelStart =
        block.hasMessages &&
        FirstMessageIs(cursor, block.messages, block.end, svc_serverdata);
    // Moved only past a block that can be walked; a refused one leaves the point at its start.
    point.block = block.end;
    return {true, levelStart};
  }
  static RangeEnd Walk(const DemoImage& image, State& state, std::uint64_t from,
                       std::uint64_t to, DemoOutput& out) {
    return WalkQuakeWorldBlocks(image, state, from, to, out, nullptr);
  }
  // A server data message negotiates the whole layout anew; the version is
  // the first level's for the rest of the file.
  static bool AtLevelStart(const State& opening, const FramePoint&,
                           State& start, bool&) {
    start = opening;
    return opening.protocolVersion != 0;
  }
  static bool NamesVersion(const State& state) {
    return state.protocolVersion != 0;
  }
};

QuakeWorldState InitialState() { return {NegotiatedLayout({}, false, 0), 0}; }

}  // namespace

RangeEnd WalkQuakeWorldBlocks(const DemoImage& image, QuakeWorldState& state,
                              std::uint64_t from, std::uint64_t to,
                              DemoOutput& out,
                              const QuakeWorldBlockObserver* observer) {
  MessageCursor cursor = CursorOver(image);
  QuakeWorldWalk walk{.out = out,
                      .layout = state.layout,
                      .observer = observer,
                      .protocolVersion = state.protocolVersion};
  RangeEnd end = WalkBlocks(cursor, walk, from, to);
  // Written back however the walk ended, so a later range given this state continues from it.
  state.layout = walk.layout;
  state.protocolVersion = walk.protocolVersion;
  return end;
}

ReadOutcome ReadQuakeWorldDemoObserved(
    const DemoImage& image, DemoOutput& out,
    const QuakeWorldBlockObserver* observer) {
  QuakeWorldState state = InitialState();
  return OutcomeOf(
      WalkQuakeWorldBlocks(image, state, 0, kNoRangeEnd, out, observer));
}

ReadOutcome ReadQuakeWorldDemo(const DemoImage& image, DemoOutput& out) {
  return ReadQuakeWorldDemoObserved(image, out, nullptr);
}

ReadOutcome ReadQuakeWorldDemoInChunks(const DemoImage& image, DemoOutput& out,
                                       const ChunkPlan& plan) {
  return ReadInChunks<QuakeWorldChunks>(image, out, plan, InitialState(), 0);
}

}  // namespace scrivel
