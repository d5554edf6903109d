#include "mvd_reader.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "parallel_walk.h"
#include "quakeworld_protocol.h"

namespace scrivel {

namespace {

using namespace qw;

// The time byte (milliseconds since the previous block) and the type byte.
constexpr std::uint64_t kBlockHeaderBytes = 2;
// Bodies of the blocks that have no length: a client command, and the
// two sequence numbers.
constexpr std::uint64_t kCmdBodyBytes = 36;
constexpr std::uint64_t kSetBodyBytes = 8;
constexpr double kSecondsPerTimeUnit = 0.001;

// A server sends a message meant for several players (a team message, a
// print to each) as one dem_single block per recipient, back to back, all
// at the same time. A run is such a sequence: the text of the block that
// began it and the players it has reached.
struct CopyRun {
  std::string text;
  std::uint32_t players = 0;  // bit per player
};

struct MultiViewReader {
  QuakeWorldWalk walk;
  double time = 0;  // seconds since the recording began
  MultiViewReadTarget readTarget{};
  CopyRun run{};
  bool previousSingle = false;  // the block before was a dem_single
  unsigned previousPlayer = 0;  // ... to this player
};

std::uint32_t PlayerBit(unsigned player) { return std::uint32_t{1} << player; }

// Any block other than a copy ends the run.
void EndRun(MultiViewReader& reader) {
  reader.run.text.clear();
  reader.run.players = 0;
  reader.previousSingle = false;
}

// Logs the block's line, unless it is a copy: a dem_single block at time 0
// right behind a dem_single block to another player, with the same non-empty
// text as the block that began the run, to a player the run has not reached.
void LogUnlessCopy(MultiViewReader& reader, std::uint8_t msec,
                   std::uint8_t type, unsigned player) {
  PendingLine& line = reader.walk.line;
  CopyRun& run = reader.run;
  if (type != dem_single) {
    EndRun(reader);
    FlushPendingLine(reader.walk.out, line);
    return;
  }
  bool copy = msec == 0 && reader.previousSingle &&
              reader.previousPlayer != player && line.length != 0 &&
              !(run.players & PlayerBit(player)) &&
              PendingText(line) == std::string_view(run.text);
  if (copy) {
    run.players |= PlayerBit(player);
    EmptyPendingLine(line);
  } else {
    run.text.assign(PendingText(line));
    run.players = PlayerBit(player);
    FlushPendingLine(reader.walk.out, line);
  }
  reader.previousSingle = true;
  reader.previousPlayer = player;
}

// The records of a block to no player, read inside the block only: none of them
// is a server message, and none is logged. A record cut off by the block's end
// ends the block's records, as in the game's client.
void WalkHiddenRecords(const MessageCursor& cursor, std::uint64_t blockEnd,
                       const QuakeWorldWalk& walk) {
  MessageCursor records = cursor;
  if (blockEnd < records.length) records.length = blockEnd;
  MessageCursor pause = records;
  if (Remaining(records) == kHiddenPauseBlockBytes &&
      ReadShort(pause) == mvdhidden_paused_duration) {
    Skip(records, kHiddenPauseBlockBytes);  // type, milliseconds
  }
  while (!AtEnd(records)) {
    auto length = static_cast<std::uint32_t>(ReadLong(records));
    std::uint16_t type = ReadShort(records);
    while (type == kHiddenTypeExtended && !records.overrun) {
      type = ReadShort(records);
    }
    Skip(records, length);
  }
  ReportBlockEnd(walk, records.position, blockEnd);
}

// What a block's header tells; the walk and the framing pass step with it
// alike.
struct BlockHeader {
  bool complete = false;  // false: a header cut off by the end of the data
  bool known = true;      // a type the walk knows
  bool whole = true;      // the length fields are there too
  std::uint8_t msec = 0;
  std::uint8_t type = 0;
  unsigned player = 0;
  std::uint32_t players = 0;  // of a dem_multiple block
  std::uint64_t messages = 0;
  std::uint64_t end = 0;
};

// The target after a block with messages: its own, or for a dem_read the
// one before it.
MultiViewReadTarget TargetAfter(const MultiViewReadTarget& target,
                                const BlockHeader& block) {
  switch (block.type) {
    case dem_multiple: return {block.type, block.players};
    case dem_single:
    case dem_stats: return {block.type, block.player};
    case dem_all: return {block.type, 0};
    default: return target;
  }
}

BlockHeader ReadBlockHeader(MessageCursor& cursor, std::uint64_t blockStart) {
  BlockHeader block;
  if (cursor.length - blockStart < kBlockHeaderBytes) return block;
  block.complete = true;
  SetPosition(cursor, blockStart);
  block.msec = ReadByte(cursor);
  std::uint8_t command = ReadByte(cursor);
  block.type = command & kMultiViewTypeMask;
  block.player = command >> kMultiViewPlayerShift;
  switch (block.type) {
    case dem_cmd:
      block.end = blockStart + kBlockHeaderBytes + kCmdBodyBytes;
      break;
    case dem_set:
      block.end = blockStart + kBlockHeaderBytes + kSetBodyBytes;
      break;
    case dem_read:
    case dem_multiple:
    case dem_single:
    case dem_stats:
    case dem_all: {
      if (block.type == dem_multiple) {
        if (Remaining(cursor) < 4) {
          block.whole = false;
          break;
        }
        block.players = static_cast<std::uint32_t>(ReadLong(cursor));
      }
      if (Remaining(cursor) < 4) {
        block.whole = false;
        break;
      }
      auto length = static_cast<std::uint32_t>(ReadLong(cursor));
      block.messages = cursor.position;
      block.end = block.messages + length;
      break;
    }
    default: block.known = false; break;
  }
  return block;
}

// Walks the messages of a block that has a length; the cursor stands at
// them.
BlockEnd ReadLengthBlock(MessageCursor& cursor, MultiViewReader& reader,
                         const BlockHeader& block) {
  reader.readTarget = TargetAfter(reader.readTarget, block);
  if (IsHiddenTarget(reader.readTarget)) {
    // Without MVD1 0x20 the client steps over such a block unread.
    if (reader.walk.layout.hiddenRecords) {
      WalkHiddenRecords(cursor, block.end, reader.walk);
    }
    EndRun(reader);
    return BlockEnd::Complete;
  }
  BlockEnd end = WalkQuakeWorldMessages(cursor, block.end, reader.walk);
  if (end == BlockEnd::Stopped) return end;
  LogUnlessCopy(reader, block.msec, block.type, block.player);
  return end;
}

RangeEnd WalkBlocks(MessageCursor& cursor, MultiViewReader& reader,
                    std::uint64_t from, std::uint64_t to) {
  std::uint64_t blockStart = from;
  while (blockStart < to) {
    if (blockStart >= cursor.length) return RangeEnd::Finished;
    BlockHeader block = ReadBlockHeader(cursor, blockStart);
    if (!block.complete) return RangeEnd::Finished;
    reader.time += block.msec * kSecondsPerTimeUnit;
    SetDemoTime(reader.walk.out, reader.time);
    if (!block.known) return StopAtUnknownBlock(reader.walk, blockStart);
    if (!block.whole) return RangeEnd::Finished;
    if (block.type == dem_cmd || block.type == dem_set) {
      EndRun(reader);
    } else {
      BlockEnd end = ReadLengthBlock(cursor, reader, block);
      if (end == BlockEnd::Stopped) return RangeEnd::Stopped;
      if (end != BlockEnd::Complete) return RangeEnd::Finished;
    }
    blockStart = block.end;
  }
  return RangeEnd::Reached;
}

// A chunk starts only behind a block that is no dem_single, where no run of
// copies is under way (the reader's run state is then empty), and at a
// block whose messages are walked as such; the read target there is the
// one the headers before it name.
struct MultiViewChunks {
  using State = MultiViewState;
  static constexpr bool kFramesInRegions = false;
  static FramedBlock Frame(MessageCursor& cursor, FramePoint& point) {
    if (point.block >= cursor.length) return {};
    BlockHeader block = ReadBlockHeader(cursor, point.block);
    if (!block.complete || !block.known || !block.whole) return {};
    MultiViewReadTarget target = TargetAfter(
        {point.readTargetType, point.readTargetTo}, block);
    bool walksMessages = block.messages != 0 && !IsHiddenTarget(target);
    bool levelStart =
        !point.afterSingle && walksMessages &&
        FirstMessageIs(cursor, block.messages, block.end, svc_serverdata);
    point.time += block.msec * kSecondsPerTimeUnit;
    point.afterSingle = block.type == dem_single;
    point.readTargetType = target.type;
    point.readTargetTo = target.to;
    point.block = block.end;
    return {true, levelStart};
  }
  static RangeEnd Walk(const DemoImage& image, State& state, std::uint64_t from,
                       std::uint64_t to, DemoOutput& out) {
    return WalkMultiViewBlocks(image, state, from, to, out, nullptr);
  }
  // As in a .qwd, and the time is the sum that the framing made.
  static bool AtLevelStart(const State& opening, const FramePoint& at,
                           State& start, bool&) {
    start = opening;
    start.time = at.time;
    start.readTarget = {at.readTargetType, at.readTargetTo};
    return opening.walk.protocolVersion != 0;
  }
  static bool NamesVersion(const State& state) {
    return state.walk.protocolVersion != 0;
  }
};

MultiViewState InitialState() {
  return {{NegotiatedLayout({}, true, 0), 0}, 0, {}};
}

}  // namespace

bool IsHiddenTarget(const MultiViewReadTarget& target) {
  return target.type == qw::dem_multiple && target.to == 0;
}

RangeEnd WalkMultiViewBlocks(const DemoImage& image, MultiViewState& state,
                             std::uint64_t from, std::uint64_t to,
                             DemoOutput& out,
                             const QuakeWorldBlockObserver* observer) {
  MessageCursor cursor = CursorOver(image);
  MultiViewReader reader{
      .walk = {.out = out,
               .layout = state.walk.layout,
               .observer = observer,
               .protocolVersion = state.walk.protocolVersion},
      .time = state.time,
      .readTarget = state.readTarget};
  RangeEnd end = WalkBlocks(cursor, reader, from, to);
  state.walk.layout = reader.walk.layout;
  state.walk.protocolVersion = reader.walk.protocolVersion;
  state.time = reader.time;
  state.readTarget = reader.readTarget;
  return end;
}

ReadOutcome ReadMultiViewDemoObserved(const DemoImage& image, DemoOutput& out,
                                      const QuakeWorldBlockObserver* observer) {
  MultiViewState state = InitialState();
  return OutcomeOf(
      WalkMultiViewBlocks(image, state, 0, kNoRangeEnd, out, observer));
}

ReadOutcome ReadMultiViewDemo(const DemoImage& image, DemoOutput& out) {
  return ReadMultiViewDemoObserved(image, out, nullptr);
}

ReadOutcome ReadMultiViewDemoInChunks(const DemoImage& image, DemoOutput& out,
                                      const ChunkPlan& plan) {
  return ReadInChunks<MultiViewChunks>(image, out, plan, InitialState(), 0);
}

}  // namespace scrivel
