#include "analysis_sink.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "log_formats.h"
#include "markup.h"
#include "readable_text.h"

namespace scrivel {

namespace {

const EventTargets& Next(const AnalysisSink& analysis) { return analysis.next; }

// The level start that waited for its map goes on, with the map or without.
// It keeps the time it started at, though the map came some blocks later.
void SendHeldLevel(AnalysisSink& analysis, std::string_view model) {
  if (!analysis.levelHeld) return;
  analysis.levelHeld = false;
  LevelStart level = analysis.heldLevel;
  level.title = analysis.heldTitle;
  level.map = MapNameFromModel(model);
  StartMap(analysis.summary, level.map, level.title, analysis.heldElapsed);
  const EventTargets& next = Next(analysis);
  bool timeMoved = analysis.heldShownTime != analysis.shownTime ||
                   analysis.heldElapsed != analysis.elapsed;
  if (timeMoved) {
    next.events->time(analysis.heldShownTime);
    next.analysis->elapsed(analysis.heldElapsed);
  }
  next.events->level(level);
  if (timeMoved) {
    next.events->time(analysis.shownTime);
    next.analysis->elapsed(analysis.elapsed);
  }
}

bool Followed(const AnalysisSink& analysis, int slot) {
  return slot >= 0 &&
         static_cast<std::size_t>(slot) < analysis.followed.size() &&
         analysis.followed[static_cast<std::size_t>(slot)];
}

// The slot of the player of that name, or -1. The DarkPlaces games colour
// a name in a death line other than in the scoreboard (Nexuiz: "^1" +
// name + "^1 was telefragged by ..."): a name that no slot bears as it
// stands is the player whose name reads the same without colour codes.
int SlotNamed(const PlayerTable& players, std::string_view name) {
  if (name.empty()) return -1;
  for (std::size_t slot = 0; slot < players.slots.size(); ++slot) {
    if (players.slots[slot].name == name) return static_cast<int>(slot);
  }
  std::string plainStorage;
  std::string_view plain = WithoutColorCodes(name, plainStorage);
  if (plain.empty()) return -1;
  std::string slotStorage;
  for (std::size_t slot = 0; slot < players.slots.size(); ++slot) {
    if (WithoutColorCodes(players.slots[slot].name, slotStorage) == plain)
      return static_cast<int>(slot);
  }
  return -1;
}

// --player NAME matches the game's bytes, or the name as the readable
// formats show it. Every chosen name it matches is noted for the run.
bool NameChosen(AnalysisSink& analysis, std::string_view name) {
  if (name.empty()) return false;
  std::string storage;
  std::string shown;
  AppendReadable(shown, WithoutColorCodes(name, storage));
  bool chosen = false;
  for (const std::string& wanted : analysis.settings->players) {
    if (wanted == name || wanted == shown) {
      NoteChosenNameSeen(analysis.runPart, wanted);
      chosen = true;
    }
  }
  return chosen;
}

// A slot is followed from the moment it bears a chosen name, through any
// later change of name, until it is freed.
void FollowSlot(AnalysisSink& analysis, int slot) {
  if (analysis.settings->players.empty()) return;
  if (slot < 0 || slot >= kMaxPlayerSlots) return;
  auto at = static_cast<std::size_t>(slot);
  if (at >= analysis.followed.size()) analysis.followed.resize(at + 1, false);
  std::string_view name = PlayerName(analysis.players, slot);
  if (name.empty()) {
    analysis.followed[at] = false;
  } else if (NameChosen(analysis, name)) {
    analysis.followed[at] = true;
  }
}

void UpdatePlayer(AnalysisSink& analysis, const PlayerUpdate& update) {
  analysis.anythingRead = true;
  PlayerTable& players = analysis.players;
  std::string& before = analysis.nameBefore;
  before.assign(PlayerName(players, update.slot));
  switch (update.kind) {
    case PlayerUpdateKind::RecordingPlayer:
      analysis.recordingSlot = update.slot;
      return;
    case PlayerUpdateKind::OwnFrags:
      SetFrags(analysis.frags, analysis.recordingSlot, update.number);
      return;
    case PlayerUpdateKind::Name:
      SetPlayerName(players, update.slot, update.value);
      break;
    case PlayerUpdateKind::Colors:
      SetPlayerColors(players, update.slot,
                      static_cast<std::uint8_t>(update.number));
      return;
    case PlayerUpdateKind::Userinfo:
      SetPlayerUserinfo(players, update.slot, update.value);
      break;
    case PlayerUpdateKind::InfoKey:
      SetPlayerInfoKey(players, update.slot, update.key, update.value);
      break;
    case PlayerUpdateKind::Quake2Skin:
      SetQuake2PlayerSkin(players, update.slot, update.value);
      break;
    case PlayerUpdateKind::Frags:
      SetFrags(analysis.frags, update.slot, update.number);
      return;
    case PlayerUpdateKind::ScoreLayout:
      ReadQuake2ScoreLayout(analysis.frags, update.value);
      return;
    case PlayerUpdateKind::Death: return;  // see SendDeath
  }
  std::string_view now = PlayerName(players, update.slot);
  if (now != before) {
    if (now.empty()) {
      NoteDeparture(analysis.leftLevel, before, analysis.frags, update.slot);
      ForgetFrags(analysis.frags, update.slot);
    }
    analysis.readings.clear();
    FollowSlot(analysis, update.slot);
  }
}

constexpr std::size_t kMostRememberedLines = 4096;

// Where a view into `line` starts in it.
std::size_t OffsetIn(std::string_view line, std::string_view part) {
  return part.empty() ? 0 : static_cast<std::size_t>(part.data() - line.data());
}

// ReadObituary, with the readings of lines met before looked up.
ObituaryReading ReadDeath(AnalysisSink& analysis, std::string_view line) {
  analysis.lineKey.assign(line);
  auto known = analysis.readings.find(analysis.lineKey);
  if (known != analysis.readings.end()) {
    ObituaryReading reading = known->second.reading;
    Obituary& death = reading.obituary;
    death.killer = line.substr(known->second.killerAt, death.killer.size());
    death.victim = line.substr(known->second.victimAt, death.victim.size());
    return reading;
  }
  ObituaryReading reading =
      ReadObituary(line, analysis.game, analysis.settings->userObituaries,
                   &analysis.players);
  if (analysis.readings.size() >= kMostRememberedLines)
    analysis.readings.clear();
  analysis.readings.emplace(
      analysis.lineKey, AnalysisSink::LineReading{
                            reading, OffsetIn(line, reading.obituary.killer),
                            OffsetIn(line, reading.obituary.victim)});
  return reading;
}

// One line of print text: its speaker or its death, counted, and on to the
// formats unless --player leaves it out.
void SendLine(AnalysisSink& analysis, std::string_view line, int level) {
  std::string_view body = line;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  LineFacts facts;
  facts.elapsed = analysis.elapsed;
  std::optional<Speaker> speaker;
  ObituaryReading reading;
  int slot = -1;
  if (IsChat(line, level)) {
    ++analysis.summary.chatLines;
    speaker =
        FindSpeaker(analysis.players, body, analysis.game == GameKind::Quake3);
    if (speaker) {
      facts.speaker = &*speaker;
      slot = speaker->slot;
    }
  } else {
    reading = ReadDeath(analysis, line);
    CountObituary(analysis.summary, reading);
    if (reading.verdict == ObituaryVerdict::Matched) {
      facts.obituary = &reading.obituary;
      facts.killerSlot = SlotNamed(analysis.players, reading.obituary.killer);
      facts.victimSlot = SlotNamed(analysis.players, reading.obituary.victim);
    }
  }
  if (!analysis.settings->players.empty() && !Followed(analysis, slot) &&
      !Followed(analysis, facts.killerSlot) &&
      !Followed(analysis, facts.victimSlot)) {
    return;
  }
  const EventTargets& next = Next(analysis);
  next.events->prints(BlockPrints{line, level, {}, &facts});
  if (facts.obituary != nullptr) next.analysis->frag(facts);
}

std::string_view TeamOf(const PlayerTable& players, int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= players.slots.size())
    return {};
  return players.slots[static_cast<std::size_t>(slot)].team;
}

// A death that the protocol sends as an event (Quake III's), not a print:
// counted and sent as the frag of the players in those slots.
void SendDeath(AnalysisSink& analysis, const PlayerUpdate& death) {
  int victim = death.slot;
  int killer = death.number;
  ObituaryReading reading;
  reading.verdict = ObituaryVerdict::Matched;
  Obituary& frag = reading.obituary;
  frag.victim = PlayerName(analysis.players, victim);
  frag.means = death.value;
  if (killer < 0 || killer == victim) {
    frag.role = killer < 0 ? ObituaryRole::WorldKill : ObituaryRole::SelfKill;
    frag.killer = killer < 0 ? std::string_view() : frag.victim;
    frag.suicide = true;
  } else {
    frag.killer = PlayerName(analysis.players, killer);
    // Quake III's team 0 is the free-for-all's.
    std::string_view team = TeamOf(analysis.players, victim);
    frag.teamkill = !team.empty() && team != "0" &&
                    team == TeamOf(analysis.players, killer);
    frag.role = frag.teamkill ? ObituaryRole::TeamKill : ObituaryRole::Kill;
  }
  CountObituary(analysis.summary, reading);
  LineFacts facts;
  facts.elapsed = analysis.elapsed;
  facts.obituary = &frag;
  facts.killerSlot = killer;
  facts.victimSlot = victim;
  if (!analysis.settings->players.empty() &&
      !Followed(analysis, facts.killerSlot) &&
      !Followed(analysis, facts.victimSlot)) {
    return;
  }
  const EventTargets& next = Next(analysis);
  next.analysis->frag(facts);
}

// The block's text line by line, as ForEachPrintLine cuts it, but a line
// feed inside a player's name does not end the line.
void SendLines(AnalysisSink& analysis, const BlockPrints& prints) {
  std::string_view text = prints.text;
  int level = prints.level;
  std::size_t mark = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    while (mark < prints.marks.size() && prints.marks[mark].offset <= start) {
      level = prints.marks[mark++].level;
    }
    std::size_t end = start;
    do {
      std::size_t feed = text.find('\n', end);
      end = feed == std::string_view::npos ? text.size() : feed + 1;
    } while (end < text.size() &&
             NameRunsOver(analysis.players, text.substr(start, end - start),
                          text.substr(end)));
    SendLine(analysis, text.substr(start, end - start), level);
    start = end;
  }
}

