// A demo file in memory and the bounded cursor that every reader walks it
// with. Nothing outside this module touches demo bytes by pointer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "output.h"

namespace scrivel {

struct ImageRelease {
  void operator()(std::uint8_t* bytes) const;
};

// The whole demo file; `length` is what the read delivered, which is the
// image's extent even when the file changed size after it was measured.
struct DemoImage {
  std::unique_ptr<std::uint8_t[], ImageRelease> bytes;
  std::uint64_t length = 0;
};

// Loads the whole stream with one allocation and one read. On failure writes
// "File error\n" or "Memory error\n" on the console and returns nothing.
std::optional<DemoImage> LoadDemoFile(std::FILE* demo);

// A read position in an image. A read that would pass the end marks the
// cursor as overrun: the flag is sticky, and every read after it gives 0 and
// moves nothing, so a walk can check once per message instead of per field.
struct MessageCursor {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  bool overrun = false;
};

constexpr std::size_t kStringBufferBytes = 2048;
constexpr std::size_t kMaxStringCharacters = kStringBufferBytes - 1;

MessageCursor CursorOver(const DemoImage& image);

// Moves the cursor to an offset in the image; an offset past the end marks
// the cursor as overrun.
void SetPosition(MessageCursor& cursor, std::uint64_t position);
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

inline void Skip(MessageCursor& cursor, std::uint64_t count) {
  if (cursor.overrun || Remaining(cursor) < count) {
    cursor.overrun = true;
    return;
  }
  cursor.position += count;
}

// Reads a zero-terminated string of at most 2047 characters into the one
// shared StringBuffer and returns it (also zero-terminated). After 2047
// characters the read stops and the rest stays for the next read. A string
// cut off by the end of the image overruns the cursor.
std::string_view ReadString(MessageCursor& cursor);

// Steps over a string by the same rule as ReadString without copying it;
// the StringBuffer keeps what the last ReadString left in it. Returns the
// number of characters stepped over (0 for an empty string or an overrun).
std::size_t SkipString(MessageCursor& cursor);

// Steps past the first occurrence of `byte`; at the end of the image without
// one, the cursor stands at the end (not overrun).
void SkipPast(MessageCursor& cursor, std::uint8_t byte);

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
  while (cursor.position < blockEnd) {
    if (!readMessage()) return BlockEnd::Stopped;
    if (cursor.overrun) return BlockEnd::DataEnd;
  }
  return BlockEnd::Complete;
}

// Walks one block's messages with its print text gathered in `line`: the
// line is emptied first and written to the log when the walk ends, also when
// a message could not be read whole (the block's complete messages keep
// their text); a stop drops it.
template <typename ReadMessage>
BlockEnd WalkBlockWithPendingLine(MessageCursor& cursor, std::uint64_t blockEnd,
                                  LogStream& log, PendingLine& line,
                                  ReadMessage&& readMessage) {
  EmptyPendingLine(line);
  BlockEnd end = WalkBlockMessages(cursor, blockEnd, readMessage);
  if (end != BlockEnd::Stopped) FlushPendingLine(log, line);
  return end;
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

inline void SkipIf(MessageCursor& cursor, std::uint32_t flags,
                   std::uint32_t mask, std::uint64_t bytes) {
  if (flags & mask) Skip(cursor, bytes);
}

// Shows "unknown game msg = 0x%02X @ 0x%X" with the offset of the byte behind
// the opcode (where the cursor stands) and returns false: the file is given
// up there.
bool StopOnUnknownMessage(std::uint8_t opcode, const MessageCursor& cursor);

}  // namespace scrivel
