/*
 * Tells what a file is from the ending of its name alone, without opening it. The tests go through
 * EndsWithFolded, which folds the letters of the name but not those of the ending, so the endings
 * in the tables have to be lower case.
 */
#include "demo_names.h"

#include <cstddef>

namespace scrivel {

namespace {

char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::string_view kStreamCompressions[] = {".bz2", ".xz", ".zst"};
constexpr std::string_view kPackExtensions[] = {
    ".tar",    ".tar.gz", ".tgz",     ".tar.bz2", ".tbz2", ".tbz",
    ".tar.xz", ".txz",    ".tar.zst", ".tzst",    ".7z",
};

}  // namespace

bool EndsWithFolded(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  name.remove_prefix(name.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    if (FoldCase(name[i]) != ending[i]) return false;
  }
  return true;
}

const DemoKind* DemoKindOf(std::string_view name) {
  for (const DemoKind& kind : kDemoKinds) {
    if (EndsWithFolded(name, kind.extension)) return &kind;
  }
  return nullptr;
}

bool IsCompressedDemoName(std::string_view name) {
  if (EndsWithFolded(name, ".zip") || EndsWithFolded(name, ".dz")) return true;
  if (!EndsWithFolded(name, ".gz")) return false;
  // Unlike .zip and .dz, .gz needs a demo's name beneath it: "a.dem.gz" leaves "a.dem" and passes,
  // while "a.tar.gz" leaves "a.tar" and is left to IsPackName.
  name.remove_suffix(3);
  return EndsWithDemoExtension(name);
}

std::string_view StreamCompressionOf(std::string_view name) {
  for (std::string_view ending : kStreamCompressions) {
    if (EndsWithFolded(name, ending) &&
        EndsWithDemoExtension(name.substr(0, name.size() - ending.size()))) {
      // The view is of the table's literal, not of name, so it stays valid after name is gone.
      return ending;
    }
  }
  return {};
}

bool IsPackName(std::string_view name) {
  for (std::string_view extension : kPackExtensions) {
    if (EndsWithFolded(name, extension)) return true;
  }
  return false;
}

bool IsQizmoDemoName(std::string_view name) {
  return EndsWithFolded(name, ".qwz");
}

}  // namespace scrivel
