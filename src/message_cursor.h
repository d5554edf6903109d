// The bounded cursor that every reader walks demo bytes with, and the reads
// it offers. Nothing outside this header touches demo bytes by pointer: the
// bytes, the position and the overrun flag are the cursor's own, and the
// reads below are the only way in or out.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace scrivel {

// The longest string a read takes at once, as the games' own string reads.
constexpr std::size_t kMaxStringCharacters = 2047;

// The extent of the string at the cursor: its characters, and the bytes it
// consumes (its terminator included, unless the 2047-character limit cut it).
// `complete` is false when the bytes end before the string does.
struct StringExtent {
  std::size_t characters = 0;
  std::size_t consumed = 0;
  bool complete = false;
};

// A read position in a run of bytes (an image, or one block of it). A read
// that would pass the end marks the cursor as overrun: the flag is sticky,
// and every read after it gives 0 and moves nothing, so a walk takes the
// error once per message (`Overran`) instead of once per field.
struct MessageCursor {
  friend MessageCursor CursorOver(const std::uint8_t* data,
                                  std::uint64_t length);
  friend MessageCursor BlockCursor(const MessageCursor& cursor,
                                   std::uint64_t end);
  friend std::uint64_t Position(const MessageCursor& cursor);
  friend std::uint64_t Limit(const MessageCursor& cursor);
  friend std::uint64_t Remaining(const MessageCursor& cursor);
  friend bool Overran(const MessageCursor& cursor);
  friend bool AtEnd(const MessageCursor& cursor);
  friend void SetPosition(MessageCursor& cursor, std::uint64_t position);
  friend std::uint8_t ReadByte(MessageCursor& cursor);
  friend std::uint16_t ReadShort(MessageCursor& cursor);
  friend std::int32_t ReadLong(MessageCursor& cursor);
  friend void Skip(MessageCursor& cursor, std::uint64_t count);
  friend StringExtent MeasureString(const MessageCursor& cursor);
  friend std::string_view ReadString(MessageCursor& cursor);
  friend std::size_t SkipString(MessageCursor& cursor);
  friend void SkipPast(MessageCursor& cursor, std::uint8_t byte);
  friend int PeekByte(const MessageCursor& cursor);
  friend std::span<const std::uint8_t> ViewBytes(const MessageCursor& cursor,
                                                 std::uint64_t from,
                                                 std::uint64_t to);

 private:
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;  // the offset where the readable bytes end
  std::uint64_t position = 0;
  bool overrun = false;
};

// Every primitive is inline, and nothing takes the cursor's address out of
// sight of the compiler, so a reader's walk keeps the position in a register
// instead of storing and reloading it for every field.

// A cursor at the start of `length` bytes.
inline MessageCursor CursorOver(const std::uint8_t* data,
                                std::uint64_t length) {
  MessageCursor cursor;
  cursor.data = data;
  cursor.length = length;
  return cursor;
}

// A copy of the cursor, at its position, that reads no further than `end`
// (a block's end): a read past it overruns the copy, whatever bytes follow.
// Offsets stay those of the whole image.
inline MessageCursor BlockCursor(const MessageCursor& cursor,
                                 std::uint64_t end) {
  MessageCursor block = cursor;
  if (end < block.length) block.length = end;
  return block;
}

inline std::uint64_t Position(const MessageCursor& cursor) {
  return cursor.position;
}
// The offset where the cursor's bytes end: the image's length, or a block
// cursor's end.
inline std::uint64_t Limit(const MessageCursor& cursor) {
  return cursor.length;
}
inline std::uint64_t Remaining(const MessageCursor& cursor) {
  return cursor.length - cursor.position;
}
// Whether a read wanted more than the bytes held; it stays so.
inline bool Overran(const MessageCursor& cursor) { return cursor.overrun; }
inline bool AtEnd(const MessageCursor& cursor) {
  return cursor.overrun || cursor.position >= cursor.length;
}

// Moves the cursor to an offset; an offset past the end marks the cursor as
// overrun.
inline void SetPosition(MessageCursor& cursor, std::uint64_t position) {
  if (position > cursor.length) {
    cursor.overrun = true;
    return;
  }
  cursor.position = position;
}

// The byte at the cursor without taking it; -1 at the end or after an
// overrun.
inline int PeekByte(const MessageCursor& cursor) {
  if (cursor.overrun || cursor.position >= cursor.length) return -1;
  return cursor.data[cursor.position];
}

// The bytes at the offsets [from, to), as far as the cursor's bytes go,
// wherever the cursor stands: for a scan over a stretch of bytes or a copy
// of them, never for a field (the reads above take those).
inline std::span<const std::uint8_t> ViewBytes(const MessageCursor& cursor,
                                               std::uint64_t from,
                                               std::uint64_t to) {
  if (to > cursor.length) to = cursor.length;
  if (from > to) return {};
  return {cursor.data + from, static_cast<std::size_t>(to - from)};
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
// cut off by the end of the bytes overruns the cursor.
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

// Steps past the first occurrence of `byte`; at the end of the bytes without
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

}  // namespace scrivel
