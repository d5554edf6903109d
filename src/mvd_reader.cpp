#include "mvd_reader.h"

#include <cstdint>
#include <string>
#include <string_view>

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

// The records of a dem_multiple block to no player, read inside the block
// only: none of them is a server message, and none is logged. A record cut
// off by the block's end ends the block's records, as in the game's client.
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

// Walks the block whose length field is at the cursor; returns false when
// the walk of the file is over.
bool ReadLengthBlock(MessageCursor& cursor, MultiViewReader& reader,
                     std::uint8_t msec, std::uint8_t type, unsigned player,
                     std::uint64_t& blockStart) {
  std::uint32_t players = 0;
  if (type == dem_multiple) {
    if (Remaining(cursor) < 4) return false;
    players = static_cast<std::uint32_t>(ReadLong(cursor));
  }
  // A header cut off by the end of the data holds no message.
  if (Remaining(cursor) < 4) return false;
  auto length = static_cast<std::uint32_t>(ReadLong(cursor));
  std::uint64_t blockEnd = cursor.position + length;
  if (type == dem_multiple && players == 0) {
    // Without MVD1 0x20 the client steps over such a block unread.
    if (reader.walk.layout.mvd1 & MVD_PEXT1_HIDDEN_MESSAGES) {
      WalkHiddenRecords(cursor, blockEnd, reader.walk);
    }
    EndRun(reader);
    blockStart = blockEnd;
    return true;
  }
  BlockEnd end = WalkQuakeWorldMessages(cursor, blockEnd, reader.walk);
  if (end == BlockEnd::Stopped) return false;
  LogUnlessCopy(reader, msec, type, player);
  blockStart = blockEnd;
  return end == BlockEnd::Complete;
}

void WalkBlocks(MessageCursor& cursor, MultiViewReader& reader) {
  std::uint64_t blockStart = 0;
  while (blockStart < cursor.length) {
    if (cursor.length - blockStart < kBlockHeaderBytes) return;
    SetPosition(cursor, blockStart);
    std::uint8_t msec = ReadByte(cursor);
    std::uint8_t command = ReadByte(cursor);
    std::uint8_t type = command & kMultiViewTypeMask;
    unsigned player = command >> kMultiViewPlayerShift;
    reader.time += msec * kSecondsPerTimeUnit;
    reader.walk.out.time = reader.time;
    switch (type) {
      case dem_cmd:
        EndRun(reader);
        blockStart += kBlockHeaderBytes + kCmdBodyBytes;
        break;
      case dem_set:
        EndRun(reader);
        blockStart += kBlockHeaderBytes + kSetBodyBytes;
        break;
      case dem_read:
      case dem_multiple:
      case dem_single:
      case dem_stats:
      case dem_all:
        if (!ReadLengthBlock(cursor, reader, msec, type, player, blockStart))
          return;
        break;
      default:
        ReportStop(reader.walk.out, StopScope::WholeFile,
                   "unknown block at 0x%llX\n",
                   static_cast<unsigned long long>(blockStart));
        reader.walk.stopped = true;
        return;
    }
  }
}

}  // namespace

ReadOutcome ReadMultiViewDemoObserved(const DemoImage& image, DemoOutput& out,
                                      const QuakeWorldBlockObserver* observer) {
  MessageCursor cursor = CursorOver(image);
  MultiViewReader reader{
      .walk = {.out = out,
               .layout = NegotiatedLayout(0, 0, 0, false, true),
               .observer = observer}};
  WalkBlocks(cursor, reader);
  return reader.walk.stopped ? ReadOutcome::Stopped : ReadOutcome::Finished;
}

ReadOutcome ReadMultiViewDemo(const DemoImage& image, DemoOutput& out) {
  return ReadMultiViewDemoObserved(image, out, nullptr);
}

}  // namespace scrivel