// The end of an .mvd block's text that had no line feed, alone.
void SendPartial(AnalysisSink& analysis) {
  if (analysis.partial.empty()) return;
  std::string line;
  line.swap(analysis.partial);
  SendLine(analysis, line, analysis.partialLevel);
}

// Everything but a print ends what waits: the level for its map, and the
// .mvd text for the rest of its line.
void SendWaiting(AnalysisSink& analysis) {
  SendHeldLevel(analysis, {});
  SendPartial(analysis);
}

// An .mvd print that the server sent over two blocks ("You get " and
// "the Rocket Launcher, ...") is one line: the text of a block that does not
// end in a line feed waits for the next block's.
void SendJoinedPrints(AnalysisSink& analysis, const BlockPrints& prints) {
  BlockPrints whole = prints;
  if (!analysis.partial.empty()) {
    analysis.joined.assign(analysis.partial);
    analysis.joined.append(prints.text);
    std::size_t shift = analysis.partial.size();
    analysis.joinedMarks.clear();
    if (prints.level != analysis.partialLevel)
      analysis.joinedMarks.push_back({shift, prints.level});
    for (const PrintLevelMark& mark : prints.marks)
      analysis.joinedMarks.push_back({mark.offset + shift, mark.level});
    whole = BlockPrints{analysis.joined, analysis.partialLevel,
                        analysis.joinedMarks};
    analysis.partial.clear();
  }
  std::string_view text = whole.text;
  std::size_t lastFeed = text.rfind('\n');
  std::size_t restStart = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
  if (restStart < text.size()) {
    // The level of the rest's first byte.
    int level = whole.level;
    for (const PrintLevelMark& mark : whole.marks)
      if (mark.offset <= restStart) level = mark.level;
    std::string rest(text.substr(restStart));
    BlockPrints lines = whole;
    lines.text = text.substr(0, restStart);
    SendLines(analysis, lines);
    analysis.partial = std::move(rest);
    analysis.partialLevel = level;
    return;
  }
  SendLines(analysis, whole);
}

