// Obituaries: the lines the game logic prints when a player dies, read back
// into who killed whom and how, by the games' own message tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo_names.h"
#include "speakers.h"

namespace scrivel {

// Which game's message tables apply (the game of the demo's kind,
// demo_names.h). Quake's .dem and QuakeWorld's .qwd and .mvd read Quake's
// table and the QuakeWorld mods' together (the deathmatch mods of either
// game print the other's lines); .dm2 reads Quake II's, the Capture the Flag
// lines included. Quake III's deaths are no prints (the game's client code
// words them from an event), so no table of its own.

// Who scores what, as the game logic counts frags:
//   Kill       the killer gains a frag,
//   TeamKill   the killer loses one (the victim is often not printed),
//   SelfKill   the victim killed themself and loses one (Quake's and
//              QuakeWorld's kill command two),
//   WorldKill  the world, a monster or a trap killed the victim, who loses
//              one (a killer may be named, as in a double 666 telefrag).
enum class ObituaryRole { Kill, TeamKill, SelfKill, WorldKill };

// A pattern is the printed line with %k for the killer's name and %v for the
// victim's ("%v was gibbed by %k's rocket"); %% is a literal percent sign.
struct ObituaryPiece {
  enum Kind { Literal, Killer, Victim } kind = Literal;
  std::string text;  // the literal's bytes
};

struct ObituaryPattern {
  std::vector<ObituaryPiece> pieces;
  std::string text;   // as written
  std::string means;  // weapon or cause: "rocket", "lava", "telefrag"
  ObituaryRole role = ObituaryRole::Kill;
  int frags = 1;  // the frags the role gains or costs: the kill command two
  std::size_t literalBytes = 0;  // longer patterns are tried first
};

// Patterns in the order they are tried: the longest literal text first, so
// "%v was telefragged by %k's Satan's power" wins over
// "%v was telefragged by %k".
struct ObituaryPatterns {
  std::vector<ObituaryPattern> patterns;
  // Which patterns a line can match at all, by the words it has: each
  // pattern is filed under the longest word that any line it matches has
  // whole (between spaces or the line's ends), "gibbed" for
  // "%v was gibbed by %k's rocket". Sorted by word; rebuilt on every add.
  std::vector<std::pair<std::string, std::size_t>> byWord;
  std::vector<std::size_t> withoutWord;  // patterns with no such word
};

// Adds a pattern; false, with the reason in `error`, when it is not one
// (no placeholder, a placeholder twice, two placeholders with nothing
// between them, a stray %, a role without the names it needs).
bool AddObituaryPattern(ObituaryPatterns& into, std::string_view text,
                        std::string_view means, ObituaryRole role,
                        std::string& error);

// The built-in table of a game, made once, read by any number of threads.
const ObituaryPatterns& BuiltInObituaries(GameKind kind);

// A user's pattern file, one pattern a line, three fields split by a tab:
//   ROLE <tab> MEANS <tab> PATTERN
// ROLE is kill, teamkill, self or world (see ObituaryRole); MEANS is any
// text without a tab; PATTERN is the printed line with %k and %v. Empty
// lines and lines starting with # are skipped; a CR before the line feed is
// dropped. Every bad line is reported as "line N: why" in `errors`; the good
// ones are added all the same. True when there was no bad line.
bool ParseObituaryPatterns(std::string_view fileText, ObituaryPatterns& into,
                           std::vector<std::string>& errors);
// The same for a file on disk; a file that cannot be read is one error,
// and `unreadable`, where given, is set then.
bool LoadObituaryPatterns(const std::string& path, ObituaryPatterns& into,
                          std::vector<std::string>& errors,
                          bool* unreadable = nullptr);

enum class ObituaryVerdict { NotObituary, Unmatched, Matched };

// Names are views into the line that was read, the means a view into the
// pattern; both live as long as those do.
struct Obituary {
  std::string_view killer;  // empty when the line does not say; the victim
                            // for a SelfKill
  std::string_view victim;  // empty for a TeamKill that does not say
  std::string_view means;
  ObituaryRole role = ObituaryRole::Kill;
  int frags = 1;          // how many the role gains or costs
  bool suicide = false;   // SelfKill or WorldKill: the victim loses a frag
  bool teamkill = false;  // TeamKill
};

struct ObituaryReading {
  ObituaryVerdict verdict = ObituaryVerdict::NotObituary;
  Obituary obituary;  // set when Matched
};

// Reads one print line (the game's bytes; a trailing line feed is ignored)
// against the user's patterns first, then the game's. With a player table,
// a line that several ways of splitting could match goes to the split whose
// names are players; without one, the first split (the shortest victim) wins.
// A line that no pattern matches is Unmatched when it looks like an
// obituary (see LooksLikeObituary), else NotObituary; so is a line longer
// than any obituary (over 512 bytes).
ObituaryReading ReadObituary(std::string_view line, GameKind kind,
                             const ObituaryPatterns* user = nullptr,
                             const PlayerTable* players = nullptr);

// Whether a line that no pattern matched still reads like a death notice:
// one line, not chat (no ": ", no speaker), not the recording player's own
// "You ..." messages, with the words the games' obituaries are made of
// ("was ... by", "'s", killed, died, suicide, himself, telefrag...). With a
// player table it must also begin with a player's name. It is a guess, made
// for counting what the tables miss.
bool LooksLikeObituary(std::string_view line,
                       const PlayerTable* players = nullptr);

}  // namespace scrivel
