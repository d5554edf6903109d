// Where the blocks of a demo file begin and end, found with the readers' own
// block framing of each kind (block_framing.h; no message is looked at). The
// sweep test cuts files at these points and the fuzz seed maker cuts windows
// out of real recordings with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "block_framing.h"
#include "demo_names.h"
#include "message_cursor.h"

namespace scrivel::test {

// The kinds as their blocks are framed: Quake III's three protocols frame
// theirs alike.
using DemoKind = BlockLayout;

// The kind by the name's extension, in any letter case.
inline bool KindOfName(std::string_view name, DemoKind& kind) {
  const scrivel::DemoKind* found = DemoKindOf(name);
  if (found == nullptr) return false;
  kind = found->blocks;
  return true;
}

inline const char* Extension(DemoKind kind) {
  switch (kind) {
    case DemoKind::Quake: return ".dem";
    case DemoKind::QuakeWorld: return ".qwd";
    case DemoKind::Quake2: return ".dm2";
    case DemoKind::MultiView: return ".mvd";
    case DemoKind::Quake3: return ".dm_71";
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

// Calls `visit(block)` for each block that lies whole inside the data, in
// file order, stepping with the readers' own block framing of the kind;
// stops where the readers' walk of the blocks would stop, or where `visit`
// returns false. Returns where the first block starts.
template <typename Visit>
std::uint64_t ForEachBlock(DemoKind kind, std::string_view bytes,
                           Visit&& visit) {
  MessageCursor cursor = CursorOver(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::uint64_t size = bytes.size();
  std::uint64_t at = 0;
  switch (kind) {
    case DemoKind::Quake:
    case DemoKind::Quake2: {
      const LengthPrefixedBlocks& framing =
          kind == DemoKind::Quake ? kQuakeBlockFraming : kQuake2BlockFraming;
      std::uint64_t first =
          kind == DemoKind::Quake ? FirstQuakeBlock(cursor) : 0;
      BlockExtent block;
      for (at = first; NextLengthPrefixedBlock(cursor, at, framing, block);
           at = block.end) {
        if (block.end > size || !visit(Block{at, block.messages, block.end})) {
          return first;
        }
      }
      // A Quake II end marker counts as a block of four bytes without
      // messages.
      if (kind == DemoKind::Quake2 && at < size &&
          size - at >= framing.headerBytes) {
        visit(Block{at, at + 4, at + 4});
      }
      return first;
    }
    case DemoKind::QuakeWorld:
      for (;;) {
        if (at >= size) return 0;
        QuakeWorldBlock block = ReadQuakeWorldBlock(cursor, at);
        if (!block.walkOn || block.end > size) return 0;
        // The messages of a packet, connectionless ones too, follow the
        // sequence numbers.
        std::uint64_t messages =
            block.setsTime
                ? std::min(at + kQuakeWorldPacketMessagesOffset, block.end)
                : block.end;
        if (!visit(Block{at, messages, block.end})) return 0;
        at = block.end;
      }
    case DemoKind::Quake3: {
      Quake3Block block;
      for (; NextQuake3Block(cursor, at, block); at = block.extent.end) {
        if (!visit(Block{at, block.extent.messages, block.extent.end}))
          return 0;
      }
      // The end marker counts as a block of its eight bytes without
      // messages.
      if (at < size && size - at >= kQuake3BlockHeaderBytes) {
        SetPosition(cursor, at + 4);
        if (static_cast<std::uint32_t>(ReadLong(cursor)) == kQuake3EndMarker) {
          visit(Block{at, at + kQuake3BlockHeaderBytes,
                      at + kQuake3BlockHeaderBytes});
        }
      }
      return 0;
    }
    case DemoKind::MultiView:
      for (;;) {
        if (at >= size) return 0;
        MultiViewBlock block = ReadMultiViewBlock(cursor, at);
        if (!block.complete || !block.known || !block.whole ||
            block.end > size) {
          return 0;
        }
        std::uint64_t messages =
            block.messages != 0 ? block.messages : block.end;
        if (!visit(Block{at, messages, block.end})) return 0;
        at = block.end;
      }
  }
  return 0;
}

inline Framing FramingOf(DemoKind kind, std::string_view bytes) {
  Framing framing;
  framing.firstBlock = ForEachBlock(kind, bytes, [&](const Block& block) {
    framing.blocks.push_back(block);
    return true;
  });
  return framing;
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
