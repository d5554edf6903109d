// Where the blocks of a demo file begin and end, found from each kind's
// framing alone (no message is looked at). The sweep test cuts files at these
// points and the fuzz seed maker cuts windows out of real recordings with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace scrivel::test {

enum class DemoKind { Quake, QuakeWorld, Quake2, MultiView };

// The kind by the last four characters of the name, in any letter case.
inline bool KindOfName(std::string_view name, DemoKind& kind) {
  if (name.size() < 4) return false;
  char ending[4];
  for (int i = 0; i < 4; ++i) {
    char c = name[name.size() - 4 + i];
    ending[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view tail(ending, 4);
  if (tail == ".dem")
    kind = DemoKind::Quake;
  else if (tail == ".qwd")
    kind = DemoKind::QuakeWorld;
  else if (tail == ".dm2")
    kind = DemoKind::Quake2;
  else if (tail == ".mvd")
    kind = DemoKind::MultiView;
  else
    return false;
  return true;
}

inline const char* Extension(DemoKind kind) {
  switch (kind) {
    case DemoKind::Quake: return ".dem";
    case DemoKind::QuakeWorld: return ".qwd";
    case DemoKind::Quake2: return ".dm2";
    case DemoKind::MultiView: return ".mvd";
  }
  return "";
}

struct Block {
  std::uint64_t start = 0;
  std::uint64_t messages = 0;  // the first message byte (== end: none)
  std::uint64_t end = 0;       // the next block's start
};

struct Framing {
  // Where the first block starts (past the Quake CD track line).
  std::uint64_t firstBlock = 0;
  // The blocks that lie whole inside the data, in file order. A Quake II end
  // marker counts as a block of four bytes without messages.
  std::vector<Block> blocks;
};

inline std::uint32_t LittleEndian32(std::string_view bytes, std::uint64_t at) {
  auto byte = [&](std::uint64_t i) {
    return std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])};
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// Quake: a text line, then blocks of a length L, 12 bytes of angles and L
// bytes of messages.
inline Framing QuakeFraming(std::string_view bytes) {
  Framing framing;
  std::size_t feed = bytes.find('\n');
  if (feed == std::string_view::npos) {
    framing.firstBlock = bytes.size();
    return framing;
  }
  framing.firstBlock = feed + 1;
  std::uint64_t at = framing.firstBlock;
  while (bytes.size() - at >= 16) {
    std::uint64_t end = at + 16 + LittleEndian32(bytes, at);
    if (end > bytes.size()) break;
    framing.blocks.push_back({at, at + 16, end});
    at = end;
  }
  return framing;
}

// QuakeWorld: a time stamp and a type byte; type 0 is 41 bytes, type 2 is 13,
// type 1 is 9 + L with the messages from offset 17. Any other type ends it.
inline Framing QuakeWorldFraming(std::string_view bytes) {
  Framing framing;
  std::uint64_t at = 0;
  while (bytes.size() - at >= 5) {
    std::uint8_t type = static_cast<std::uint8_t>(bytes[at + 4]);
    std::uint64_t end = 0;
    std::uint64_t messages = 0;
    if (type == 0) {
      end = messages = at + 41;
    } else if (type == 2) {
      end = messages = at + 13;
    } else if (type == 1 && bytes.size() - at >= 9) {
      end = at + 9 + LittleEndian32(bytes, at + 5);
      messages = at + 17 < end ? at + 17 : end;
    } else {
      break;
    }
    if (end > bytes.size()) break;
    framing.blocks.push_back({at, messages, end});
    at = end;
  }
  return framing;
}

// QuakeWorld multi-view: a time byte and a type byte; type 0 is 38 bytes,
// type 2 is 10, type 3 is 10 + L (a player mask ahead of the length L),
// types 1, 4, 5 and 6 are 6 + L. Type 7 ends it.
inline Framing MultiViewFraming(std::string_view bytes) {
  Framing framing;
  std::uint64_t at = 0;
  while (bytes.size() - at >= 2) {
    std::uint8_t type = static_cast<std::uint8_t>(bytes[at + 1]) & 7;
    std::uint64_t header = type == 3 ? 10 : 6;
    std::uint64_t end = 0;
    std::uint64_t messages = 0;
    if (type == 0) {
      end = messages = at + 38;
    } else if (type == 2) {
      end = messages = at + 10;
    } else if (type != 7 && bytes.size() - at >= header) {
      messages = at + header;
      end = messages + LittleEndian32(bytes, messages - 4);
    } else {
      break;
    }
    if (end > bytes.size()) break;
    framing.blocks.push_back({at, messages, end});
    at = end;
  }
  return framing;
}

// Quake II: a length L and L bytes of messages, up to a length 0xFFFFFFFF.
inline Framing Quake2Framing(std::string_view bytes) {
  Framing framing;
  std::uint64_t at = 0;
  while (bytes.size() - at >= 4) {
    std::uint32_t length = LittleEndian32(bytes, at);
    if (length == 0xFFFFFFFF) {
      framing.blocks.push_back({at, at + 4, at + 4});
      break;
    }
    std::uint64_t end = at + 4 + std::uint64_t{length};
    if (end > bytes.size()) break;
    framing.blocks.push_back({at, at + 4, end});
    at = end;
  }
  return framing;
}

inline Framing FramingOf(DemoKind kind, std::string_view bytes) {
  switch (kind) {
    case DemoKind::Quake: return QuakeFraming(bytes);
    case DemoKind::QuakeWorld: return QuakeWorldFraming(bytes);
    case DemoKind::Quake2: return Quake2Framing(bytes);
    case DemoKind::MultiView: return MultiViewFraming(bytes);
  }
  return {};
}

// `count` indices from 0 to size - 1, spread evenly, first and last included
// (all of them when there are no more than `count`).
inline std::vector<std::size_t> SpreadIndices(std::size_t size,
                                              std::size_t count) {
  std::vector<std::size_t> indices;
  if (size == 0 || count == 0) return indices;
  if (size <= count) {
    for (std::size_t i = 0; i < size; ++i) indices.push_back(i);
    return indices;
  }
  for (std::size_t j = 0; j < count; ++j) {
    std::size_t i = count == 1 ? 0 : j * (size - 1) / (count - 1);
    if (indices.empty() || indices.back() != i) indices.push_back(i);
  }
  return indices;
}

}  // namespace scrivel::test
