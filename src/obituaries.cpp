#include "obituaries.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>

#include "output.h"

namespace scrivel {
namespace {

using enum ObituaryRole;

// No game prints an obituary this long: two names (the longest any server
// keeps is well under 100 bytes) and a table's text. Longer lines are not
// tried, so that a hostile print cannot make the splitting quadratic in it.
constexpr std::size_t kLongestObituary = 512;

struct TableEntry {
  ObituaryRole role;
  std::string_view means;
  std::string_view text;
  int frags = 1;  // what the death costs or gains in frags
};

// Quake's ClientObituary (the released game logic, client.qc), in its order.
constexpr TableEntry kQuakeTable[] = {
    {Kill, "telefrag", "%v was telefragged by %k"},
    {WorldKill, "telefrag", "Satan's power deflects %v's telefrag"},
    {SelfKill, "discharge", "%v discharges into the water."},
    {SelfKill, "grenade", "%v tries to put the pin back in"},
    // A death by one's own explosion with any weapon but the grenade
    // launcher in hand: the rocket launcher's, as QuakeWorld and KTX print
    // it for a rocket alone.
    {SelfKill, "rocket", "%v becomes bored with life"},
    // ClientKill, the "kill" command: two frags, "extra penalty".
    {SelfKill, "suicide", "%v suicides", 2},
    // The same from the 2021 release's game code on an engine that prints
    // its localized key and argument as they are.
    {SelfKill, "suicide", "$qc_suicides%v", 2},
    {TeamKill, "teamkill", "%k mows down a teammate"},
    {TeamKill, "teamkill", "%k checks his glasses"},
    {TeamKill, "teamkill", "%k gets a frag for the other team"},
    {TeamKill, "teamkill", "%k loses another friend"},
    {Kill, "axe", "%v was ax-murdered by %k"},
    {Kill, "shotgun", "%v chewed on %k's boomstick"},
    {Kill, "super shotgun", "%v ate 2 loads of %k's buckshot"},
    {Kill, "nailgun", "%v was nailed by %k"},
    {Kill, "super nailgun", "%v was punctured by %k"},
    {Kill, "grenade", "%v eats %k's pineapple"},
    {Kill, "grenade", "%v was gibbed by %k's grenade"},
    {Kill, "rocket", "%v rides %k's rocket"},
    {Kill, "rocket", "%v was gibbed by %k's rocket"},
    {Kill, "discharge", "%v accepts %k's discharge"},
    {Kill, "lightning", "%v accepts %k's shaft"},
    {WorldKill, "grunt", "%v was shot by a Grunt"},
    {WorldKill, "fiend", "%v was eviscerated by a Fiend"},
    {WorldKill, "rottweiler", "%v was mauled by a Rottweiler"},
    {WorldKill, "dragon", "%v was fried by a Dragon"},
    {WorldKill, "enforcer", "%v was blasted by an Enforcer"},
    {WorldKill, "rotfish", "%v was fed to the Rotfish"},
    {WorldKill, "death knight", "%v was slain by a Death Knight"},
    {WorldKill, "knight", "%v was slashed by a Knight"},
    {WorldKill, "ogre", "%v was destroyed by an Ogre"},
    {WorldKill, "shub-niggurath", "%v became one with Shub-Niggurath"},
    {WorldKill, "vore", "%v was exploded by a Vore"},
    {WorldKill, "shambler", "%v was smashed by a Shambler"},
    {WorldKill, "spawn", "%v was slimed by a Spawn"},
    {WorldKill, "vomitus", "%v was vomited on by a Vomitus"},
    {WorldKill, "scrag", "%v was scragged by a Scrag"},
    {WorldKill, "zombie", "%v joins the Zombies"},
    {WorldKill, "explosion", "%v blew up"},
    {WorldKill, "squish", "%v was squished"},
    {WorldKill, "spike trap", "%v was spiked"},
    {WorldKill, "lavaball", "%v ate a lavaball"},
    {WorldKill, "changelevel", "%v tried to leave"},
    {WorldKill, "water", "%v sleeps with the fishes"},
    {WorldKill, "water", "%v sucks it down"},
    {WorldKill, "slime", "%v gulped a load of slime"},
    {WorldKill, "slime", "%v can't exist on slime alone"},
    {WorldKill, "lava", "%v burst into flames"},
    {WorldKill, "lava", "%v turned into hot slag"},
    {WorldKill, "lava", "%v visits the Volcano God"},
    {WorldKill, "fall", "%v fell to his death"},
    {WorldKill, "died", "%v died"},
};

// The mission packs' ClientObituary adds to Quake's: Hipnotic's (Scourge of
// Armagon) weapons, monsters and the random twin of "becomes bored with
// life", Rogue's (Dissolution of Eternity) weapons, monsters and traps.
constexpr TableEntry kMissionPackTable[] = {
    // Hipnotic
    {SelfKill, "rocket", "%v checks if his weapon is loaded"},
    {Kill, "empathy shield", "%v shares %k's pain"},
    {Kill, "empathy shield", "%v feels %k's pain"},
    {Kill, "proximity bomb", "%v got too friendly with %k's bomb"},
    {Kill, "proximity bomb", "%v did the rhumba with %k's bomb"},
    {Kill, "laser cannon", "%v was toasted by %k's laser"},
    {Kill, "laser cannon", "%v was radiated by %k's laser"},
    {Kill, "hammer", "%v was slammed by %k's hammer"},
    {WorldKill, "gremlin", "%v was outsmarted by a Gremlin"},
    {WorldKill, "centroid", "%v was stung by a Centroid"},
    {WorldKill, "armagon", "%v was outgunned by Armagon"},
    // Rogue
    {Kill, "lava nails", "%v was burned by %k"},
    {Kill, "plasma gun", "%v was fused by %k"},
    {Kill, "multi rocket", "%v was blasted to bits by %k"},
    // The power shield's owner scores; the victim loses nothing.
    {Kill, "power shield", "%v was smashed by %k"},
    {WorldKill, "dragon", "%v was annihilated by the Dragon"},
    {WorldKill, "dragon", "%v was squashed by the Dragon"},
    {WorldKill, "eel", "%v was electrified by an Eel"},
    {WorldKill, "wrath", "%v was disintegrated by a Wrath"},
    {WorldKill, "overlord", "%v was obliterated by an Overlord"},
    {WorldKill, "phantom swordsman", "%v was slit open by a Phantom Swordsman"},
    {WorldKill, "hephaestus", "%v fries in Hephaestus' fury"},
    {WorldKill, "guardian", "%v was crushed by a Guardian"},
    {WorldKill, "mummy", "%v was Mummified"},
    {WorldKill, "lightning trap", "%v rode the lightning"},
    {WorldKill, "pendulum", "%v was cleaved in two"},
    {WorldKill, "buzzsaw", "%v was sliced to pieces"},
    {WorldKill, "plasma trap", "%v was turned to plasma"},
    // The sphere gives back the frag the death took.
    {WorldKill, "vengeance sphere", "%v was purged by the Vengeance Sphere"},
};

// QuakeWorld: id's qw-qc ClientObituary (with the Capture the Flag grapple)
// and KTX's, which most servers run today. KTX picks his/her by the
// player's gender key, so both forms are listed.
constexpr TableEntry kQuakeWorldTable[] = {
    // qw-qc
    {SelfKill, "discharge", "%v electrocutes himself."},
    {WorldKill, "telefrag", "%v was telefragged by %k's Satan's power"},
    {TeamKill, "squish", "%k squished a teammate"},
    {Kill, "squish", "%k squishes %v"},
    {SelfKill, "discharge", "%v discharges into the slime"},
    {SelfKill, "discharge", "%v discharges into the lava"},
    {SelfKill, "teamchange", "%v changed teams"},
    {SelfKill, "teamchange", "%v tried to change teams"},
    {Kill, "hook", "%v was grappled by %k"},
    {Kill, "rocket", "%v was brutalized by %k's quad rocket"},
    {Kill, "rocket", "%v was smeared by %k's quad rocket"},
    {Kill, "rocket", "%v was brutalized by %k's OctaRocket"},
    {Kill, "rocket", "%v was smeared by %k's OctaRocket"},
    {Kill, "rocket", "%k rips %v a new one"},
    // KTX
    {WorldKill, "spawn", "%v couldn't resist the shiny spawn point"},
    {WorldKill, "spawn", "%v got too close to the baby factory"},
    {WorldKill, "spawn", "%v was fragged by poor life choices"},
    {SelfKill, "rocket", "%v discovers blast radius"},
    {SelfKill, "discharge", "%v electrocutes himself"},
    {SelfKill, "discharge", "%v electrocutes herself"},
    {SelfKill, "discharge", "%v heats up the water"},
    {SelfKill, "discharge", "%v discharges into the water"},
    // KTX's self-kill of no deathtype it knows.
    {SelfKill, "unknown", "%v somehow becomes bored with life"},
    {TeamKill, "telefrag", "%v was telefragged by his teammate"},
    {TeamKill, "telefrag", "%v was telefragged by her teammate"},
    {TeamKill, "stomp", "%v was jumped by his teammate"},
    {TeamKill, "stomp", "%v was jumped by her teammate"},
    {TeamKill, "stomp", "%v was crushed by his teammate"},
    {TeamKill, "stomp", "%v was crushed by her teammate"},
    {TeamKill, "teamkill", "%k checks her glasses"},
    {Kill, "stomp", "%v was literally stomped into particles by %k!"},
    {Kill, "stomp", "%v softens %k's fall"},
    {Kill, "stomp", "%v tried to catch %k"},
    {Kill, "stomp", "%v was jumped by %k"},
    {Kill, "stomp", "%v was crushed by %k"},
    {Kill, "stomp", "%k stomps %v"},
    {Kill, "nailgun", "%v was body pierced by %k"},
    {Kill, "super nailgun", "%v was perforated by %k"},
    {Kill, "super nailgun", "%v was ventilated by %k"},
    {Kill, "super nailgun", "%v was straw-cuttered by %k"},
    {Kill, "axe", "%v was axed to pieces by %k!"},
    {Kill, "hook", "%v was hooked by %k"},
    {Kill, "instagib", "%v was instagibbed by %k"},
    {Kill, "shotgun", "%v was lead poisoned by %k"},
    {Kill, "super shotgun", "%v ate 8 loads of %k's buckshot"},
    {Kill, "lightning", "%v gets a natural disaster from %k"},
    {Kill, "discharge", "%v drains %k's batteries"},
    {Kill, "unknown", "%v killed by %k ?"},
    {WorldKill, "fall", "%v cratered"},
    {WorldKill, "fall", "%v fell to her death"},
    {WorldKill, "laser", "%v was zapped"},
    {WorldKill, "monster", "%v killed by monster? :)"},
};

// Quake II's ClientObituary (p_client.c; the Capture the Flag game adds the
// grapple). Lines are "%s %s.\n" for the deaths that cost the victim a frag
// and "%s %s %s%s\n" for kills.
constexpr TableEntry kQuake2Table[] = {
    {SelfKill, "suicide", "%v suicides."},
    {WorldKill, "falling", "%v cratered."},
    {WorldKill, "crush", "%v was squished."},
    {WorldKill, "water", "%v sank like a rock."},
    {WorldKill, "slime", "%v melted."},
    {WorldKill, "lava", "%v does a back flip into the lava."},
    {WorldKill, "explosive", "%v blew up."},
    {WorldKill, "exit", "%v found a way out."},
    {WorldKill, "target laser", "%v saw the light."},
    {WorldKill, "target blaster", "%v got blasted."},
    {WorldKill, "trigger hurt", "%v was in the wrong place."},
    {SelfKill, "held grenade", "%v tried to put the pin back in."},
    {SelfKill, "grenade splash", "%v tripped on its own grenade."},
    {SelfKill, "grenade splash", "%v tripped on her own grenade."},
    {SelfKill, "grenade splash", "%v tripped on his own grenade."},
    {SelfKill, "rocket splash", "%v blew itself up."},
    {SelfKill, "rocket splash", "%v blew herself up."},
    {SelfKill, "rocket splash", "%v blew himself up."},
    {SelfKill, "bfg blast", "%v should have used a smaller gun."},
    {SelfKill, "suicide", "%v killed itself."},
    {SelfKill, "suicide", "%v killed herself."},
    {SelfKill, "suicide", "%v killed himself."},
    {Kill, "blaster", "%v was blasted by %k"},
    {Kill, "shotgun", "%v was gunned down by %k"},
    {Kill, "super shotgun", "%v was blown away by %k's super shotgun"},
    {Kill, "machinegun", "%v was machinegunned by %k"},
    {Kill, "chaingun", "%v was cut in half by %k's chaingun"},
    {Kill, "grenade", "%v was popped by %k's grenade"},
    {Kill, "grenade splash", "%v was shredded by %k's shrapnel"},
    {Kill, "rocket", "%v ate %k's rocket"},
    {Kill, "rocket splash", "%v almost dodged %k's rocket"},
    {Kill, "hyperblaster", "%v was melted by %k's hyperblaster"},
    {Kill, "railgun", "%v was railed by %k"},
    {Kill, "bfg laser", "%v saw the pretty lights from %k's BFG"},
    {Kill, "bfg blast", "%v was disintegrated by %k's BFG blast"},
    {Kill, "bfg effect", "%v couldn't hide from %k's BFG"},
    {Kill, "hand grenade", "%v caught %k's handgrenade"},
    {Kill, "hand grenade splash", "%v didn't see %k's handgrenade"},
    {Kill, "held grenade", "%v feels %k's pain"},
    {Kill, "telefrag", "%v tried to invade %k's personal space"},
    {Kill, "grapple", "%v was caught by %k's grapple"},
    {WorldKill, "died", "%v died."},
};

// Splits a pattern into literals and placeholders; the error says why not.
bool CompilePieces(std::string_view text, std::vector<ObituaryPiece>& pieces,
                   std::string& error) {
  bool haveKiller = false, haveVictim = false;
  std::string literal;
  auto placeholder = [&](ObituaryPiece::Kind kind, bool& seen) {
    if (seen) {
      error = "a name placeholder appears twice";
      return false;
    }
    if (literal.empty() && !pieces.empty()) {
      error = "two name placeholders with nothing between them";
      return false;
    }
    if (!literal.empty()) {
      pieces.push_back({ObituaryPiece::Literal, std::move(literal)});
      literal.clear();
    }
    pieces.push_back({kind, {}});
    seen = true;
    return true;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      literal += text[at];
      continue;
    }
    char next = at + 1 < text.size() ? text[at + 1] : '\0';
    ++at;
    if (next == '%') {
      literal += '%';
    } else if (next == 'k') {
      if (!placeholder(ObituaryPiece::Killer, haveKiller)) return false;
    } else if (next == 'v') {
      if (!placeholder(ObituaryPiece::Victim, haveVictim)) return false;
    } else {
      error = "a % that is not %k, %v or %%";
      return false;
    }
  }
  if (!literal.empty()) {
    pieces.push_back({ObituaryPiece::Literal, std::move(literal)});
  }
  if (!haveKiller && !haveVictim) {
    error = "no %k or %v";
    return false;
  }
  return true;
}

bool HasPiece(const std::vector<ObituaryPiece>& pieces,
              ObituaryPiece::Kind kind) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](const ObituaryPiece& p) { return p.kind == kind; });
}

