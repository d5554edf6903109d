// The bit stream of one Quake III message: the reads of msg.c over the
// bytes of one block, bounded like the message cursor, with a sticky
// overrun. The bytes come from the block's cursor (ViewBytes), so nothing
// is read outside the block; a read past its end gives 0 and marks the
// stream as overrun, as the engine's reads end in an error there.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "quake3_huffman.h"

namespace scrivel {

struct Quake3Bits {
  std::span<const std::uint8_t> bytes;
  std::uint64_t bit = 0;    // the next bit to read, the stream's first 0
  std::uint64_t limit = 0;  // the bits the block holds
  bool overrun = false;
  const Quake3HuffmanCode* code = nullptr;
};

inline Quake3Bits BitsOver(std::span<const std::uint8_t> bytes) {
  Quake3Bits bits;
  bits.bytes = bytes;
  bits.limit = std::uint64_t{bytes.size()} * 8;
  bits.code = &Quake3Huffman();
  return bits;
}

// The engine takes a message as read past its end once its read count
// (the bytes begun, plus one) passes the length: a read that ends on the
// block's last bit or beyond it.
inline void CheckEnd(Quake3Bits& bits) {
  if (bits.bit >= bits.limit) bits.overrun = true;
}

// The next 17 bits or more at `bit` (the bits of one Huffman-coded byte, or
// of up to seven raw ones, whatever the bit's place in its byte), the first
// bit lowest; where the block ends, the missing bits read as 0.
inline std::uint32_t PeekBits(const Quake3Bits& bits) {
  std::uint64_t at = bits.bit >> 3;
  unsigned shift = static_cast<unsigned>(bits.bit & 7);
  std::uint32_t window = 0;
  if (at + 3 <= bits.bytes.size()) {
    const std::uint8_t* p = bits.bytes.data() + at;
    window = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
             std::uint32_t{p[2]} << 16;
  } else {
    for (std::uint64_t i = 0; at + i < bits.bytes.size() && i < 3; ++i) {
      window |= std::uint32_t{bits.bytes[at + i]} << (8 * i);
    }
  }
  return window >> shift;
}

// One Huffman-coded byte (the code's 256th leaf, the engine's marker for a
// byte not yet sent, reads as 256 as it does there).
inline std::uint32_t ReadHuffmanSymbol(Quake3Bits& bits) {
  std::uint32_t ahead = PeekBits(bits);
  const Quake3HuffmanEntry& entry =
      bits.code->lookup[ahead & ((1u << kQuake3HuffmanLookupBits) - 1)];
  bits.bit += entry.bits;
  if (bits.bit > bits.limit) {
    bits.overrun = true;
    return 0;
  }
  return entry.symbol;
}

// A field of `count` bits (1 to 32): its `count & 7` low bits raw, then
// `count >> 3` Huffman-coded bytes, as MSG_ReadBits sends them.
inline std::uint32_t ReadBits(Quake3Bits& bits, int count) {
  if (bits.overrun) return 0;
  std::uint32_t value = 0;
  int raw = count & 7;
  if (raw != 0) {
    if (bits.bit + static_cast<unsigned>(raw) > bits.limit) {
      bits.overrun = true;
      return 0;
    }
    value = PeekBits(bits) & ((1u << raw) - 1);
    bits.bit += static_cast<unsigned>(raw);
  }
  for (int shift = raw; shift < count; shift += 8) {
    value |= ReadHuffmanSymbol(bits) << shift;
    if (bits.overrun) return 0;
  }
  CheckEnd(bits);
  return bits.overrun ? 0 : value;
}

inline std::uint8_t ReadBitsByte(Quake3Bits& bits) {
  return static_cast<std::uint8_t>(ReadBits(bits, 8));
}
inline std::int16_t ReadBitsShort(Quake3Bits& bits) {
  return static_cast<std::int16_t>(ReadBits(bits, 16));
}
inline std::int32_t ReadBitsLong(Quake3Bits& bits) {
  return static_cast<std::int32_t>(ReadBits(bits, 32));
}

// Steps over `count` bytes of data, as reads of a byte each.
inline void SkipBitsBytes(Quake3Bits& bits, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count && !bits.overrun; ++i) {
    ReadHuffmanSymbol(bits);
  }
  CheckEnd(bits);
}

// MSG_ReadString and MSG_ReadBigString: bytes up to a 0 or the end of the
// stream, every '%' and every byte above 127 read as '.'. A string that
// reaches `keep - 1` characters ends there, the byte after them read and
// dropped, as ioquake3 reads it: the rest is the stream's next field. The
// text replaces `into`.
inline void ReadBitsString(Quake3Bits& bits, std::string& into,
                           std::size_t keep) {
  into.clear();
  for (;;) {
    std::uint32_t c = ReadBits(bits, 8) & 0xFF;
    if (bits.overrun || c == 0) return;
    if (into.size() + 1 >= keep) return;
    if (c == '%' || c > 127) c = '.';
    into.push_back(static_cast<char>(c));
  }
}

}  // namespace scrivel
