// The kinds of demo file, as data, and the names of demo files: the
// extensions that tell a demo's kind, and those of the archives that hold
// demos. Letter case never matters.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace scrivel {

// The game whose server wrote the prints, which tells how its deaths are
// worded (obituaries.h).
enum class GameKind { Quake, QuakeWorld, Quake2, Quake3 };

// How a kind's file is cut into blocks (see block_framing.h).
enum class BlockLayout { Quake, QuakeWorld, Quake2, MultiView, Quake3 };

// One kind of demo file, by its extension, and what the rest of the program
// needs to know of it beyond its reader (demo_kinds.h holds the readers).
struct DemoKind {
  std::string_view extension;  // lower case, with its dot: ".dem"
  GameKind game;
  BlockLayout blocks;
  // A .qwd's first block holds the time of the recording's start.
  bool timesFromFirstBlock = false;
  // An .mvd's print may be sent over two blocks, and its times are its
  // blocks' times summed from the file's start: the recording began at 0.
  bool printsJoinedAcrossBlocks = false;
  bool timesFromFileStart = false;

  // The kind's name in the summary: the extension without its dot.
  constexpr std::string_view Name() const { return extension.substr(1); }
};

// extension, game, blocks, times from the first block, prints joined
// across blocks, times from the file's start.
inline constexpr DemoKind kDemoKinds[] = {
    {".dem", GameKind::Quake, BlockLayout::Quake, false, false, false},
    {".qwd", GameKind::QuakeWorld, BlockLayout::QuakeWorld, true, false, false},
    {".dm2", GameKind::Quake2, BlockLayout::Quake2, false, false, false},
    {".mvd", GameKind::QuakeWorld, BlockLayout::MultiView, false, true, true},
    {".dm_68", GameKind::Quake3, BlockLayout::Quake3, false, false, false},
    {".dm_70", GameKind::Quake3, BlockLayout::Quake3, false, false, false},
    {".dm_71", GameKind::Quake3, BlockLayout::Quake3, false, false, false},
};
inline constexpr std::size_t kDemoKindCount = std::size(kDemoKinds);

// The kind whose extension ends `name`, in any letter case, or null.
const DemoKind* DemoKindOf(std::string_view name);

// The length of the shortest extension: the driver takes no name of this
// length or shorter for a demo, whatever it ends in.
inline constexpr std::size_t kShortestDemoExtension = 4;

// The kind's place in kDemoKinds, for the tables that go beside it.
inline std::size_t IndexOf(const DemoKind& kind) {
  return static_cast<std::size_t>(&kind - kDemoKinds);
}

// Whether `name` ends in `ending` (lower case), whatever the case of its
// letters.
bool EndsWithFolded(std::string_view name, std::string_view ending);

// Whether the name ends in a demo kind's extension: .dem, .qwd, .dm2, .mvd,
// and Quake III's .dm_68, .dm_70, .dm_71.
inline bool EndsWithDemoExtension(std::string_view name) {
  return DemoKindOf(name) != nullptr;
}

// True for NAME.KIND.gz (KIND a demo kind), NAME.zip and NAME.dz.
bool IsCompressedDemoName(std::string_view name);

// The archives people keep beside those, read with any option: a bzip2, xz
// or zstd stream around one demo (NAME.KIND.bz2, .xz, .zst), whose ending
// this gives ("" for any other name), and a tar archive, plain or
// compressed (.tar, .tar.gz, .tgz, .tar.bz2, .tbz2, .tar.xz, .txz,
// .tar.zst, .tzst), or a 7z archive (.7z).
std::string_view StreamCompressionOf(std::string_view name);
bool IsPackName(std::string_view name);
inline bool IsKeptArchiveName(std::string_view name) {
  return !StreamCompressionOf(name).empty() || IsPackName(name);
}

// Qizmo's compressed QuakeWorld demo (.qwz), whose format is closed: it is
// named, never read.
bool IsQizmoDemoName(std::string_view name);

}  // namespace scrivel
