// Writes the Quake III message coder's codes as C++ initialisers, one leaf
// a line, for quake3_huffman.cpp: the build runs it once, so no run of the
// program replays the tree (about a million steps).
//
//   quake3_huffman_maker OUTPUT
#include <cstdio>

#include "quake3_huffman_tree.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quake3_huffman_maker OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Made by quake3_huffman_maker from the engine's byte "
               "counts.\n");
  int symbol = 0;
  for (const scrivel::Quake3HuffmanLeaf& leaf :
       scrivel::ReplayQuake3HuffmanTree()) {
    std::fprintf(out, "{0x%03X, %d},  // %d\n", leaf.code, leaf.bits, symbol++);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
