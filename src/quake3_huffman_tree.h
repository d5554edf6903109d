// The replay of the engine's adaptive Huffman tree after the byte counts of
// its traffic, which gives the message coder's fixed codes. Only the build
// runs it (quake3_huffman_maker writes the codes for quake3_huffman.cpp);
// the program itself carries the result.
#pragma once

#include <array>
#include <cstdint>

namespace scrivel {

// The tree's leaf for a byte not yet sent, beside the 256 bytes' leaves.
constexpr int kNotYetTransmitted = 256;

// A leaf's code (the first bit lowest) and its length in bits.
struct Quake3HuffmanLeaf {
  std::uint16_t code = 0;
  std::uint8_t bits = 0;
};
using Quake3HuffmanLeaves = std::array<Quake3HuffmanLeaf, 257>;

Quake3HuffmanLeaves ReplayQuake3HuffmanTree();

}  // namespace scrivel
