/*
 * Gathers the maps, scores and obituary counts of a demo, adds demos up into a run, and writes
 * either as text or JSON. Frags arrive by player slot in a FragTable; CloseLevelScores turns the
 * slots into names and files the result under the latest map, so it has to run before StartMap
 * opens the next one. Obituaries go straight to players by name. Within a demo players are told
 * apart by their raw names, in a run by the names as read, so AddPlayer may join several spellings
 * into one. The writers change nothing and keep the order they find, so a sorted run needs
 * SortRunPlayers first.
 */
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
  // Written as a negation so that NaN, which fails every ordering test, becomes 0 as well.
  if (!(seconds > 0)) seconds = 0;
  if (seconds > kLongestClock) seconds = kLongestClock;
  long whole = long(seconds);
  char buffer[32];
  // Minutes are not folded into hours: 3725 seconds give 62:05.
  std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", whole / 60, whole % 60);
  return buffer;
}

// Seconds as a JSON number: millisecond precision, no trailing zeros.
void AppendSeconds(std::string& to, double seconds) {
  // JSON has no form for NaN or infinity, so these become 0 like a negative time.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  // 12.500 is cut to 12.5, and 100.000 to 100: the point stops the loop before it reaches the
  // zeros of the whole part, and is then dropped itself.
  std::string_view text = buffer;
  while (text.back() == '0') text.remove_suffix(1);
  if (text.back() == '.') text.remove_suffix(1);
  to += text;
}

// Begins with a comma, so it cannot write an object's first member. The key goes in unescaped and
// must need no escaping.
void AppendNameJson(std::string& to, std::string_view key,
                    std::string_view raw) {
  to += ",\"";
  to += key;
  to += "\":";
  AppendJsonRaw(to, Readable(raw));
}

// Finds the player by exact raw name or adds one with zero counts. The reference holds until the
// next player is added, since the vector may then move its elements.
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
    to += player.readAs.empty() ? Readable(player.name) : player.readAs;
    to += ": ";
    // A player without a known score has this part left out, so that it is not mistaken for a
    // score of 0; the JSON writes null for the same reason.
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

// `levels`: each player's frags of each level, by the index of its map.
void AppendPlayersJson(std::string& to,
                       const std::vector<SummaryPlayer>& players, bool levels) {
  to += ",\"players\":[";
  bool first = true;
  for (const SummaryPlayer& player : players) {
    if (!first) to += ',';
    first = false;
    to += "{\"name\":";
    AppendJsonRaw(
        to, player.readAs.empty() ? Readable(player.name) : player.readAs);
    to += ",\"raw\":";
    AppendJsonRaw(to, player.name);
    // Spellings are written only for a player with a name as read, the one under which several raw
    // names may have been joined.
    if (!player.readAs.empty()) {
      to += ",\"spellings\":[";
      for (std::size_t at = 0; at < player.spellings.size(); ++at) {
        if (at > 0) to += ',';
        AppendJsonRaw(to, player.spellings[at]);
      }
      to += ']';
    }
    to += ",\"frags\":";
    to += player.hasFinalFrags ? std::to_string(player.finalFrags) : "null";
    if (levels) {
      to += ",\"levels\":[";
      for (std::size_t at = 0; at < player.levels.size(); ++at) {
        if (at > 0) to += ',';
        // `map` is an index into the summary's "maps" array, counted from 0, so the array's order
        // must match the order in which the maps were added.
        to += "{\"map\":" + std::to_string(player.levels[at].map) +
              ",\"frags\":" + std::to_string(player.levels[at].frags) + '}';
      }
      to += ']';
    }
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
  // Moves `layout` past the token it returns; the token is a view into the same text and lives no
  // longer than that. A pair of quotes gives an empty token and true, so callers must go by the
  // result and not by the token's length.
  while (!layout.empty() && IsLayoutSpace(layout.front())) {
    layout.remove_prefix(1);
  }
  if (layout.empty()) return false;
  std::size_t end = 0;
  if (layout.front() == '"') {
    // Without a closing quote, find returns npos and the minimum makes the token the whole rest.
    // The second minimum keeps the step over the closing quote within the text.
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
  // On failure the tokens read so far stay consumed, the bad one included, and `values` may be
  // partly filled.
  for (int i = 0; i < count; ++i) {
    std::string_view token;
    if (!NextLayoutToken(layout, token)) return false;
    const char* end = token.data() + token.size();
    auto [at, error] = std::from_chars(token.data(), end, values[i]);
    // Both tests are needed: the first refuses text and numbers beyond an int, the second a number
    // with something behind it, such as "12x".
    if (error != std::errc() || at != end) return false;
  }
  return true;
}

}  // namespace

void ReadQuake2ScoreLayout(FragTable& table, std::string_view layout) {
  // Field positions in the two entries: x, y, slot, score, ...
  constexpr int kSlot = 2, kScore = 3;
  // An entry's numbers are read to its end although two of them are used. In "client 0 32 3 17 40
  // 5" the slot is 3 and the score 17. Both counts have to stay above kScore, or the score would
  // be the zero the array started with.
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
    // An entry that breaks off sets nothing, and the search goes on behind the token where it
    // failed.
    if (entry) SetFrags(table, numbers[kSlot], numbers[kScore]);
  }
}

