#include "quake3_huffman_tree.h"

#include <vector>

#include "quake3_protocol.h"

namespace scrivel {

namespace {

// The engine's adaptive Huffman tree (Sayood's algorithm as huffman.c has
// it): nodes in a list ordered by weight, each block of equal weights led
// by the node that a shared cell names. Its codes depend on every detail of
// how nodes are swapped, so the build follows the engine's steps exactly;
// it runs once, over about a million additions.
constexpr int kNone = -1;
constexpr int kInternalNode = 257;

struct TreeNode {
  int left = kNone;
  int right = kNone;
  int parent = kNone;
  int next = kNone;  // towards higher weights
  int prev = kNone;
  int head = kNone;  // the cell that names the leader of its weight's block
  int weight = 0;
  int symbol = 0;
};

struct AdaptiveTree {
  std::vector<TreeNode> nodes;
  std::vector<int> cells;  // node indices
  std::vector<int> freeCells;
  int root = 0;
  int listHead = 0;  // the node not yet transmitted, lowest in the list
  int leaf[257];
};

int NewCell(AdaptiveTree& tree) {
  if (tree.freeCells.empty()) {
    tree.cells.push_back(kNone);
    return static_cast<int>(tree.cells.size()) - 1;
  }
  int cell = tree.freeCells.back();
  tree.freeCells.pop_back();
  return cell;
}

void FreeCell(AdaptiveTree& tree, int cell) { tree.freeCells.push_back(cell); }

// Swaps two nodes' places in the tree.
void SwapInTree(AdaptiveTree& tree, int a, int b) {
  auto& nodes = tree.nodes;
  int parentA = nodes[a].parent;
  int parentB = nodes[b].parent;
  if (parentA != kNone) {
    if (nodes[parentA].left == a) {
      nodes[parentA].left = b;
    } else {
      nodes[parentA].right = b;
    }
  } else {
    tree.root = b;
  }
  if (parentB != kNone) {
    if (nodes[parentB].left == b) {
      nodes[parentB].left = a;
    } else {
      nodes[parentB].right = a;
    }
  } else {
    tree.root = a;
  }
  nodes[a].parent = parentB;
  nodes[b].parent = parentA;
}

// Swaps two nodes' places in the list (their ranks).
void SwapInList(AdaptiveTree& tree, int a, int b) {
  auto& nodes = tree.nodes;
  int held = nodes[a].next;
  nodes[a].next = nodes[b].next;
  nodes[b].next = held;
  held = nodes[a].prev;
  nodes[a].prev = nodes[b].prev;
  nodes[b].prev = held;
  if (nodes[a].next == a) nodes[a].next = b;
  if (nodes[b].next == b) nodes[b].next = a;
  if (nodes[a].next != kNone) nodes[nodes[a].next].prev = a;
  if (nodes[b].next != kNone) nodes[nodes[b].next].prev = b;
  if (nodes[a].prev != kNone) nodes[nodes[a].prev].next = a;
  if (nodes[b].prev != kNone) nodes[nodes[b].prev].next = b;
}

void Increment(AdaptiveTree& tree, int node) {
  auto& nodes = tree.nodes;
  if (node == kNone) return;
  if (nodes[node].next != kNone &&
      nodes[nodes[node].next].weight == nodes[node].weight) {
    int leader = tree.cells[nodes[node].head];
    if (leader != nodes[node].parent) SwapInTree(tree, leader, node);
    SwapInList(tree, leader, node);
  }
  if (nodes[node].prev != kNone &&
      nodes[nodes[node].prev].weight == nodes[node].weight) {
    tree.cells[nodes[node].head] = nodes[node].prev;
  } else {
    tree.cells[nodes[node].head] = kNone;
    FreeCell(tree, nodes[node].head);
  }
  ++nodes[node].weight;
  if (nodes[node].next != kNone &&
      nodes[nodes[node].next].weight == nodes[node].weight) {
    nodes[node].head = nodes[nodes[node].next].head;
  } else {
    nodes[node].head = NewCell(tree);
    tree.cells[nodes[node].head] = node;
  }
  int parent = nodes[node].parent;
  if (parent != kNone) {
    Increment(tree, parent);
    if (nodes[node].prev == parent) {
      SwapInList(tree, node, parent);
      if (tree.cells[nodes[node].head] == node) {
        tree.cells[nodes[node].head] = parent;
      }
    }
  }
}

// A new node of weight 1 right above the list's head, taking the head
// cell of the weight-1 block where one follows.
int InsertAboveListHead(AdaptiveTree& tree, int symbol) {
  auto& nodes = tree.nodes;
  int node = static_cast<int>(nodes.size());
  nodes.push_back({});
  nodes[node].symbol = symbol;
  nodes[node].weight = 1;
  int above = nodes[tree.listHead].next;
  nodes[node].next = above;
  if (above != kNone) {
    nodes[above].prev = node;
    if (nodes[above].weight == 1) {
      nodes[node].head = nodes[above].head;
    } else {
      nodes[node].head = NewCell(tree);
      tree.cells[nodes[node].head] = node;
    }
  } else {
    nodes[node].head = NewCell(tree);
    tree.cells[nodes[node].head] = node;
  }
  nodes[tree.listHead].next = node;
  nodes[node].prev = tree.listHead;
  return node;
}

void AddReference(AdaptiveTree& tree, int symbol) {
  if (tree.leaf[symbol] != kNone) {
    Increment(tree, tree.leaf[symbol]);
    return;
  }
  // The first of this byte: the not-yet-transmitted node splits into a new
  // internal node over itself and the byte's leaf.
  int internal = InsertAboveListHead(tree, kInternalNode);
  int leaf = InsertAboveListHead(tree, symbol);
  auto& nodes = tree.nodes;
  nodes[leaf].left = nodes[leaf].right = kNone;
  int nytParent = nodes[tree.listHead].parent;
  if (nytParent != kNone) {
    if (nodes[nytParent].left == tree.listHead) {
      nodes[nytParent].left = internal;
    } else {
      nodes[nytParent].right = internal;
    }
  } else {
    tree.root = internal;
  }
  nodes[internal].right = leaf;
  nodes[internal].left = tree.listHead;
  nodes[internal].parent = nytParent;
  nodes[tree.listHead].parent = nodes[leaf].parent = internal;
  tree.leaf[symbol] = leaf;
  Increment(tree, nodes[internal].parent);
}

AdaptiveTree TreeAfterCounts() {
  AdaptiveTree tree;
  tree.nodes.reserve(2 * 257 + 1);
  for (int& leaf : tree.leaf) leaf = kNone;
  tree.nodes.push_back({});
  tree.nodes[0].symbol = kNotYetTransmitted;
  tree.root = tree.listHead = tree.leaf[kNotYetTransmitted] = 0;
  for (int byte = 0; byte < 256; ++byte) {
    for (std::uint32_t i = 0; i < q3::kHuffmanCounts[byte]; ++i) {
      AddReference(tree, byte);
    }
  }
  return tree;
}

// A leaf's code: the turns from the root down to it, the first lowest.
void CodeOf(const AdaptiveTree& tree, int leaf, std::uint32_t& code,
            int& bits) {
  code = 0;
  bits = 0;
  for (int node = leaf; tree.nodes[node].parent != kNone;
       node = tree.nodes[node].parent) {
    int parent = tree.nodes[node].parent;
    code = code << 1 | (tree.nodes[parent].right == node ? 1u : 0u);
    ++bits;
  }
}

}  // namespace

Quake3HuffmanLeaves ReplayQuake3HuffmanTree() {
  AdaptiveTree tree = TreeAfterCounts();
  Quake3HuffmanLeaves leaves;
  for (int symbol = 0; symbol <= kNotYetTransmitted; ++symbol) {
    std::uint32_t code = 0;
    int bits = 0;
    if (tree.leaf[symbol] != kNone) CodeOf(tree, tree.leaf[symbol], code, bits);
    leaves[static_cast<std::size_t>(symbol)] = {
        static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(bits)};
  }
  return leaves;
}

}  // namespace scrivel