// The names a role needs: a kill names both, a death by one's own hand or
// the world's names the victim, a team kill names at least one of the two.
bool NamesFitRole(const std::vector<ObituaryPiece>& pieces, ObituaryRole role,
                  std::string& error) {
  bool killer = HasPiece(pieces, ObituaryPiece::Killer);
  bool victim = HasPiece(pieces, ObituaryPiece::Victim);
  switch (role) {
    case Kill:
      if (killer && victim) return true;
      error = "a kill needs both %k and %v";
      return false;
    case SelfKill:
    case WorldKill:
      if (victim) return true;
      error = "a self or world death needs %v";
      return false;
    case TeamKill: return true;
  }
  return true;
}

// The longest word of the pattern that a matching line has whole: a word of
// a literal with a space, or the line's start or end, on either side (a
// literal's edge next to a name is glued to that name in the line).
std::string_view KeyWord(const ObituaryPattern& pattern) {
  std::string_view best;
  for (std::size_t piece = 0; piece < pattern.pieces.size(); ++piece) {
    const ObituaryPiece& literal = pattern.pieces[piece];
    if (literal.kind != ObituaryPiece::Literal) continue;
    bool startsLine = piece == 0;
    bool endsLine = piece + 1 == pattern.pieces.size();
    std::string_view text = literal.text;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find(' ', at);
      if (end == std::string_view::npos) end = text.size();
      bool wholeBefore = at > 0 || startsLine;
      bool wholeAfter = end < text.size() || endsLine;
      if (end > at && wholeBefore && wholeAfter && end - at > best.size()) {
        best = text.substr(at, end - at);
      }
      at = end + 1;
    }
  }
  return best;
}

