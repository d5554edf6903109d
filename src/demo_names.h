// The names of demo files: the extensions that tell a demo's kind, and those
// of the archives that hold demos. Letter case never matters.
#pragma once

#include <string_view>

namespace scrivel {

// Whether `name` ends in `ending` (lower case), whatever the case of its
// letters.
bool EndsWithFolded(std::string_view name, std::string_view ending);

// Whether the name ends in a demo kind's extension: .dem, .qwd, .dm2, .mvd,
// and Quake III's .dm_68, .dm_70, .dm_71.
bool EndsWithDemoExtension(std::string_view name);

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