void SetFrags(FragTable& table, int slot, int frags) {
  // The slot may come straight from the demo's text, so it is bounded before it decides how large
  // the table grows.
  if (slot < 0 || slot >= kMaxPlayerSlots) return;
  std::size_t at = std::size_t(slot);
  if (at >= table.frags.size()) {
    // The two vectors grow together, as others test the length of `known` and then index `frags`.
    // Setting slot 3 in an empty table makes four entries, of which 0 to 2 stay unknown.
    table.frags.resize(at + 1, 0);
    table.known.resize(at + 1, false);
  }
  table.frags[at] = frags;
  table.known[at] = true;
}

void StartMap(DemoSummary& summary, std::string_view map,
              std::string_view title, double elapsed) {
  // The earlier map ends where this one starts. The new map's end equals its start until the next
  // StartMap or EndDemo moves it.
  if (!summary.maps.empty()) summary.maps.back().endSeconds = elapsed;
  summary.maps.push_back(
      SummaryMap{std::string(map), std::string(title), elapsed, elapsed});
}

// Ends the last map at the demo's full length; until then its end is still its start.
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
  // Lines that are neither matched nor unmatched leave all counts alone.
  if (reading.verdict != ObituaryVerdict::Matched) return;
  ++summary.obituaries;
  const Obituary& frag = reading.obituary;
  // As the game logic scores: a kill is the killer's frag, a team kill costs
  // the killer one, a death by one's own hand or the world's costs the victim.
  // A name the line does not give (a player who never set one) is nobody's.
  switch (frag.role) {
    case ObituaryRole::Kill:
      // The killer's reference is kept to this block because looking up the victim may add a
      // player and leave it dangling.
      if (!frag.killer.empty()) {
        SummaryPlayer& killer = SummaryPlayerNamed(summary, frag.killer);
        ++killer.obituaryFrags;
        ++killer.kills;
      }
      if (!frag.victim.empty())
        ++SummaryPlayerNamed(summary, frag.victim).deaths;
      break;
    case ObituaryRole::TeamKill:
      if (!frag.killer.empty()) {
        SummaryPlayer& killer = SummaryPlayerNamed(summary, frag.killer);
        // A team kill lowers the killer's frags and is counted under teamkills, not kills; the
        // victim's death counts as usual.
        --killer.obituaryFrags;
        ++killer.teamkills;
      }
      if (!frag.victim.empty())
        ++SummaryPlayerNamed(summary, frag.victim).deaths;
      break;
    case ObituaryRole::SelfKill:
    case ObituaryRole::WorldKill:
      if (!frag.victim.empty()) {
        SummaryPlayer& victim = SummaryPlayerNamed(summary, frag.victim);
        // The cost is taken from the reading, not fixed at 1. Deaths by the world are counted as
        // suicides too.
        victim.obituaryFrags -= frag.frags;
        ++victim.suicides;
        ++victim.deaths;
      }
      break;
  }
}