void EndOfDemo(AnalysisSink& analysis) {
  if (!analysis.inDemo) return;
  SendWaiting(analysis);
  analysis.inDemo = false;
  if (analysis.unreadable) return;
  CloseLevelScores(analysis.summary, analysis.leftLevel, analysis.players,
                   analysis.frags);
  EndDemo(analysis.summary, analysis.elapsed);
  Next(analysis).analysis->summary(analysis.summary);
  AddToRun(analysis.runPart, analysis.summary);
}

void StartDemo(AnalysisSink& analysis, std::string_view name,
               const DemoKind& kind) {
  EndOfDemo(analysis);
  analysis.inDemo = true;
  analysis.unreadable = false;
  analysis.anythingRead = false;
  analysis.game = kind.game;
  analysis.timesFromFirstBlock = kind.timesFromFirstBlock;
  analysis.joinsAcrossBlocks = kind.printsJoinedAcrossBlocks;
  analysis.players = PlayerTable{};
  analysis.frags = FragTable{};
  analysis.leftLevel.clear();
  analysis.recordingSlot = -1;
  analysis.summary = DemoSummary{};
  analysis.summary.demo.assign(name);
  analysis.summary.kind.assign(kind.Name());
  analysis.followed.clear();
  analysis.readings.clear();
  // An .mvd's times are its blocks' times summed from the file's start:
  // the recording began at 0. The others begin at their first time.
  analysis.timeKnown = kind.timesFromFileStart;
  analysis.timePending = false;
  analysis.firstTime = analysis.lastTime = analysis.elapsed = 0;
  analysis.shownTime = 0;
  analysis.levelHeld = false;
  analysis.partial.clear();
  Next(analysis).events->beginDemo(name, kind);
}

