/*
 * Expands the leaf list into two tables at compile time, one from byte to code for writing and one
 * from the next eleven stream bits to symbol for reading, so a lookup needs no tree walk.
 */
#include "quake3_huffman.h"

#include "quake3_huffman_tree.h"

namespace scrivel {

namespace {

// Every leaf of the tree, the 256 bytes' and the marker's, as the build
// replayed them.
constexpr Quake3HuffmanLeaf kLeaves[] = {
#include "quake3_huffman_codes.inc"
};
static_assert(std::size(kLeaves) == kNotYetTransmitted + 1);

constexpr Quake3HuffmanCode BuildCode() {
  Quake3HuffmanCode result;
  for (int symbol = 0; symbol <= kNotYetTransmitted; ++symbol) {
    const Quake3HuffmanLeaf& leaf = kLeaves[symbol];
    // The marker, 256, would index past these 256-element arrays.
    if (symbol < 256) {
      result.code[symbol] = leaf.code;
      result.codeBits[symbol] = leaf.bits;
    }
    // Length 0 would claim the whole table, and one above 11 would make the shift count below
    // negative.
    if (leaf.bits == 0 || leaf.bits > kQuake3HuffmanLookupBits) continue;
    for (std::uint32_t rest = 0;
         rest < (1u << (kQuake3HuffmanLookupBits - leaf.bits)); ++rest) {
      // The code fills the low bits, so each value of the bits after it needs its own entry: a
      // 2-bit code 1 fills 1, 5, 9 and so on, 512 in all.
      result.lookup[rest << leaf.bits | leaf.code] = {
          static_cast<std::uint16_t>(symbol), leaf.bits};
    }
  }
  return result;
}

constexpr Quake3HuffmanCode kCode = BuildCode();

}  // namespace

const Quake3HuffmanCode& Quake3Huffman() { return kCode; }

}  // namespace scrivel
