// Builds demo files byte by byte for the tests: little-endian fields,
// zero-terminated strings, and the block framing of each demo kind.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivel::test {

using Bytes = std::vector<std::uint8_t>;

struct ByteWriter {
  Bytes bytes;

  ByteWriter& U8(unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  ByteWriter& U16(unsigned value) {
    return U8(value & 0xFF).U8(value >> 8 & 0xFF);
  }
  ByteWriter& U32(std::uint32_t value) {
    return U16(value & 0xFFFF).U16(value >> 16);
  }
  ByteWriter& I32(std::int32_t value) {
    return U32(static_cast<std::uint32_t>(value));
  }
  // A zero-terminated string.
  ByteWriter& Str(std::string_view text) { return Raw(text).U8(0); }
  // Bytes of text with no terminator.
  ByteWriter& Raw(std::string_view text) {
    for (char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  ByteWriter& Fill(std::size_t count, unsigned value = 0) {
    bytes.resize(bytes.size() + count, static_cast<std::uint8_t>(value));
    return *this;
  }
  // Byte by byte: g++ 12 warns falsely on a vector insert of a range here.
  ByteWriter& Append(const Bytes& more) {
    for (std::uint8_t b : more) bytes.push_back(b);
    return *this;
  }
  operator Bytes() const { return bytes; }
};

inline ByteWriter Msg() { return ByteWriter{}; }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Quake: a text line with the CD track, then blocks of a 4-byte length,
// 12 bytes of view angles and the messages.
inline Bytes QuakeBlockWithLength(std::uint32_t length, const Bytes& messages) {
  return Msg().U32(length).Fill(12).Append(messages);
}
inline Bytes QuakeBlock(const Bytes& messages) {
  return QuakeBlockWithLength(static_cast<std::uint32_t>(messages.size()),
                              messages);
}
inline Bytes QuakeDemo(std::initializer_list<Bytes> blocks,
                       std::string_view cdTrack = "-1\n") {
  ByteWriter demo;
  demo.Raw(cdTrack);
  for (const Bytes& block : blocks) demo.Append(block);
  return demo;
}

// QuakeWorld: blocks of a 4-byte time stamp and a type byte; type 1 carries
// a length, a sequence number, an acknowledged sequence and the messages.
inline Bytes QwCmdBlock() { return Msg().U32(0).U8(0).Fill(36); }
inline Bytes QwSetBlock() { return Msg().U32(0).U8(2).Fill(8); }
inline Bytes QwReadBlock(const Bytes& messages, std::uint32_t sequence = 1) {
  return Msg()
      .U32(0)
      .U8(1)
      .U32(static_cast<std::uint32_t>(messages.size() + 8))
      .U32(sequence)
      .U32(0)
      .Append(messages);
}
// A read block at `seconds` of the recording client's clock.
inline Bytes QwTimedBlock(float seconds, const Bytes& messages) {
  return Msg()
      .U32(std::bit_cast<std::uint32_t>(seconds))
      .U8(1)
      .U32(static_cast<std::uint32_t>(messages.size() + 8))
      .U32(1)
      .U32(0)
      .Append(messages);
}
inline Bytes QwReadBlockWithLength(std::uint32_t length, const Bytes& messages,
                                   std::uint32_t sequence = 1) {
  return Msg().U32(0).U8(1).U32(length).U32(sequence).U32(0).Append(messages);
}
inline Bytes QwDemo(std::initializer_list<Bytes> blocks) {
  return Concat(blocks);
}

// QuakeWorld multi-view (".mvd"): a time byte (milliseconds), a byte of the
// type and (high five bits) the player, then for most types a 4-byte length
// and the messages; dem_multiple has a 4-byte player mask ahead of it.
enum MvdType : unsigned {
  kMvdCmd = 0,
  kMvdRead = 1,
  kMvdSet = 2,
  kMvdMultiple = 3,
  kMvdSingle = 4,
  kMvdStats = 5,
  kMvdAll = 6,
};
inline Bytes MvdBlock(unsigned msec, unsigned type, unsigned player,
                      const Bytes& messages) {
  return Msg()
      .U8(msec)
      .U8(type | player << 3)
      .U32(static_cast<std::uint32_t>(messages.size()))
      .Append(messages);
}
inline Bytes MvdAll(const Bytes& messages, unsigned msec = 0) {
  return MvdBlock(msec, kMvdAll, 0, messages);
}
inline Bytes MvdSingle(unsigned player, const Bytes& messages,
                       unsigned msec = 0) {
  return MvdBlock(msec, kMvdSingle, player, messages);
}
inline Bytes MvdMultiple(std::uint32_t players, const Bytes& messages,
                         unsigned msec = 0) {
  return Msg()
      .U8(msec)
      .U8(kMvdMultiple)
      .U32(players)
      .U32(static_cast<std::uint32_t>(messages.size()))
      .Append(messages);
}

// Quake II: blocks of a 4-byte length and the messages; 0xFFFFFFFF ends it.
inline Bytes Q2Block(const Bytes& messages) {
  return Msg()
      .U32(static_cast<std::uint32_t>(messages.size()))
      .Append(messages);
}
inline Bytes Q2BlockWithLength(std::uint32_t length, const Bytes& messages) {
  return Msg().U32(length).Append(messages);
}
inline Bytes Q2EndMarker() { return Msg().U32(0xFFFFFFFF); }
inline Bytes Q2Demo(std::initializer_list<Bytes> blocks) {
  return Concat(blocks);
}

// The log stores every line feed as CR LF.
inline std::string CrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The bar ahead of a level title, with one (Quake) or two (QuakeWorld,
// Quake II) line feeds before it.
inline std::string Separator(int leadingFeeds) {
  return std::string(leadingFeeds, '\n') + "\x1d" + std::string(35, '\x1e') +
         "\x1f\n\n";
}

// Demos of each kind whose first server-data message names protocol 15, 28
// and 34: each reader shows its version line, so the console tells which
// reader read the file.
inline Bytes QuakeWithVersion() {
  return QuakeDemo({QuakeBlock(
      Msg().U8(11).I32(15).U8(8).U8(1).Str("Level").Str("").Str(""))});
}
inline Bytes QuakeWorldWithVersion() {
  return QwDemo({QwReadBlock(
      Msg().U8(11).I32(28).U32(1).Str("qw").U8(0).Str("Level").Fill(40))});
}
inline Bytes Quake2WithVersion() {
  return Q2Demo(
      {Q2Block(
           Msg().U8(12).I32(34).U32(1).U8(0).Str("baseq2").U16(0).Str("Level")),
       Q2EndMarker()});
}

}  // namespace scrivel::test