void IndexByWord(ObituaryPatterns& patterns) {
  patterns.byWord.clear();
  patterns.withoutWord.clear();
  for (std::size_t at = 0; at < patterns.patterns.size(); ++at) {
    std::string_view word = KeyWord(patterns.patterns[at]);
    if (word.empty()) {
      patterns.withoutWord.push_back(at);
    } else {
      patterns.byWord.emplace_back(std::string(word), at);
    }
  }
  std::sort(patterns.byWord.begin(), patterns.byWord.end());
}

// The patterns worth trying on the line, in trying order.
std::vector<std::size_t> Candidates(const ObituaryPatterns& patterns,
                                    std::string_view line) {
  std::vector<std::size_t> found = patterns.withoutWord;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    auto first = std::lower_bound(
        patterns.byWord.begin(), patterns.byWord.end(), word,
        [](const auto& entry, std::string_view w) { return entry.first < w; });
    for (; first != patterns.byWord.end() && first->first == word; ++first) {
      found.push_back(first->second);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

void InsertInTryingOrder(ObituaryPatterns& into, ObituaryPattern pattern) {
  auto at =
      std::upper_bound(into.patterns.begin(), into.patterns.end(), pattern,
                       [](const ObituaryPattern& a, const ObituaryPattern& b) {
                         return a.literalBytes > b.literalBytes;
                       });
  into.patterns.insert(at, std::move(pattern));
}

// A pattern into its place in the trying order; the index by word is left
// for the caller to build once all are in.
bool AddUnindexed(ObituaryPatterns& into, std::string_view text,
                  std::string_view means, ObituaryRole role, std::string& error,
                  int frags = 1) {
  ObituaryPattern pattern;
  if (!CompilePieces(text, pattern.pieces, error)) return false;
  if (!NamesFitRole(pattern.pieces, role, error)) return false;
  pattern.text.assign(text);
  pattern.means.assign(means);
  pattern.role = role;
  pattern.frags = frags;
  for (const ObituaryPiece& piece : pattern.pieces) {
    pattern.literalBytes += piece.text.size();
  }
  InsertInTryingOrder(into, std::move(pattern));
  return true;
}

// The index is built once for the whole table, not once a pattern.
void AddTable(ObituaryPatterns& into, std::span<const TableEntry> table) {
  std::string error;
  for (const TableEntry& entry : table) {
    AddUnindexed(into, entry.text, entry.means, entry.role, error, entry.frags);
  }
  IndexByWord(into);
}

ObituaryPatterns MakeTable(
    std::initializer_list<std::span<const TableEntry>> tables) {
  ObituaryPatterns patterns;
  for (std::span<const TableEntry> table : tables) AddTable(patterns, table);
  return patterns;
}

// One line end: a name may end in a line feed of its own ("boo boo\n"), so
// only the print's last one goes.
std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct Split {
  std::string_view killer, victim;
};

// Every way the line splits into the pattern's pieces, in order of the
// first name's length, passed to `found` until it returns true.
template <typename Found>
bool Splits(const std::vector<ObituaryPiece>& pieces, std::size_t piece,
            std::string_view line, std::size_t at, Split& split, Found& found) {
  if (piece == pieces.size()) return at == line.size() && found(split);
  const ObituaryPiece& current = pieces[piece];
  if (current.kind == ObituaryPiece::Literal) {
    if (line.substr(at, current.text.size()) != current.text) return false;
    return Splits(pieces, piece + 1, line, at + current.text.size(), split,
                  found);
  }
  std::string_view& name =
      current.kind == ObituaryPiece::Killer ? split.killer : split.victim;
  if (piece + 1 == pieces.size()) {
    name = line.substr(at);
    return found(split);
  }
  // The next piece is a literal (two placeholders never touch): every place
  // it occurs ends this name. A name may be empty: the games print a player
  // who never set one as nothing at all.
  const std::string& next = pieces[piece + 1].text;
  for (std::size_t end = line.find(next, at); end != std::string_view::npos;
       end = line.find(next, end + 1)) {
    name = line.substr(at, end - at);
    if (Splits(pieces, piece + 1, line, end, split, found)) return true;
  }
  return false;
}

bool IsPlayer(const PlayerTable& players, std::string_view name) {
  return std::any_of(players.slots.begin(), players.slots.end(),
                     [&](const PlayerSlot& slot) {
                       return !name.empty() && slot.name == name;
                     });
}

int KnownNames(const PlayerTable& players, const Split& split) {
  return int(IsPlayer(players, split.killer)) +
         int(IsPlayer(players, split.victim));
}

// A reading of a line: the pattern, its split, and how many of the split's
// names are players of the table.
struct Match {
  const ObituaryPattern* pattern = nullptr;
  Split split;
  int known = -1;
};

// The best split of the line by this pattern, if any: the first, or with a
// player table the first that names the most players.
std::optional<Match> MatchPattern(const ObituaryPattern& pattern,
                                  std::string_view line,
                                  const PlayerTable* players) {
  std::optional<Match> best;
  Split split;
  auto found = [&](const Split& candidate) {
    // The pattern's words alone are nobody's death.
    if (candidate.killer.empty() && candidate.victim.empty()) return false;
    if (players == nullptr) {
      best = Match{&pattern, candidate, 0};
      return true;
    }
    int known = KnownNames(*players, candidate);
    if (!best || known > best->known) best = Match{&pattern, candidate, known};
    return known == 2;  // look on for a split with more players in it
  };
  Splits(pattern.pieces, 0, line, 0, split, found);
  return best;
}

Obituary ObituaryFrom(const Match& match) {
  const ObituaryPattern& pattern = *match.pattern;
  const Split& split = match.split;
  Obituary obituary;
  obituary.killer = pattern.role == SelfKill ? split.victim : split.killer;
  obituary.victim = split.victim;
  obituary.means = pattern.means;
  obituary.role = pattern.role;
  obituary.frags = pattern.frags;
  obituary.suicide = pattern.role == SelfKill || pattern.role == WorldKill;
  obituary.teamkill = pattern.role == TeamKill;
  return obituary;
}

// The best reading of the line by any of the patterns, kept in `best` where
// it beats what `best` holds. Without a player table the first pattern that
// matches wins (the longest); with one, a reading that names more players
// wins over a longer pattern that names fewer, so that "Al rides was
// nailed by Bob's rocket" is Bob's nail in "Al rides" when those two play.
void MatchAny(const ObituaryPatterns& patterns, std::string_view line,
              const PlayerTable* players, std::optional<Match>& best) {
  if (best && players == nullptr) return;
  for (std::size_t candidate : Candidates(patterns, line)) {
    std::optional<Match> match =
        MatchPattern(patterns.patterns[candidate], line, players);
    if (match && (!best || match->known > best->known)) best = match;
    if (best && (players == nullptr || best->known == 2)) return;
  }
}

// The line without the blanks a server left around it: an .mvd print's
// trailing blank joined to the next one, a mod's leading blank.
std::string_view WithoutBlanks(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return line;
}

// The user's patterns first, then the game's; the line as printed first,
// then without its blanks at either end (a name's own blanks are kept where
// they name a player).
std::optional<Match> BestMatch(std::string_view line, GameKind kind,
                               const ObituaryPatterns* user,
                               const PlayerTable* players) {
  std::string_view trimmed = WithoutBlanks(line);
  std::optional<Match> best;
  for (const ObituaryPatterns* patterns : {user, &BuiltInObituaries(kind)}) {
    if (patterns == nullptr) continue;
    MatchAny(*patterns, line, players, best);
    if (trimmed.size() != line.size()) {
      MatchAny(*patterns, trimmed, players, best);
    }
    if (best) return best;
  }
  return best;
}

char LowerAscii(char c) {
  c = char(c & 0x7F);  // Quake's coloured letters read as the plain ones
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The words Quake's, QuakeWorld's and Quake II's death lines are made of;
// also those of the mods that write their own in the same mould.
constexpr std::string_view kDeathWords[] = {
    " killed",   " died",    "suicide",    "himself",    "herself",
    "itself",    "telefrag", "fragged",    " ate ",      " eats ",
    " accepts ", " rides ",  " chewed on", " squish",    " gibbed",
    " murdered", " blew up", " was shot",  " was slain", " was blown",
    " was cut",
};

bool BeginsWithPlayer(const PlayerTable& players, std::string_view line) {
  return std::any_of(
      players.slots.begin(), players.slots.end(), [&](const PlayerSlot& slot) {
        return !slot.name.empty() && line.size() > slot.name.size() &&
               line.substr(0, slot.name.size()) == slot.name &&
               line[slot.name.size()] == ' ';
      });
}

// "X's rocket", "Y's shaft": a name's possession in the last few words, as
// the kills' lines end ("Bot's movement is now enabled" does not).
bool EndsWithPossessive(std::string_view lower) {
  std::size_t at = lower.rfind("'s ");
  if (at == std::string_view::npos) return false;
  std::string_view rest = lower.substr(at + 3);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return !rest.empty() && std::count(rest.begin(), rest.end(), ' ') <= 1;
}

// "was" and "by" are common in other prints ("Recorded by ..."), so they
// count only together, as in "X was ... by Y".
bool HasDeathWords(std::string_view lower) {
  if (lower.find(" was ") != std::string_view::npos &&
      lower.find(" by ") != std::string_view::npos) {
    return true;
  }
  return std::any_of(std::begin(kDeathWords), std::end(kDeathWords),
                     [&](std::string_view word) {
                       return lower.find(word) != std::string_view::npos;
                     }) ||
         EndsWithPossessive(lower);
}

}  // namespace

bool AddObituaryPattern(ObituaryPatterns& into, std::string_view text,
                        std::string_view means, ObituaryRole role,
                        std::string& error) {
  if (!AddUnindexed(into, text, means, role, error)) return false;
  IndexByWord(into);
  return true;
}

const ObituaryPatterns& BuiltInObituaries(GameKind kind) {
  // Quake's and QuakeWorld's mods print the same lines on either game, so
  // the two share one table; where both list a line, Quake's reading comes
  // first (patterns of equal length keep their order).
  static const ObituaryPatterns quake =
      MakeTable({kQuakeTable, kMissionPackTable, kQuakeWorldTable});
  static const ObituaryPatterns quake2 = MakeTable({kQuake2Table});
  static const ObituaryPatterns none;
  switch (kind) {
    case GameKind::Quake:
    case GameKind::QuakeWorld: return quake;
    case GameKind::Quake2: return quake2;
    case GameKind::Quake3: return none;
  }
  return quake;
}

namespace {

std::optional<ObituaryRole> RoleNamed(std::string_view word) {
  if (word == "kill") return Kill;
  if (word == "teamkill") return TeamKill;
  if (word == "self") return SelfKill;
  if (word == "world") return WorldKill;
  return std::nullopt;
}

// One line of a pattern file; an empty reason when it is good or skipped.
std::string ParsePatternLine(std::string_view line, ObituaryPatterns& into) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return {};
  std::size_t first = line.find('\t');
  if (first == std::string_view::npos) {
    return "expected ROLE<tab>MEANS<tab>PATTERN";
  }
  std::size_t second = line.find('\t', first + 1);
  if (second == std::string_view::npos) {
    return "expected ROLE<tab>MEANS<tab>PATTERN";
  }
  std::optional<ObituaryRole> role = RoleNamed(line.substr(0, first));
  if (!role) return "the role is not kill, teamkill, self or world";
  std::string_view means = line.substr(first + 1, second - first - 1);
  std::string_view text = line.substr(second + 1);
  std::string error;
  if (!AddObituaryPattern(into, text, means, *role, error)) return error;
  return {};
}

}  // namespace

bool ParseObituaryPatterns(std::string_view fileText, ObituaryPatterns& into,
                           std::vector<std::string>& errors) {
  bool good = true;
  std::size_t lineNumber = 0;
  while (!fileText.empty()) {
    ++lineNumber;
    std::size_t end = fileText.find('\n');
    std::string_view line = fileText.substr(0, end);
    fileText.remove_prefix(end == std::string_view::npos ? fileText.size()
                                                         : end + 1);
    std::string reason = ParsePatternLine(line, into);
    if (!reason.empty()) {
      errors.push_back("line " + std::to_string(lineNumber) + ": " + reason);
      good = false;
    }
  }
  return good;
}

bool LoadObituaryPatterns(const std::string& path, ObituaryPatterns& into,
                          std::vector<std::string>& errors, bool* unreadable) {
  auto cannotBeRead = [&] {
    errors.push_back(path + ": cannot be read");
    if (unreadable != nullptr) *unreadable = true;
    return false;
  };
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return cannotBeRead();
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
  }
  if (std::ferror(file.get())) return cannotBeRead();
  return ParseObituaryPatterns(text, into, errors);
}

