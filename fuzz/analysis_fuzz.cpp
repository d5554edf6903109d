// The analysis of prints on any bytes: the input's first line is a pattern
// file's line, the next lines are player names, the rest prints read for
// obituaries, speakers, colour codes, map names and a scoreboard layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "game_summary.h"
#include "markup.h"
#include "obituaries.h"
#include "speakers.h"

namespace {

using namespace scrivel;

// With "ab\ncd" it returns "ab" and leaves "cd" in `text`. Without a newline it returns the rest
// and empties `text`, so repeated calls come to an end.
std::string_view NextLine(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// An empty part passes wherever it points, since a default view has a null pointer that lies in no
// line.
bool Within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() &&
          part.data() + part.size() <= whole.data() + whole.size());
}

void ReadPrint(std::string_view line, const ObituaryPatterns& user,
               const PlayerTable& players, DemoSummary& summary) {
  // The input does not name its game, so each line is read under all three.
  for (GameKind kind :
       {GameKind::Quake, GameKind::QuakeWorld, GameKind::Quake2}) {
    ObituaryReading reading = ReadObituary(line, kind, &user, &players);
    // The names must be views into the line itself. A self-kill's killer is exempt from the check.
    if (reading.verdict == ObituaryVerdict::Matched &&
        (!Within(reading.obituary.victim, line) ||
         (reading.obituary.role != ObituaryRole::SelfKill &&
          !Within(reading.obituary.killer, line)))) {
      std::abort();
    }
    CountObituary(summary, reading);
  }
  if (auto speaker = FindSpeaker(players, line)) {
    if (speaker->textStart > line.size()) std::abort();
  }
  if (StripColorCodes(line).size() > line.size()) std::abort();
  if (MapNameFromModel(line).size() > line.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ObituaryPatterns user;
  std::vector<std::string> errors;
  ParseObituaryPatterns(NextLine(text), user, errors);

  PlayerTable players;
  // Slots 0 to 2 take a plain name, slot 3 a userinfo string. Short input leaves the later slots
  // unset.
  for (int slot = 0; slot < 4 && !text.empty(); ++slot) {
    std::string_view name = NextLine(text);
    if (slot == 3) {
      SetPlayerUserinfo(players, slot, name);
    } else {
      SetPlayerName(players, slot, name);
    }
  }

  DemoSummary summary;
  FragTable frags;
  // This must come before the loop, which uses `text` up: the same bytes serve as layout and as
  // prints.
  ReadQuake2ScoreLayout(frags, text);
  while (!text.empty()) ReadPrint(NextLine(text), user, players, summary);
  std::vector<LevelScore> left;
  NoteDeparture(left, PlayerName(players, 1), frags, 1);
  CloseLevelScores(summary, left, players, frags);
  std::string json;
  AppendSummaryJson(json, summary);
  // The text is dropped; only the making of it is under test.
  SummaryText(summary);
  return 0;
}
