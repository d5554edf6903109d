// The walk of a block's messages and of a file's length-prefixed blocks,
// as every reader shares it: how the reading of an image ends and its walk
// under the guard of a mapping, where a block's messages end, how a stop
// inside a block ends it, and the reads that report a print.
#pragma once

#include <cstdint>
#include <utility>

#include "block_framing.h"
#include "demo_image.h"
#include "message_cursor.h"
#include "output.h"

namespace scrivel {

// How the reading of one demo file ended.
enum class ReadOutcome {
  Finished,  // the walk reached the end of the data, or its end marker
  Stopped,   // the reader gave the file up with a console message
  // The file reached Quake II message 19, an assertion in the game's own
  // client, which ends the whole run.
  AssertionFailed,
};

// A reader's walk of a whole image.
using ImageReader = ReadOutcome (*)(const DemoImage& image, DemoOutput& out);

// Walks the image with `read` under the guard of its mapping (WalkGuard):
// a file cut during the walk ends the data where its pages were lost, the
// missing pages read as zeros, and everything the walk would write from
// that moment on is dropped, so the output is what the walk wrote before it
// reached the lost bytes.
ReadOutcome ReadGuarded(const DemoImage& image, DemoOutput& out,
                        ImageReader read);

// How the walk of one block's messages ended.
enum class BlockEnd {
  Complete,  // the cursor reached the block's end
  DataEnd,   // a message could not be read whole inside the image
  Stopped,   // the reader stopped the file with a console message
};

// Walks messages while the cursor is before `blockEnd`, testing the end only
// between messages. `readMessage` reads one message and returns false when
// the reader stops the file. A message that overran the image ends the walk.
template <typename ReadMessage>
BlockEnd WalkBlockMessages(MessageCursor& cursor, std::uint64_t blockEnd,
                           ReadMessage&& readMessage) {
  while (Position(cursor) < blockEnd) {
    if (!readMessage()) return BlockEnd::Stopped;
    if (Overran(cursor)) return BlockEnd::DataEnd;
  }
  return BlockEnd::Complete;
}

// A block whose walk a stop ended. Without keep-going the file ends there
// and the block's text is dropped. With it, the text read before the stop
// is kept and the block counts as complete, so the walk goes on at the next
// block.
inline BlockEnd EndStoppedBlock(DemoOutput& out, PendingLine& line) {
  bool goesOn = out.skipRestOfBlock;
  if (goesOn) FlushPendingLine(out, line);
  WritePendingStop(out);
  out.skipRestOfBlock = false;
  return goesOn ? BlockEnd::Complete : BlockEnd::Stopped;
}

// Walks one block's messages with its print text gathered in `line`: the
// line is emptied first and written to the log when the walk ends, also when
// a message could not be read whole (the block's complete messages keep
// their text); a stop drops it, unless keep-going skips the rest of the
// block.
template <typename ReadMessage>
BlockEnd WalkBlockWithPendingLine(MessageCursor& cursor, std::uint64_t blockEnd,
                                  DemoOutput& out, PendingLine& line,
                                  ReadMessage&& readMessage) {
  EmptyPendingLine(line);
  BlockEnd end = WalkBlockMessages(cursor, blockEnd, readMessage);
  if (end == BlockEnd::Stopped) return EndStoppedBlock(out, line);
  FlushPendingLine(out, line);
  return end;
}

// How a walk over the blocks that start in [from, to) ended.
enum class RangeEnd {
  Reached,   // the next block starts at `to`: the walk of the file goes on
  Finished,  // the blocks or the data ended (or the end marker came)
  Stopped,   // the reader gave the file up with a console message
  // The file reached Quake II message 19, an assertion in the game's own
  // client, which ends the whole run.
  AssertionFailed,
};

// The walk of a whole file is the walk from its first block to no end.
constexpr std::uint64_t kNoRangeEnd = UINT64_MAX;

inline ReadOutcome OutcomeOf(RangeEnd end) {
  switch (end) {
    case RangeEnd::Stopped: return ReadOutcome::Stopped;
    case RangeEnd::AssertionFailed: return ReadOutcome::AssertionFailed;
    default: return ReadOutcome::Finished;
  }
}

// `blockWalked(block)` runs after each block walked whole, with the cursor
// where its last message ended: beyond `block.end` when that message ran
// past the block's end (the walk goes on at `block.end` all the same).
template <typename ReadMessage, typename BlockWalked>
RangeEnd WalkLengthPrefixedBlocks(MessageCursor& cursor, std::uint64_t from,
                                  std::uint64_t to,
                                  const LengthPrefixedBlocks& framing,
                                  DemoOutput& out, PendingLine& line,
                                  ReadMessage&& readMessage,
                                  BlockWalked&& blockWalked) {
  std::uint64_t blockStart = from;
  BlockExtent block;
  while (blockStart < to) {
    if (!NextLengthPrefixedBlock(cursor, blockStart, framing, block)) {
      return RangeEnd::Finished;
    }
    SetPosition(cursor, block.messages);
    BlockEnd end =
        WalkBlockWithPendingLine(cursor, block.end, out, line, readMessage);
    if (end == BlockEnd::Stopped) return RangeEnd::Stopped;
    if (end == BlockEnd::DataEnd) return RangeEnd::Finished;
    blockWalked(std::as_const(block));
    blockStart = block.end;
  }
  return RangeEnd::Reached;
}

template <typename ReadMessage>
RangeEnd WalkLengthPrefixedBlocks(MessageCursor& cursor, std::uint64_t from,
                                  std::uint64_t to,
                                  const LengthPrefixedBlocks& framing,
                                  DemoOutput& out, PendingLine& line,
                                  ReadMessage&& readMessage) {
  return WalkLengthPrefixedBlocks(cursor, from, to, framing, out, line,
                                  readMessage, [](const BlockExtent&) {});
}

// A print message's text (after the level byte, where the protocol sends
// one) onto the block's line; an empty text adds nothing.
inline void ReadPrint(MessageCursor& cursor, PendingLine& line,
                      int level = kNoPrintLevel) {
  std::string_view text = ReadString(cursor);
  if (!Overran(cursor) && !text.empty()) AppendPrint(line, text, level);
}

// Shows "unknown game msg = 0x%02X @ 0x%X" with the offset of the byte behind
// the opcode (where the cursor stands) and returns false: the file is given
// up there (with keep-going, the rest of the block).
bool StopOnUnknownMessageAt(DemoOutput& out, std::uint8_t opcode,
                            std::uint64_t position);
inline bool StopOnUnknownMessage(DemoOutput& out, std::uint8_t opcode,
                                 const MessageCursor& cursor) {
  return StopOnUnknownMessageAt(out, opcode, Position(cursor));
}

}  // namespace scrivel
