// The README's floors against the includes of src/: every file of src/ on a
// floor, and no include that climbs to a higher floor. A file and its
// header count as one (quake_reader.h and quake_reader.cpp are
// `quake_reader`). A file stands on the floor that first names it with its
// ending (`demo_file.h/.cpp`), else on the first that names it bare
// (`quake_reader`); a later floor that names it only refers to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scrivel_run.h"

namespace scrivel::test {
namespace {

namespace fs = std::filesystem;

std::string StemOf(const std::string& name) {
  std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The files of src/, by stem, and the stems each includes.
std::map<std::string, std::set<std::string>> Includes(const fs::path& src) {
  std::map<std::string, std::set<std::string>> includes;
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(src)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".h") || name.ends_with(".cpp")) files.insert(name);
  }
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const std::string& name : files) {
    std::string stem = StemOf(name);
    includes[stem];
    std::istringstream lines(ReadFileBytes((src / name).string()));
    std::smatch found;
    for (std::string line; std::getline(lines, line);) {
      if (!std::regex_search(line, found, include)) continue;
      std::string target = found[1];
      if (files.count(target) != 0 && StemOf(target) != stem)
        includes[stem].insert(StemOf(target));
    }
  }
  return includes;
}

// The numbered items of the README's floor list, in order.
std::vector<std::string> Floors(const std::string& readme) {
  std::vector<std::string> floors;
  std::size_t at = readme.find("\nFloors, from the bottom");
  std::size_t end = readme.find("\nWhat a change touches", at);
  if (at == std::string::npos || end == std::string::npos) return floors;
  std::istringstream lines(readme.substr(at, end - at));
  const std::regex item(R"(^(\d+)\. )");
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, item)) floors.emplace_back();
    if (!floors.empty()) floors.back() += line + "\n";
  }
  return floors;
}

// Each stem's floor, from 1, by the rule at the top.
std::map<std::string, int> FloorOf(const std::vector<std::string>& floors) {
  std::map<std::string, int> withEnding;
  std::map<std::string, int> bare;
  const std::regex named(R"(`([a-z0-9_]+)(\.(?:h|cpp)(?:/\.cpp)?)?`)");
  for (std::size_t floor = 0; floor < floors.size(); ++floor) {
    const std::string& text = floors[floor];
    for (std::sregex_iterator it(text.begin(), text.end(), named), last;
         it != last; ++it) {
      auto& first = (*it)[2].matched ? withEnding : bare;
      first.emplace((*it)[1], static_cast<int>(floor) + 1);
    }
  }
  for (const auto& [stem, floor] : bare) withEnding.emplace(stem, floor);
  return withEnding;
}

TEST(FloorMap, EveryFileOfSrcStandsOnAFloorAndNoIncludeClimbs) {
  fs::path root = SourceDir();
  std::vector<std::string> floors =
      Floors(ReadFileBytes((root / "README.md").string()));
  ASSERT_GE(floors.size(), 10u) << "the README's floor list";
  std::map<std::string, int> floor = FloorOf(floors);
  for (const auto& [stem, targets] : Includes(root / "src")) {
    auto own = floor.find(stem);
    if (own == floor.end()) {
      ADD_FAILURE() << stem << " stands on no floor of the README";
      continue;
    }
    for (const std::string& target : targets) {
      auto below = floor.find(target);
      if (below == floor.end()) continue;  // said above, as its own file
      EXPECT_LE(below->second, own->second)
          << stem << " (floor " << own->second << ") includes " << target
          << " (floor " << below->second << ")";
    }
  }
}

}  // namespace
}  // namespace scrivel::test
