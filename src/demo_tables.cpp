// The tables sink: one file's events into rows, the text of each as the
// JSON Lines log shows it (readable_text.h, markup.h), so that a table's
// text equals the log's.

#include "demo_tables.h"

#include <iterator>
#include <utility>

#include "game_summary.h"
#include "markup.h"
#include "obituaries.h"
#include "readable_text.h"
#include "sha256.h"
#include "speakers.h"

namespace scrivel {

namespace {

// Readable UTF-8 of the game's bytes, colour codes gone.
std::string Readable(std::string_view raw, std::string& stripped) {
  // The result is a string of its own, so callers can pass the same `stripped` buffer again for
  // the next field.
  std::string text;
  AppendReadable(text, WithoutColorCodes(raw, stripped));
  return text;
}

std::string FileName(std::string_view name) {
  std::string text;
  AppendTextName(text, name);
  return text;
}

// A new row for the demo `name`: a member of the file being read where its
// name goes on past the file's ("ARCHIVE/member/path.dem").
DemoRow RowOf(const TablesSink& sink, std::string_view name) {
  DemoRow row;
  std::string_view file = sink.file;
  // At least one character has to follow the slash. With the file "a.zip", the name "a.zip/b.dem"
  // gives path "a.zip" and member "b.dem", while "a.zip2" fails the slash test and is taken as a
  // path of its own.
  if (name.size() > file.size() + 1 && name.substr(0, file.size()) == file &&
      name[file.size()] == '/') {
    row.path = FileName(file);
    row.member = FileName(name.substr(file.size() + 1));
  } else {
    row.path = FileName(name);
  }
  return row;
}

void AddDemoRow(TablesSink& sink, std::string_view name, DemoRow row) {
  // The index is taken before the push, so it is the new row's own. The level and the clocks start
  // over with it, since one file may hold several demos; -1 lets the first level start count up to
  // 0.
  sink.demo = static_cast<int>(sink.rows.demos.size());
  sink.rows.demos.push_back(std::move(row));
  sink.demoName.assign(name);
  sink.levelIndex = -1;
  sink.shownTime = 0;
  sink.elapsedSeconds = 0;
}

DemoRow* CurrentDemo(TablesSink& sink) {
  // Rows are found by index and not by a kept pointer, because adding a demo may move the vector's
  // storage.
  if (sink.demo < 0) return nullptr;
  return &sink.rows.demos[static_cast<std::size_t>(sink.demo)];
}

constexpr std::string_view kInterrupted = "interrupted";

// Whether the log drops the file's events from here on: the demo being read
// was then not read whole, and nothing more of it becomes a row.
bool Dropped(TablesSink& sink) {
  if (sink.dropping == nullptr || *sink.dropping == 0) return false;
  DemoRow* current = CurrentDemo(sink);
  // A reason already given stays. Once "interrupted" is set, it stays too, because error() returns
  // early while the flag is up.
  if (current != nullptr && current->reason.empty()) {
    current->readWhole = false;
    current->reason.assign(kInterrupted);
  }
  return true;
}

template <typename Rows>
void Renumbered(std::vector<Rows>& into, std::vector<Rows>& rows, int first) {
  // Example: with 3 demos already in the run, first is 3, and a row of the part's demo 1 becomes
  // one of the run's demo 4.
  for (Rows& row : rows) row.demo += first;
  into.insert(into.end(), std::make_move_iterator(rows.begin()),
              std::make_move_iterator(rows.end()));
}

}  // namespace

void TablesSink::beginDemo(std::string_view name, const DemoKind& kind) {
  if (dropping != nullptr && *dropping != 0) {
    // With no current row, later events of this demo cannot mark or fill the row of the demo
    // before it.
    demo = -1;
    return;
  }
  DemoRow row = RowOf(*this, name);
  row.kind.assign(kind.Name());
  row.readWhole = true;
  AddDemoRow(*this, name, std::move(row));
}

void TablesSink::level(const LevelStart& start) {
  if (Dropped(*this)) return;
  // Line feeds are trimmed from the readable title only; titleRaw below keeps the bytes as they
  // came.
  std::string_view title = start.title;
  while (!title.empty() && title.back() == '\n') title.remove_suffix(1);
  LevelRow row;
  row.demo = demo;
  row.level = ++levelIndex;
  row.time = shownTime;
  row.elapsed = elapsedSeconds;
  row.protocol = start.version;
  AppendReadable(row.map, start.map);
  row.title = Readable(title, stripped);
  row.titleRaw.assign(start.title);
  rows.levels.push_back(std::move(row));
  DemoRow* current = CurrentDemo(*this);
  // The first level that names a protocol fills the demo's row, so a demo that breaks off before
  // its summary still has one. summary() later writes its own value over it.
  if (current != nullptr && current->protocol == 0)
    current->protocol = start.version;
}

void TablesSink::prints(const BlockPrints& block) {
  if (Dropped(*this)) return;
  if (!printRows) return;
  ForEachPrintLine(block, [&](std::string_view raw, int printLevel) {
    std::string_view body = raw;
    // Only the one line feed that ends the line is cut, and only from the readable text; raw keeps
    // it, and IsChat is asked about the untrimmed line.
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    PrintRow row;
    row.demo = demo;
    row.level = levelIndex;
    row.time = shownTime;
    row.elapsed = elapsedSeconds;
    row.printLevel = printLevel;
    row.chat = IsChat(raw, printLevel);
    row.text = Readable(body, stripped);
    row.raw.assign(raw);
    const Speaker* speaker =
        block.facts != nullptr ? block.facts->speaker : nullptr;
    if (speaker != nullptr) {
      row.speaker = Readable(speaker->name, stripped);
      row.speakerSlot = speaker->slot;
      row.team = speaker->team;
    }
    rows.prints.push_back(std::move(row));
  });
}

// The first reason a demo gives is the one kept: the driver sends one.
void TablesSink::error(std::string_view name, std::string_view reason) {
  if (Dropped(*this)) return;
  // An error may come for a demo that never began, or under another name than the current one. It
  // then gets a fresh row, whose kind stays empty because beginDemo did not fill it.
  if (demo < 0 || name != demoName) AddDemoRow(*this, name, RowOf(*this, name));
  DemoRow& row = *CurrentDemo(*this);
  if (!row.reason.empty()) return;
  row.readWhole = false;
  row.reason.assign(reason);
}

void TablesSink::demoBytes(std::span<const std::uint8_t> bytes) {
  if (Dropped(*this)) return;
  if (!digests) return;
  DemoRow* current = CurrentDemo(*this);
  if (current != nullptr) current->sha256 = Sha256Hex(bytes);
}

void TablesSink::frag(const LineFacts& facts) {
  if (Dropped(*this)) return;
  if (!printRows) return;
  // The obituary is dereferenced unchecked: this event must come with facts that hold one.
  const Obituary& death = *facts.obituary;
  FragRow row;
  row.demo = demo;
  row.level = levelIndex;
  row.time = shownTime;
  row.elapsed = elapsedSeconds;
  row.killer = Readable(death.killer, stripped);
  row.killerSlot = facts.killerSlot;
  row.victim = Readable(death.victim, stripped);
  row.victimSlot = facts.victimSlot;
  AppendReadable(row.means, death.means);
  row.suicide = death.suicide;
  row.teamkill = death.teamkill;
  rows.frags.push_back(std::move(row));
}

void TablesSink::summary(const DemoSummary& summary) {
  if (Dropped(*this)) return;
  DemoRow* current = CurrentDemo(*this);
  if (current == nullptr) return;
  current->protocol = summary.protocol;
  current->length = summary.lengthSeconds;
  for (std::size_t map = 0; map < summary.maps.size(); ++map) {
    const SummaryMap& level = summary.maps[map];
    for (const LevelScore& score : level.scores) {
      ScoreRow row;
      row.demo = demo;
      // The index in the summary's list of maps serves as the level number, so it matches the
      // numbers level() gave as long as the summary lists the maps in the order they started.
      row.level = static_cast<int>(map);
      row.map = Readable(level.map, stripped);
      row.player = Readable(score.name, stripped);
      row.hasFrags = score.known;
      row.frags = score.frags;
      rows.scores.push_back(std::move(row));
    }
  }
  for (const SummaryPlayer& player : summary.players) {
    PlayerRow row;
    row.demo = demo;
    row.player = Readable(player.name, stripped);
    row.playerRaw = player.name;
    row.hasFrags = player.hasFinalFrags;
    row.frags = player.finalFrags;
    row.kills = player.kills;
    row.deaths = player.deaths;
    row.suicides = player.suicides;
    row.teamkills = player.teamkills;
    rows.players.push_back(std::move(row));
  }
}

void BeginTablesFile(TablesSink& sink, std::string_view file) {
  sink.file.assign(file);
  sink.rows = DemoTables{};
  sink.demo = -1;
  sink.demoName.clear();
}

DemoTables TakeTables(TablesSink& sink) {
  DemoTables taken;
  // Swapping with an empty set leaves the sink ready for more rows, and resetting demo keeps it
  // from indexing a row that has been handed over.
  std::swap(taken, sink.rows);
  sink.demo = -1;
  sink.demoName.clear();
  return taken;
}

void AppendTables(DemoTables& run, DemoTables&& part) {
  // Has to be read before the part's demos are inserted, or the offset would count them too and
  // every renumbered row would point past its demo.
  int first = static_cast<int>(run.demos.size());
  run.demos.insert(run.demos.end(), std::make_move_iterator(part.demos.begin()),
                   std::make_move_iterator(part.demos.end()));
  Renumbered(run.levels, part.levels, first);
  Renumbered(run.prints, part.prints, first);
  Renumbered(run.frags, part.frags, first);
  Renumbered(run.scores, part.scores, first);
  Renumbered(run.players, part.players, first);
}

}  // namespace scrivel