namespace {

LevelScore ScoreOf(std::string_view name, const FragTable& frags, int slot) {
  LevelScore score{std::string(name)};
  auto at = static_cast<std::size_t>(slot);
  // The sign is tested as well as the length, since a negative slot has no entry. A slot without a
  // known count still gives a score with the name, marked unknown.
  if (slot >= 0 && at < frags.known.size() && frags.known[at]) {
    score.known = true;
    score.frags = frags.frags[at];
  }
  return score;
}

// Keeps one entry per name. A later score replaces the earlier one in its old place, so a player
// who left and came back is not counted twice.
void PutOnBoard(std::vector<LevelScore>& board, LevelScore score) {
  auto same = std::find_if(
      board.begin(), board.end(),
      [&](const LevelScore& entry) { return entry.name == score.name; });
  if (same != board.end()) {
    *same = std::move(score);
  } else {
    board.push_back(std::move(score));
  }
}

}  // namespace

// Clears the flag and leaves the number, which ScoreOf does not read without the flag.
// NoteDeparture for the same slot has to come first, or the leaving player's score is lost.
void ForgetFrags(FragTable& table, int slot) {
  auto at = static_cast<std::size_t>(slot);
  if (slot >= 0 && at < table.known.size()) table.known[at] = false;
}

// Copies the score out of the table at once, so that it outlasts whatever happens to the slot
// before the level closes.
void NoteDeparture(std::vector<LevelScore>& left, std::string_view name,
                   const FragTable& frags, int slot) {
  if (name.empty()) return;
  PutOnBoard(left, ScoreOf(name, frags, slot));
}

// Call it once per level: the tables are not changed here, so a second call would add the scores
// of the players still in their slots again.
void CloseLevelScores(DemoSummary& summary, std::vector<LevelScore>& left,
                      const PlayerTable& players, const FragTable& frags) {
  std::vector<LevelScore> board;
  // Takes over the departed players and leaves `left` empty for the next level. They go on the
  // board first, so that a player who is back in a slot overrides the score noted on leaving.
  board.swap(left);
  for (std::size_t slot = 0; slot < players.slots.size(); ++slot) {
    const std::string& name = players.slots[slot].name;
    if (!name.empty()) PutOnBoard(board, ScoreOf(name, frags, int(slot)));
  }
  bool onMap = !summary.maps.empty();
  std::size_t map = onMap ? summary.maps.size() - 1 : 0;
  for (const LevelScore& score : board) {
    // Looked up before the test for a known score, so that a player without one is still listed in
    // the summary.
    SummaryPlayer& player = SummaryPlayerNamed(summary, score.name);
    if (!score.known) continue;
    player.hasFinalFrags = true;
    // The final frags are a sum over levels: 12 on the first map and 7 on the second give 19, with
    // {0, 12} and {1, 7} in `levels`. Without a map the sum still grows, but no level is noted.
    player.finalFrags += score.frags;
    if (onMap) player.levels.push_back({map, score.frags});
  }
  if (onMap) {
    std::vector<LevelScore>& scores = summary.maps[map].scores;
    scores.insert(scores.end(), board.begin(), board.end());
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
    // Only the text puts a question mark for a map without a name; the JSON writes the empty name.
    to += map.map.empty() ? std::string("?") : Readable(map.map);
    if (!map.title.empty()) to += " \"" + Readable(map.title) + "\"";
    to += '\n';
    for (const LevelScore& score : map.scores) {
      to += "    " + Readable(score.name) + ": ";
      to += score.known ? std::to_string(score.frags) + " frags\n"
                        : std::string("no score\n");
    }
  }
  AppendPlayersText(to, summary.players);
  to += "chat lines: " + std::to_string(summary.chatLines) + "\n";
  to += "obituaries: " + std::to_string(summary.obituaries) +
        ", unmatched obituary-like prints: " +
        std::to_string(summary.unmatchedObituaries) + "\n";
  return to;
}

// Appends one object to what `to` already holds and ends without a line feed, which is left to the
// caller.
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
    to += ",\"scores\":[";
    for (std::size_t at = 0; at < map.scores.size(); ++at) {
      const LevelScore& score = map.scores[at];
      if (at > 0) to += ',';
      to += "{\"name\":";
      // Names are written twice, made readable for display and raw so that they can be matched
      // exactly.
      AppendJsonRaw(to, Readable(score.name));
      to += ",\"raw\":";
      AppendJsonRaw(to, score.name);
      to += ",\"frags\":";
      to += score.known ? std::to_string(score.frags) : "null";
      to += '}';
    }
    to += "]}";
  }
  to += ']';
  AppendPlayersJson(to, summary.players, true);
  AppendCountsJson(to, summary.chatLines, summary.obituaries,
                   summary.unmatchedObituaries);
  to += '}';
}