ObituaryReading ReadObituary(std::string_view line, GameKind kind,
                             const ObituaryPatterns* user,
                             const PlayerTable* players) {
  line = WithoutLineEnd(line);
  ObituaryReading reading;
  if (line.size() > kLongestObituary) return reading;
  if (std::optional<Match> match = BestMatch(line, kind, user, players)) {
    reading.verdict = ObituaryVerdict::Matched;
    reading.obituary = ObituaryFrom(*match);
  } else if (kind != GameKind::Quake3 && LooksLikeObituary(line, players)) {
    reading.verdict = ObituaryVerdict::Unmatched;
  }
  return reading;
}

bool LooksLikeObituary(std::string_view line, const PlayerTable* players) {
  line = WithoutLineEnd(line);
  if (line.size() > kLongestObituary) return false;
  if (line.empty() || line.find('\n') != std::string_view::npos) return false;
  if (line.find(": ") != std::string_view::npos) return false;
  if (players != nullptr) {
    if (FindSpeaker(*players, line)) return false;
    if (!BeginsWithPlayer(*players, line)) return false;
  }
  // Spaces at both ends let the words match at the line's ends too.
  std::string lower(line.size() + 2, ' ');
  std::transform(line.begin(), line.end(), lower.begin() + 1, LowerAscii);
  if (lower.starts_with(" you ") || lower.starts_with(" your ")) return false;
  return HasDeathWords(lower);
}

}  // namespace scrivel
