// Counts how many of the obituary-like prints in a jsonl log the message
// tables recognise, by the tables alone and as the program read them with
// the player table (its summaries and frag events):
//   build/scrivel -f jsonl -o - FILE... | build/tests/obituary_census KIND
// KIND is dem, qwd, mvd or dm2 (which tables to read with); --list also
// shows every line that looked like an obituary and matched nothing,
// --matched every line read as one, with what was read from it;
// --patterns FILE reads the user's pattern file before the game's tables.
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "jsonl_bytes.h"
#include "obituaries.h"

namespace {

bool KindNamed(const std::string& name, scrivel::GameKind& kind) {
  if (name == "dem")
    kind = scrivel::GameKind::Quake;
  else if (name == "qwd" || name == "mvd")
    kind = scrivel::GameKind::QuakeWorld;
  else if (name == "dm2")
    kind = scrivel::GameKind::Quake2;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  scrivel::GameKind kind{};
  if (argc < 2 || !KindNamed(argv[1], kind)) {
    std::fprintf(stderr,
                 "usage: obituary_census dem|qwd|mvd|dm2 [--list|--matched] "
                 "[--patterns FILE]\n");
    return 2;
  }
  bool list = false, showMatched = false;
  scrivel::ObituaryPatterns user;
  for (int at = 2; at < argc; ++at) {
    std::string option = argv[at];
    list = list || option == "--list";
    showMatched = showMatched || option == "--matched";
    if (option == "--patterns" && at + 1 < argc) {
      std::vector<std::string> errors;
      scrivel::LoadObituaryPatterns(argv[++at], user, errors);
      for (const std::string& error : errors) {
        std::fprintf(stderr, "%s\n", error.c_str());
      }
    }
  }
  long matched = 0, unmatched = 0;
  // What the program itself read, with the player table: its summaries'
  // counts, and the deaths that name someone who is not a player of it.
  long deaths = 0, deathLike = 0, namesNoPlayer = 0;
  std::map<std::string, long> missed;
  std::string jsonLine;
  while (std::getline(std::cin, jsonLine)) {
    auto event = nlohmann::json::parse(jsonLine, nullptr, false);
    if (event.is_discarded()) continue;
    std::string type = event.value("event", "");
    if (type == "summary") {
      deaths += event.value("obituaries", 0L);
      deathLike += event.value("unmatched_obituaries", 0L);
    }
    if (type == "frag") {
      for (const char* role : {"killer", "victim"}) {
        std::string slot = std::string(role) + "_slot";
        if (!event[role].is_null() && event[slot].is_null()) {
          ++namesNoPlayer;
          if (showMatched) {
            std::printf("no player: %s | %s\n", role,
                        event[role].get<std::string>().c_str());
          }
        }
      }
    }
    if (type != "print") continue;
    std::string raw = scrivel::test::BytesOfRawField(event.value("raw", ""));
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t end = raw.find('\n', start);
      if (end == std::string::npos) end = raw.size();
      std::string line = raw.substr(start, end - start);
      start = end + 1;
      scrivel::ObituaryReading reading =
          scrivel::ReadObituary(line, kind, &user);
      if (reading.verdict == scrivel::ObituaryVerdict::Matched) {
        ++matched;
        if (showMatched) {
          const scrivel::Obituary& frag = reading.obituary;
          std::printf("%s | %.*s | %.*s | %s\n",
                      std::string(frag.means).c_str(), int(frag.killer.size()),
                      frag.killer.data(), int(frag.victim.size()),
                      frag.victim.data(), line.c_str());
        }
      }
      if (reading.verdict == scrivel::ObituaryVerdict::Unmatched) {
        ++unmatched;
        ++missed[line];
      }
    }
  }
  long all = matched + unmatched;
  std::printf("%s: %ld obituary-like lines, %ld recognised (%.1f%%), %ld not\n",
              argv[1], all, matched, all ? 100.0 * matched / all : 0.0,
              unmatched);
  long read = deaths + deathLike;
  std::printf(
      "%s: with the player table %ld deaths read (%.1f%% of %ld death-like "
      "prints), %ld names of deaths no player bears\n",
      argv[1], deaths, read ? 100.0 * deaths / read : 0.0, read,
      namesNoPlayer);
  if (list) {
    for (const auto& [line, count] : missed) {
      std::printf("%6ld  %s\n", count, line.c_str());
    }
  }
  return 0;
}