namespace {

// One player's counts onto the run's player of the same name as read; the
// raw spellings are kept, the first one as the player's name.
void AddPlayer(RunSummary& run, const SummaryPlayer& player) {
  // A name already settled, by an earlier merge for example, is kept; working it out again from
  // the raw name could split players that were joined.
  std::string readAs =
      player.readAs.empty() ? ReadAsName(player.name) : player.readAs;
  auto found =
      std::find_if(run.players.begin(), run.players.end(),
                   [&](const SummaryPlayer& p) { return p.readAs == readAs; });
  if (found == run.players.end()) {
    run.players.push_back(SummaryPlayer{player.name});
    // Adding the player invalidated the iterator, so it is set anew. The name as read is moved
    // only now, since the search compared against it.
    found = run.players.end() - 1;
    found->readAs = std::move(readAs);
  }
  SummaryPlayer& total = *found;
  std::vector<std::string> spellings = player.spellings;
  // A player straight from a demo may have no spellings yet, and the raw name then stands as the
  // single one. Without this the name would be missing from the run's list.
  if (spellings.empty()) spellings.push_back(player.name);
  for (std::string& spelling : spellings) {
    if (std::find(total.spellings.begin(), total.spellings.end(), spelling) ==
        total.spellings.end()) {
      total.spellings.push_back(std::move(spelling));
    }
  }
  // The flag is raised by the first known score and never lowered, so a player without any known
  // score still shows none, not 0. The levels are not added, as their map indices mean nothing
  // outside their own demo.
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

bool IsBlankOrFeed(char c) { return c == ' ' || c == '\n' || c == '\t'; }

}  // namespace

void AddToRun(RunSummary& run, const DemoSummary& summary) {
  ++run.demos;
  run.lengthSeconds += summary.lengthSeconds;
  run.chatLines += summary.chatLines;
  run.obituaries += summary.obituaries;
  run.unmatchedObituaries += summary.unmatchedObituaries;
  for (const SummaryPlayer& player : summary.players) AddPlayer(run, player);
}

void NoteChosenNameSeen(RunSummary& run, std::string_view chosen) {
  if (std::find(run.chosenNamesSeen.begin(), run.chosenNamesSeen.end(),
                chosen) == run.chosenNamesSeen.end()) {
    run.chosenNamesSeen.emplace_back(chosen);
  }
}

// Adds up partial runs as AddToRun adds demos. The order of merging shows in the result: the first
// part to bring a player decides the raw name, and new players and spellings go to the end.
void AddRunToRun(RunSummary& run, const RunSummary& part) {
  for (const std::string& chosen : part.chosenNamesSeen)
    NoteChosenNameSeen(run, chosen);
  run.demos += part.demos;
  run.lengthSeconds += part.lengthSeconds;
  run.chatLines += part.chatLines;
  run.obituaries += part.obituaries;
  run.unmatchedObituaries += part.unmatchedObituaries;
  for (const SummaryPlayer& player : part.players) AddPlayer(run, player);
}

// Trims after the name was made readable, so blanks that arise there go too; those inside stay. A
// name of blanks alone gives an empty string, for which the writers fall back on the raw name.
std::string ReadAsName(std::string_view raw) {
  std::string name = Readable(raw);
  std::size_t first = 0, end = name.size();
  while (first < end && IsBlankOrFeed(name[first])) ++first;
  while (end > first && IsBlankOrFeed(name[end - 1])) --end;
  return name.substr(first, end - first);
}

void SortRunPlayers(RunSummary& run) {
  std::stable_sort(run.players.begin(), run.players.end(),
                   [](const SummaryPlayer& a, const SummaryPlayer& b) {
                     // Compares bytes and not by any language's rules, so "Zed" comes before
                     // "adam".
                     return a.readAs < b.readAs;
                   });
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
  // The levels are left out because a run has no list of maps for their indices to point into.
  AppendPlayersJson(to, run.players, false);
  AppendCountsJson(to, run.chatLines, run.obituaries, run.unmatchedObituaries);
  to += '}';
}

}  // namespace scrivel
