// The Huffman code of Quake III's messages. The engine's coder is an
// adaptive tree that it feeds a fixed table of byte counts once at start-up
// and never changes after: so its codes are fixed, and a table of the next
// eleven bits of a stream gives the byte they start with and its length.
#pragma once

#include <array>
#include <cstdint>

namespace scrivel {

// The longest code of the tree, in bits; every byte value has a code of
// 2 to 11 bits.
constexpr int kQuake3HuffmanLookupBits = 11;

// One entry per value of the next eleven bits, the first bit of the stream
// lowest: the byte the bits start with, and its code's length.
struct Quake3HuffmanEntry {
  std::uint16_t symbol = 0;
  std::uint8_t bits = 0;
};

struct Quake3HuffmanCode {
  std::array<Quake3HuffmanEntry, 1u << kQuake3HuffmanLookupBits> lookup{};
  // Each byte value's code, its first bit lowest, and its length.
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> codeBits{};
};

// The code, worked out at compile time from the leaves that the build's
// replay of the engine's tree wrote (quake3_huffman_tree.h).
const Quake3HuffmanCode& Quake3Huffman();

}  // namespace scrivel