// The formats get the recording's time (a .qwd's counted from its first
// packet) and the seconds since the recording began. Those run on across
// level starts, where Quake's time starts over: only a step forward adds.
void ApplyTime(AnalysisSink& analysis) {
  if (!analysis.timePending) return;
  analysis.timePending = false;
  double seconds = analysis.pendingTime;
  if (std::isfinite(seconds)) {
    if (!analysis.timeKnown) {
      analysis.timeKnown = true;
      analysis.firstTime = seconds;
    } else if (seconds > analysis.lastTime) {
      analysis.elapsed += seconds - analysis.lastTime;
    }
    analysis.lastTime = seconds;
  }
  double shown = seconds;
  if (analysis.timesFromFirstBlock && analysis.timeKnown)
    shown = seconds - analysis.firstTime;
  analysis.shownTime = shown;
  const EventTargets& next = Next(analysis);
  next.events->time(shown);
  next.analysis->elapsed(analysis.elapsed);
}

// A time counts where an event follows it; the recording's first counts
// alone, as where the recording began. A reader sends the first time of each
// walk so (a chunk's first is followed by the next time before any event,
// and left, as one walk of the file never sent it).
void TakeTime(AnalysisSink& analysis, double seconds) {
  analysis.anythingRead = true;
  analysis.pendingTime = seconds;
  analysis.timePending = true;
  if (!analysis.timeKnown && std::isfinite(seconds)) ApplyTime(analysis);
}

