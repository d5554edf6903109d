// The demo coder of dzip archives (.dz): a Quake demo stored as a stream of
// its blocks with the entity updates, the player's status and the sounds
// written as differences from what came before. Decoding gives back the
// demo's exact bytes.
#pragma once

#include <cstdint>
#include <span>

namespace scrivel {

// Where the decoded demo goes: heap memory (malloc's, the caller frees it)
// that grows as blocks are decoded, up to `limit`, the size the archive's
// directory gives for the demo. A decoder that would write past it meets
// a damaged entry, and writes nothing there; memory is never taken for
// more than what was decoded, whatever the directory says.
struct DecodedDemo {
  std::uint8_t* bytes = nullptr;
  std::uint64_t capacity = 0;
  std::uint64_t length = 0;  // the whole blocks decoded so far
  std::uint64_t limit = 0;
};

// Decodes the inflated stream `coded` (the demo's CD track line, then its
// blocks, and maybe a tail kept raw) into `demo`. True when the stream was
// read to its end; false at damage, with `demo.length` at the end of the
// last whole block before it.
bool DecodeDzipDemo(std::span<const std::uint8_t> coded, DecodedDemo& demo);

}  // namespace scrivel
