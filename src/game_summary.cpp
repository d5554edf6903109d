#include "game_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "markup.h"
#include "readable_text.h"

namespace scrivel {
namespace {

std::string Readable(std::string_view raw) {
  std::string text;
  AppendReadable(text, StripColorCodes(raw));
  return text;
}

// "mm:ss", whole seconds, as the text log stamps its lines.
std::string Clock(double seconds) {
  // A garbled time of the recording may pass any integer's range.
  constexpr double kLongestClock = 1e15;
  if (!(seconds > 0)) seconds = 0;
  if (seconds > kLongestClock) seconds = kLongestClock;
  long whole = long(seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", whole / 60, whole % 60);
  return buffer;
}

// Seconds as a JSON number: millisecond precision, no trailing zeros.
void AppendSeconds(std::string& to, double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  std::string_view text = buffer;
  while (text.back() == '0') text.remove_suffix(1);
  if (text.back() == '.') text.remove_suffix(1);
  to += text;
}

void AppendNameJson(std::string& to, std::string_view key,
                    std::string_view raw) {
  to += ",\"";
  to += key;
  to += "\":";
  AppendJsonRaw(to, Readable(raw));
}

SummaryPlayer& PlayerIn(std::vector<SummaryPlayer>& players,
                        std::string_view name) {
  auto found =
      std::find_if(players.begin(), players.end(),
                   [&](const SummaryPlayer& p) { return p.name == name; });
  if (found != players.end()) return *found;
  players.push_back(SummaryPlayer{std::string(name)});
  return players.back();
}

void AppendPlayersText(std::string& to,
                       const std::vector<SummaryPlayer>& players) {
  to += "players:\n";
  for (const SummaryPlayer& player : players) {
    to += "  ";
    to += Readable(player.name);
    to += ": ";
    if (player.hasFinalFrags) {
      to += std::to_string(player.finalFrags) + " frags, ";
    }
    to += std::to_string(player.obituaryFrags) + " from obituaries (" +
          std::to_string(player.kills) + " kills, " +
          std::to_string(player.deaths) + " deaths, " +
          std::to_string(player.suicides) + " suicides, " +
          std::to_string(player.teamkills) + " teamkills)\n";
  }
}

void AppendPlayersJson(std::string& to,
                       const std::vector<SummaryPlayer>& players) {
  to += ",\"players\":[";
  bool first = true;
  for (const SummaryPlayer& player : players) {
    if (!first) to += ',';
    first = false;
    to += "{\"name\":";
    AppendJsonRaw(to, Readable(player.name));
    to += ",\"raw\":";
    AppendJsonRaw(to, player.name);
    to += ",\"frags\":";
    to += player.hasFinalFrags ? std::to_string(player.finalFrags) : "null";
    to += ",\"obituary_frags\":" + std::to_string(player.obituaryFrags);
    to += ",\"kills\":" + std::to_string(player.kills);
    to += ",\"deaths\":" + std::to_string(player.deaths);
    to += ",\"suicides\":" + std::to_string(player.suicides);
    to += ",\"teamkills\":" + std::to_string(player.teamkills);
    to += '}';
  }
  to += ']';
}

void AppendCountsJson(std::string& to, int chatLines, int obituaries,
                      int unmatched) {
  to += ",\"chat_lines\":" + std::to_string(chatLines);
  to += ",\"obituaries\":" + std::to_string(obituaries);
  to += ",\"unmatched_obituaries\":" + std::to_string(unmatched);
}

bool IsLayoutSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The layout's next token as the client's parser reads it: a quoted string
// whole, else up to the next space. False at the end of the layout.
bool NextLayoutToken(std::string_view& layout, std::string_view& token) {
  while (!layout.empty() && IsLayoutSpace(layout.front())) {
    layout.remove_prefix(1);
  }
  if (layout.empty()) return false;
  std::size_t end = 0;
  if (layout.front() == '"') {
    end = std::min(layout.find('"', 1), layout.size());
    token = layout.substr(1, end - 1);
    layout.remove_prefix(std::min(layout.size(), end + 1));
    return true;
  }
  while (end < layout.size() && !IsLayoutSpace(layout[end])) ++end;
  token = layout.substr(0, end);
  layout.remove_prefix(end);
  return true;
}

// The numbers of one scoreboard entry; false when one is not a number.
bool LayoutNumbers(std::string_view& layout, int* values, int count) {
  for (int i = 0; i < count; ++i) {
    std::string_view token;
    if (!NextLayoutToken(layout, token)) return false;
    const char* end = token.data() + token.size();
    auto [at, error] = std::from_chars(token.data(), end, values[i]);
    if (error != std::errc() || at != end) return false;
  }
  return true;
}

}  // namespace

void ReadQuake2ScoreLayout(FragTable& table, std::string_view layout) {
  // Field positions in the two entries: x, y, slot, score, ...
  constexpr int kSlot = 2, kScore = 3;
  constexpr int kClientNumbers = 6, kCtfNumbers = 5;
  std::string_view token;
  while (NextLayoutToken(layout, token)) {
    int numbers[kClientNumbers] = {};
    bool entry = false;
    if (token == "client") {
      entry = LayoutNumbers(layout, numbers, kClientNumbers);
    } else if (token == "ctf") {
      entry = LayoutNumbers(layout, numbers, kCtfNumbers);
    }
    if (entry) SetFrags(table, numbers[kSlot], numbers[kScore]);
  }
}

void SetFrags(FragTable& table, int slot, int frags) {
  if (slot < 0 || slot >= kMaxPlayerSlots) return;
  std::size_t at = std::size_t(slot);
  if (at >= table.frags.size()) {
    table.frags.resize(at + 1, 0);
    table.known.resize(at + 1, false);
  }
  table.frags[at] = frags;
  table.known[at] = true;
}

void StartMap(DemoSummary& summary, std::string_view map,
              std::string_view title, double elapsed) {
  if (!summary.maps.empty()) summary.maps.back().endSeconds = elapsed;
  summary.maps.push_back(
      SummaryMap{std::string(map), std::string(title), elapsed, elapsed});
}

void EndDemo(DemoSummary& summary, double elapsed) {
  summary.lengthSeconds = elapsed;
  if (!summary.maps.empty()) summary.maps.back().endSeconds = elapsed;
}

SummaryPlayer& SummaryPlayerNamed(DemoSummary& summary, std::string_view name) {
  return PlayerIn(summary.players, name);
}

void CountObituary(DemoSummary& summary, const ObituaryReading& reading) {
  if (reading.verdict == ObituaryVerdict::Unmatched) {
    ++summary.unmatchedObituaries;
    return;
  }
  if (reading.verdict != ObituaryVerdict::Matched) return;
  ++summary.obituaries;
  const Obituary& frag = reading.obituary;
  // As the game logic scores: a kill is the killer's frag, a team kill costs
  // the killer one, a death by one's own hand or the world's costs the victim.
  switch (frag.role) {
    case ObituaryRole::Kill: {
      SummaryPlayer& killer = SummaryPlayerNamed(summary, frag.killer);
      ++killer.obituaryFrags;
      ++killer.kills;
      ++SummaryPlayerNamed(summary, frag.victim).deaths;
      break;
    }
    case ObituaryRole::TeamKill:
      if (!frag.killer.empty()) {
        SummaryPlayer& killer = SummaryPlayerNamed(summary, frag.killer);
        --killer.obituaryFrags;
        ++killer.teamkills;
      }
      if (!frag.victim.empty())
        ++SummaryPlayerNamed(summary, frag.victim).deaths;
      break;
    case ObituaryRole::SelfKill:
    case ObituaryRole::WorldKill: {
      SummaryPlayer& victim = SummaryPlayerNamed(summary, frag.victim);
      --victim.obituaryFrags;
      ++victim.suicides;
      ++victim.deaths;
      break;
    }
  }
}

void TakeFinalFrags(DemoSummary& summary, const PlayerTable& players,
                    const FragTable& frags) {
  for (std::size_t slot = 0; slot < players.slots.size(); ++slot) {
    const std::string& name = players.slots[slot].name;
    if (name.empty() || slot >= frags.known.size() || !frags.known[slot]) {
      continue;
    }
    SummaryPlayer& player = SummaryPlayerNamed(summary, name);
    player.hasFinalFrags = true;
    player.finalFrags = frags.frags[slot];
  }
}

std::string SummaryText(const DemoSummary& summary) {
  std::string to = "== summary: " + summary.demo + "\n";
  to += "kind: " + summary.kind + ", protocol " +
        std::to_string(summary.protocol) + "\n";
  to += "length: " + Clock(summary.lengthSeconds) + "\n";
  to += "maps:\n";
  for (const SummaryMap& map : summary.maps) {
    to += "  " + Clock(map.startSeconds) + "-" + Clock(map.endSeconds) + " ";
    to += map.map.empty() ? std::string("?") : Readable(map.map);
    if (!map.title.empty()) to += " \"" + Readable(map.title) + "\"";
    to += '\n';
  }
  AppendPlayersText(to, summary.players);
  to += "chat lines: " + std::to_string(summary.chatLines) + "\n";
  to += "obituaries: " + std::to_string(summary.obituaries) +
        ", unmatched obituary-like prints: " +
        std::to_string(summary.unmatchedObituaries) + "\n";
  return to;
}

void AppendSummaryJson(std::string& to, const DemoSummary& summary) {
  to += "{\"event\":\"summary\",\"demo\":";
  AppendJsonName(to, summary.demo);
  to += ",\"kind\":";
  AppendJsonRaw(to, summary.kind);
  to += ",\"protocol\":" + std::to_string(summary.protocol);
  to += ",\"length\":";
  AppendSeconds(to, summary.lengthSeconds);
  to += ",\"maps\":[";
  bool first = true;
  for (const SummaryMap& map : summary.maps) {
    if (!first) to += ',';
    first = false;
    to += "{\"map\":";
    AppendJsonRaw(to, Readable(map.map));
    AppendNameJson(to, "title", map.title);
    to += ",\"start\":";
    AppendSeconds(to, map.startSeconds);
    to += ",\"end\":";
    AppendSeconds(to, map.endSeconds);
    to += '}';
  }
  to += ']';
  AppendPlayersJson(to, summary.players);
  AppendCountsJson(to, summary.chatLines, summary.obituaries,
                   summary.unmatchedObituaries);
  to += '}';
}

namespace {

// One player's counts onto the run's player of the same name.
void AddPlayer(RunSummary& run, const SummaryPlayer& player) {
  SummaryPlayer& total = PlayerIn(run.players, player.name);
  if (player.hasFinalFrags) {
    total.finalFrags += player.finalFrags;
    total.hasFinalFrags = true;
  }
  total.obituaryFrags += player.obituaryFrags;
  total.kills += player.kills;
  total.deaths += player.deaths;
  total.suicides += player.suicides;
  total.teamkills += player.teamkills;
}

}  // namespace

void AddToRun(RunSummary& run, const DemoSummary& summary) {
  ++run.demos;
  run.lengthSeconds += summary.lengthSeconds;
  run.chatLines += summary.chatLines;
  run.obituaries += summary.obituaries;
  run.unmatchedObituaries += summary.unmatchedObituaries;
  for (const SummaryPlayer& player : summary.players) AddPlayer(run, player);
}

void AddRunToRun(RunSummary& run, const RunSummary& part) {
  run.demos += part.demos;
  run.lengthSeconds += part.lengthSeconds;
  run.chatLines += part.chatLines;
  run.obituaries += part.obituaries;
  run.unmatchedObituaries += part.unmatchedObituaries;
  for (const SummaryPlayer& player : part.players) AddPlayer(run, player);
}

std::string RunSummaryText(const RunSummary& run) {
  std::string to = "== run summary: " + std::to_string(run.demos) +
                   (run.demos == 1 ? " demo" : " demos") + "\n";
  to += "length: " + Clock(run.lengthSeconds) + "\n";
  AppendPlayersText(to, run.players);
  to += "chat lines: " + std::to_string(run.chatLines) + "\n";
  to += "obituaries: " + std::to_string(run.obituaries) +
        ", unmatched obituary-like prints: " +
        std::to_string(run.unmatchedObituaries) + "\n";
  return to;
}

void AppendRunSummaryJson(std::string& to, const RunSummary& run) {
  to += "{\"event\":\"run_summary\",\"demos\":" + std::to_string(run.demos);
  to += ",\"length\":";
  AppendSeconds(to, run.lengthSeconds);
  AppendPlayersJson(to, run.players);
  AppendCountsJson(to, run.chatLines, run.obituaries, run.unmatchedObituaries);
  to += '}';
}

}  // namespace scrivel
