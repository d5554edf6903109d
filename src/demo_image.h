// A demo file in memory and the bounded cursor that every reader walks it
// with. Nothing outside this module touches demo bytes by pointer.
#pragma once

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "output.h"

namespace scrivel {

enum class ReadOutcome;

// An image is either a read-only mapping of the file (`mappedBytes` is the
// extent of the mapping) or heap memory that a read filled; a small image's
// memory is kept for the thread's next small image (`reusable`).
struct ImageRelease {
  std::uint64_t mappedBytes = 0;
  bool reusable = false;
  void operator()(std::uint8_t* bytes) const;
};

// The whole demo file; `length` is what the read delivered, or the size the
// file had once it was mapped: the image's extent even when the file changed
// size after it was measured.
struct DemoImage {
  std::unique_ptr<std::uint8_t[], ImageRelease> bytes;
  std::uint64_t length = 0;
};

// Loads the whole stream: a regular file of 2 MiB or more is mapped
// read-only, so nothing is copied; a smaller one, and what cannot be mapped
// (a stream without a descriptor, a special file), is read with one read,
// a small one into memory that the thread's previous small image used. On
// failure returns nothing and, where `failure` is given, points it at the
// console text that says why
// ("File error\n" or "Memory error\n").
// `prefault` false leaves a mapping's pages to be faulted in by the walk
// (a walk on several threads brings them in with PrefaultPages, a slice
// each).
std::optional<DemoImage> LoadDemoFile(std::FILE* demo,
                                      const char** failure = nullptr,
                                      bool prefault = true);

// Brings the pages of [from, to) of a mapped image into memory at once,
// where the kernel can; only a hint.
void PrefaultPages(const DemoImage& image, std::uint64_t from,
                   std::uint64_t to);

using ImageReader = ReadOutcome (*)(const DemoImage& image, DemoOutput& out);

// Walks the image with `read`. The pages of a mapped image vanish when
// another process truncates the file during the walk; a touch of one then
// ends the data there: the missing pages read as zeros, and everything the
// walk would write from that moment on is dropped, so the output is what
// the walk wrote before it reached the lost bytes.
ReadOutcome ReadGuarded(const DemoImage& image, DemoOutput& out,
                        ImageReader read);

// The same guard around a walk that is not one reader's whole walk (a chunk
// of a file walked on a worker): while it stands, a lost page of the image
// sets `dropping` (the flag of the log, or of the record, that the walk
// writes into), and `LostData` tells whether that happened.
struct WalkGuard {
  WalkGuard(const DemoImage& image, volatile std::sig_atomic_t& dropping);
  ~WalkGuard();
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;
  bool LostData() const { return dropping != 0; }
  volatile std::sig_atomic_t& dropping;
  void* previous = nullptr;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// A read position in an image. A read that would pass the end marks the
// cursor as overrun: the flag is sticky, and every read after it gives 0 and
// moves nothing, so a walk can check once per message instead of per field.
struct MessageCursor {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  bool overrun = false;
};

// The longest string a read takes at once, as the games' own string reads.
constexpr std::size_t kMaxStringCharacters = 2047;

// Every primitive is inline, and nothing takes the cursor's address out of
// sight of the compiler, so a reader's walk keeps the position in a register
// instead of storing and reloading it for every field.

inline MessageCursor CursorOver(const DemoImage& image) {
  MessageCursor cursor;
  cursor.data = image.bytes.get();
  cursor.length = image.length;
  return cursor;
}

// Moves the cursor to an offset in the image; an offset past the end marks
// the cursor as overrun.
inline void SetPosition(MessageCursor& cursor, std::uint64_t position) {
  if (position > cursor.length) {
    cursor.overrun = true;
    return;
  }
  cursor.position = position;
}
inline bool AtEnd(const MessageCursor& cursor) {
  return cursor.overrun || cursor.position >= cursor.length;
}
inline std::uint64_t Remaining(const MessageCursor& cursor) {
  return cursor.length - cursor.position;
}

inline std::uint8_t ReadByte(MessageCursor& cursor) {
  if (cursor.overrun || cursor.position >= cursor.length) {
    cursor.overrun = true;
    return 0;
  }
  return cursor.data[cursor.position++];
}

inline std::uint16_t ReadShort(MessageCursor& cursor) {
  if (cursor.overrun || Remaining(cursor) < 2) {
    cursor.overrun = true;
    return 0;
  }
  const std::uint8_t* at = cursor.data + cursor.position;
  cursor.position += 2;
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

inline std::int32_t ReadLong(MessageCursor& cursor) {
  if (cursor.overrun || Remaining(cursor) < 4) {
    cursor.overrun = true;
    return 0;
  }
  const std::uint8_t* at = cursor.data + cursor.position;
  cursor.position += 4;
  std::uint32_t value = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                        std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
  return static_cast<std::int32_t>(value);
}

inline float ReadFloat(MessageCursor& cursor) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(ReadLong(cursor)));
}

inline void Skip(MessageCursor& cursor, std::uint64_t count) {
  if (cursor.overrun || Remaining(cursor) < count) {
    cursor.overrun = true;
    return;
  }
  cursor.position += count;
}

// The extent of the string at the cursor: its characters, and the bytes it
// consumes (its terminator included, unless the 2047-character limit cut it).
// `complete` is false when the image ends before the string does.
struct StringExtent {
  std::size_t characters = 0;
  std::size_t consumed = 0;
  bool complete = false;
};

inline StringExtent MeasureString(const MessageCursor& cursor) {
  if (cursor.overrun) return {};
  std::uint64_t window = Remaining(cursor);
  if (window > kMaxStringCharacters) window = kMaxStringCharacters;
  if (window == 0) return {};
  const std::uint8_t* start = cursor.data + cursor.position;
  const void* zero = std::memchr(start, 0, window);
  if (zero != nullptr) {
    std::size_t characters = static_cast<std::size_t>(
        static_cast<const std::uint8_t*>(zero) - start);
    return {characters, characters + 1, true};
  }
  if (window == kMaxStringCharacters) {
    return {kMaxStringCharacters, kMaxStringCharacters, true};
  }
  return {};
}

// Reads a zero-terminated string of at most 2047 characters and returns it
// as a view into the image (the terminator is not part of it). After 2047
// characters the read stops and the rest stays for the next read. A string
// cut off by the end of the image overruns the cursor.
inline std::string_view ReadString(MessageCursor& cursor) {
  StringExtent extent = MeasureString(cursor);
  if (!extent.complete) {
    cursor.overrun = true;
    return {};
  }
  std::string_view text(
      reinterpret_cast<const char*>(cursor.data + cursor.position),
      extent.characters);
  cursor.position += extent.consumed;
  return text;
}

// Steps over a string by the same rule as ReadString. Returns the number of
// characters stepped over (0 for an empty string or an overrun).
inline std::size_t SkipString(MessageCursor& cursor) {
  StringExtent extent = MeasureString(cursor);
  if (!extent.complete) {
    cursor.overrun = true;
    return 0;
  }
  cursor.position += extent.consumed;
  return extent.characters;
}

// Steps past the first occurrence of `byte`; at the end of the image without
// one, the cursor stands at the end (not overrun).
inline void SkipPast(MessageCursor& cursor, std::uint8_t byte) {
  if (cursor.overrun || Remaining(cursor) == 0) return;
  const std::uint8_t* start = cursor.data + cursor.position;
  const void* found = std::memchr(start, byte, Remaining(cursor));
  if (found == nullptr) {
    cursor.position = cursor.length;
    return;
  }
  auto before = static_cast<const std::uint8_t*>(found) - start;
  cursor.position += static_cast<std::uint64_t>(before) + 1;
}

// How the walk of one block's messages ended.
enum class BlockEnd {
  Complete,  // the cursor reached the block's end
  DataEnd,   // a message could not be read whole inside the image
  Stopped,   // the reader stopped the file with a console message
};

// How the reading of one demo file ended.
enum class ReadOutcome {
  Finished,  // the walk reached the end of the data, or its end marker
  Stopped,   // the reader gave the file up with a console message
  EndRun,    // the file ends the whole run (Quake II message 19)
};

// Walks messages while the cursor is before `blockEnd`, testing the end only
// between messages. `readMessage` reads one message and returns false when
// the reader stops the file. A message that overran the image ends the walk.
template <typename ReadMessage>
BlockEnd WalkBlockMessages(MessageCursor& cursor, std::uint64_t blockEnd,
                           ReadMessage&& readMessage) {
  while (cursor.position < blockEnd) {
    if (!readMessage()) return BlockEnd::Stopped;
    if (cursor.overrun) return BlockEnd::DataEnd;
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

// Blocks that begin with a 4-byte length of their messages, then further
// header bytes of their own (`headerBytes` counts the length too). A header
// cut off by the end of the data holds no message; a block that cannot be
// walked whole ends the walk. `endMarker`, where the format has one, stands
// in place of a length after the last block.
struct LengthPrefixedBlocks {
  std::uint64_t headerBytes;
  std::optional<std::uint32_t> endMarker;
};

struct BlockExtent {
  std::uint64_t messages;  // where the block's messages begin
  std::uint64_t end;       // where the next block begins
};

// The block at `blockStart`; false where the blocks of the file end. The
// walk and the framing pass both step from block to block with it.
inline bool NextLengthPrefixedBlock(MessageCursor& cursor,
                                    std::uint64_t blockStart,
                                    const LengthPrefixedBlocks& framing,
                                    BlockExtent& block) {
  if (blockStart >= cursor.length ||
      cursor.length - blockStart < framing.headerBytes) {
    return false;
  }
  SetPosition(cursor, blockStart);
  auto messageBytes = static_cast<std::uint32_t>(ReadLong(cursor));
  if (framing.endMarker && messageBytes == *framing.endMarker) return false;
  block.messages = blockStart + framing.headerBytes;
  block.end = block.messages + messageBytes;
  return true;
}

// How a walk over the blocks that start in [from, to) ended.
enum class RangeEnd {
  Reached,   // the next block starts at `to`: the walk of the file goes on
  Finished,  // the blocks or the data ended (or the end marker came)
  Stopped,   // the reader gave the file up with a console message
  EndRun,    // the file ends the whole run (Quake II message 19)
};

// The walk of a whole file is the walk from its first block to no end.
constexpr std::uint64_t kNoRangeEnd = UINT64_MAX;

inline ReadOutcome OutcomeOf(RangeEnd end) {
  switch (end) {
    case RangeEnd::Stopped: return ReadOutcome::Stopped;
    case RangeEnd::EndRun: return ReadOutcome::EndRun;
    default: return ReadOutcome::Finished;
  }
}

// `blockWalked(blockEnd)` runs after each block walked whole, with the
// cursor where its last message ended: beyond `blockEnd` when that message
// ran past the block's end (the walk goes on at `blockEnd` all the same).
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
    blockWalked(block.end);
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
                                  readMessage, [](std::uint64_t) {});
}

// A print message's text (after the level byte, where the protocol sends
// one) onto the block's line; an empty text adds nothing.
inline void ReadPrint(MessageCursor& cursor, PendingLine& line,
                      int level = kNoPrintLevel) {
  std::string_view text = ReadString(cursor);
  if (!cursor.overrun && !text.empty()) AppendPrint(line, text, level);
}

// A field that a flag announces: present, `bytes` wide, when `mask` is set.
struct GatedField {
  std::uint32_t mask;
  std::uint8_t bytes;
};

// Steps over the announced fields in the order of the table.
inline void SkipGatedFields(MessageCursor& cursor, std::uint32_t flags,
                            std::span<const GatedField> fields) {
  for (const GatedField& field : fields) {
    if (flags & field.mask) Skip(cursor, field.bytes);
  }
}

// The total width of the gated fields that any flags announce, as one
// table per flags byte worked out at compile time from a field table. Where
// the fields are only stepped over, their sum is all a walk needs, and two
// to four lookups find it without a branch per field: every entity update
// carries its own mix of fields, so those branches are guessed wrong over
// and over. (Skipping the sum at once ends on the same overrun as skipping
// field by field when the image is cut short.)
template <std::size_t FlagBytes>
struct GatedFieldWidths {
  std::uint8_t byFlagByte[FlagBytes][256] = {};
};

// Worked out bit by bit: a value's total is that of the value without its
// lowest bit, plus what that bit announces, so a table costs 256 additions
// per flags byte and not one per field and value (a compiler evaluates only
// so much at compile time, and the QuakeWorld layouts are made at run time).
// A field announced by any of several bits of one flags byte is added once
// per value where one of them is set.
template <std::size_t FlagBytes>
constexpr GatedFieldWidths<FlagBytes> WidthsOf(
    std::span<const GatedField> fields) {
  GatedFieldWidths<FlagBytes> widths;
  for (std::size_t flagByte = 0; flagByte < FlagBytes; ++flagByte) {
    std::uint8_t bitWidths[8] = {};
    for (const GatedField& field : fields) {
      std::uint32_t bits = field.mask >> (8 * flagByte) & 0xFF;
      if (std::popcount(bits) == 1) {
        bitWidths[std::countr_zero(bits)] += field.bytes;
      }
    }
    auto& byValue = widths.byFlagByte[flagByte];
    for (unsigned value = 1; value < 256; ++value) {
      byValue[value] = static_cast<std::uint8_t>(
          byValue[value & (value - 1)] + bitWidths[std::countr_zero(value)]);
    }
    for (const GatedField& field : fields) {
      std::uint32_t bits = field.mask >> (8 * flagByte) & 0xFF;
      if (std::popcount(bits) < 2) continue;
      for (unsigned value = 0; value < 256; ++value) {
        if (value & bits) byValue[value] += field.bytes;
      }
    }
  }
  return widths;
}

template <std::size_t FlagBytes>
std::uint64_t GatedFieldBytes(std::uint32_t flags,
                              const GatedFieldWidths<FlagBytes>& widths) {
  std::uint64_t bytes = 0;
  for (std::size_t flagByte = 0; flagByte < FlagBytes; ++flagByte) {
    bytes += widths.byFlagByte[flagByte][(flags >> (8 * flagByte)) & 0xFF];
  }
  return bytes;
}

inline void SkipIf(MessageCursor& cursor, std::uint32_t flags,
                   std::uint32_t mask, std::uint64_t bytes) {
  if (flags & mask) Skip(cursor, bytes);
}

// Shows "unknown game msg = 0x%02X @ 0x%X" with the offset of the byte behind
// the opcode (where the cursor stands) and returns false: the file is given
// up there (with keep-going, the rest of the block).
bool StopOnUnknownMessageAt(DemoOutput& out, std::uint8_t opcode,
                            std::uint64_t position);
inline bool StopOnUnknownMessage(DemoOutput& out, std::uint8_t opcode,
                                 const MessageCursor& cursor) {
  return StopOnUnknownMessageAt(out, opcode, cursor.position);
}

}  // namespace scrivel