void TakeLevel(AnalysisSink& analysis, const LevelStart& level) {
  ApplyTime(analysis);
  analysis.anythingRead = true;
  SendWaiting(analysis);
  // The level before ends with its scoreboard; the client clears its table
  // of players at a new level, and the server sends it again.
  CloseLevelScores(analysis.summary, analysis.leftLevel, analysis.players,
                   analysis.frags);
  analysis.players = PlayerTable{};
  analysis.frags = FragTable{};
  analysis.followed.clear();
  analysis.readings.clear();
  if (analysis.summary.protocol == 0) analysis.summary.protocol = level.version;
  analysis.levelHeld = true;
  analysis.heldLevel = level;
  analysis.heldTitle.assign(level.title);
  analysis.heldShownTime = analysis.shownTime;
  analysis.heldElapsed = analysis.elapsed;
}

void TakePrints(AnalysisSink& analysis, const BlockPrints& prints) {
  ApplyTime(analysis);
  analysis.anythingRead = true;
  SendHeldLevel(analysis, {});
  if (analysis.joinsAcrossBlocks) {
    SendJoinedPrints(analysis, prints);
  } else {
    SendLines(analysis, prints);
  }
}

// What goes on to the formats comes after what waits (the held level, an
// .mvd's partial line) and with the time that the event happens at.
void SendTimeAndWaiting(AnalysisSink& analysis) {
  ApplyTime(analysis);
  SendWaiting(analysis);
}

}  // namespace

void AnalysisSink::beginDemo(std::string_view name, const DemoKind& kind) {
  StartDemo(*this, name, kind);
}

void AnalysisSink::time(double seconds) { TakeTime(*this, seconds); }

void AnalysisSink::level(const LevelStart& level) { TakeLevel(*this, level); }

void AnalysisSink::prints(const BlockPrints& prints) {
  TakePrints(*this, prints);
}

void AnalysisSink::notice(NoticeKind kind, std::string_view text) {
  SendTimeAndWaiting(*this);
  next.events->notice(kind, text);
}

void AnalysisSink::centerPrint(std::string_view text) {
  SendWaiting(*this);
  next.events->centerPrint(text);
}

void AnalysisSink::stop(std::string_view message, bool wentOn) {
  SendTimeAndWaiting(*this);
  next.events->stop(message, wentOn);
}

void AnalysisSink::error(std::string_view name, std::string_view reason) {
  SendTimeAndWaiting(*this);
  // A demo read in part (an archive damaged after it) has its summary, as
  // the same bytes uncompressed would.
  unreadable = !anythingRead;
  next.events->error(name, reason);
}

void AnalysisSink::console(std::string_view text) {
  SendTimeAndWaiting(*this);
  next.events->console(text);
}

void AnalysisSink::versionLineUnlessNamed(std::string_view text) {
  SendTimeAndWaiting(*this);
  next.events->versionLineUnlessNamed(text);
}

void AnalysisSink::map(std::string_view model) {
  ApplyTime(*this);
  SendHeldLevel(*this, model);
}

void AnalysisSink::player(const PlayerUpdate& update) {
  ApplyTime(*this);
  if (update.kind != PlayerUpdateKind::Death) {
    UpdatePlayer(*this, update);
    return;
  }
  SendWaiting(*this);
  SendDeath(*this, update);
}

void AnalysisSink::warning(std::string_view text) {
  SendWaiting(*this);
  next.events->warning(text);
}

void AnalysisSink::endDemo() {
  ApplyTime(*this);
  EndOfDemo(*this);
  next.events->endDemo();
}

RunSummary TakeRunPart(AnalysisSink& analysis) {
  RunSummary part;
  std::swap(part, analysis.runPart);
  return part;
}

}  // namespace scrivel
