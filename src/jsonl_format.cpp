// The JSON Lines log: one object per event (level, print, disconnect,
// reconnect, stop), each with the demo's name, the level's title and the demo
// time.

#include <memory>

#include "game_summary.h"
#include "log_formats.h"
#include "markup.h"
#include "obituaries.h"
#include "readable_text.h"
#include "speakers.h"

namespace scrivel {

namespace {

// Turns the demo and analysis events of a run into JSON objects, one to a line. The JsonlFormat at
// the end receives the callbacks and hands them to the Write functions, which share this state: a
// demo's start and each level refresh the fields common to its events, and the time callbacks only
// store clocks that later events copy. Most writers go through BeginEvent, append their own fields
// and finish with EndEvent, which sends the line to the log. The two summaries bypass that pair,
// as their objects arrive complete.
struct JsonlLog {
  // Not owned, and dereferenced unchecked whenever a line is written, so it must be set before the
  // first event.
  LogStream* log = nullptr;
  std::string demoName;
  // The readable title of the current level; `inLevel` false before the
  // first level start.
  std::string title;
  bool inLevel = false;
  // The demo and title fields, which stay the same from event to event,
  // made once per demo and level.
  std::string eventFields;
  double time = 0;
  double elapsed = 0;  // seconds since the recording began
  std::string event;   // each event is built here and written in one piece
  // Scratch space lent to WithoutColorCodes; each result is appended before the next call uses the
  // buffer again.
  std::string stripped;
};

// Must run again after any change to demoName, title or inLevel, since BeginEvent copies the
// finished text. Before the first level it ends in "title":null, which differs from a level whose
// title is empty.
void MakeEventFields(JsonlLog& json) {
  std::string& to = json.eventFields;
  to.assign(",\"demo\":");
  AppendJsonName(to, json.demoName);
  to += ",\"title\":";
  if (json.inLevel) {
    // The title was already made readable in WriteLevel, so it is only encoded here.
    AppendJsonAscii(to, json.title);
  } else {
    to += "null";
  }
}

// The fields every event starts with.
void BeginEvent(JsonlLog& json, const char* name) {
  // Replaces whatever the previous event left in the buffer. The name goes in unescaped, so it
  // must be plain text such as "print".
  std::string& to = json.event;
  to.assign("{\"event\":\"");
  to += name;
  to += '"';
  to += json.eventFields;
  to += ",\"time\":";
  AppendJsonTime(to, json.time);
  to += ",\"elapsed\":";
  AppendJsonTime(to, json.elapsed);
}

// Closes the object that BeginEvent opened; a nested object must be closed before this.
void EndEvent(JsonlLog& json) {
  json.event += "}\n";
  LogBytes(*json.log, json.event);
}

// The events from here on are the demo's of this name.
void StartDemo(JsonlLog& json, std::string_view name) {
  json.demoName.assign(name);
  json.title.clear();
  json.inLevel = false;
  json.time = 0;
  json.elapsed = 0;
  // Comes last, so that the fields carry the new name and a null title rather than the previous
  // demo's level.
  MakeEventFields(json);
}

void WriteLevel(JsonlLog& json, const LevelStart& level) {
  // Trailing line feeds are dropped from the readable title only; the raw field below is written
  // from the untouched level.title.
  std::string_view title = level.title;
  while (!title.empty() && title.back() == '\n') title.remove_suffix(1);
  json.title.clear();
  AppendReadable(json.title, WithoutColorCodes(title, json.stripped));
  json.inLevel = true;
  // Has to stand between setting the title and BeginEvent, so that the level event itself already
  // bears the new title.
  MakeEventFields(json);
  BeginEvent(json, "level");
  json.event += ",\"map\":";
  if (level.map.empty()) {
    json.event += "null";
  } else {
    AppendJsonReadable(json.event, level.map);
  }
  json.event += ",\"protocol\":";
  json.event += std::to_string(level.version);
  json.event += ",\"raw\":";
  AppendJsonRaw(json.event, level.title);
  EndEvent(json);
}

// Writes one event for each line ForEachPrintLine yields. The speaker comes from the facts of the
// whole block, so every line of it gets the same one.
void WritePrints(JsonlLog& json, const BlockPrints& prints) {
  ForEachPrintLine(prints, [&](std::string_view raw, int level) {
    std::string_view body = raw;
    // At most one line feed is removed, and only for the text field; raw keeps it, and IsChat also
    // judges the untrimmed line.
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    BeginEvent(json, "print");
    std::string& to = json.event;
    // A print without a level has no level field at all, rather than a null one.
    if (level != kNoPrintLevel) {
      to += ",\"level\":";
      to += std::to_string(level);
    }
    to += IsChat(raw, level) ? ",\"chat\":true,\"text\":"
                             : ",\"chat\":false,\"text\":";
    AppendJsonReadable(to, WithoutColorCodes(body, json.stripped));
    to += ",\"raw\":";
    AppendJsonRaw(to, raw);
    const Speaker* speaker =
        prints.facts != nullptr ? prints.facts->speaker : nullptr;
    if (speaker != nullptr) {
      to += ",\"speaker\":{\"slot\":";
      to += std::to_string(speaker->slot);
      to += ",\"name\":";
      AppendJsonReadable(to, WithoutColorCodes(speaker->name, json.stripped));
      // The brace closes the speaker object first, so team is a field of the event beside it:
      // "speaker":{"slot":3,"name":...},"team":true.
      to += speaker->team ? "},\"team\":true" : "},\"team\":false";
    } else {
      to += ",\"speaker\":null,\"team\":false";
    }
    EndEvent(json);
  });
}

// A name of the obituary's, readable, or null where the line names none.
void AppendJsonPlayer(JsonlLog& json, const char* field, std::string_view name,
                      int slot) {
  std::string& to = json.event;
  to += ",\"";
  to += field;
  to += "\":";
  if (name.empty()) {
    to += "null";
  } else {
    AppendJsonReadable(to, WithoutColorCodes(name, json.stripped));
  }
  to += ",\"";
  to += field;
  to += "_slot\":";
  // A negative slot means none is known and becomes null, independently of the name: a named
  // player may still have a null slot.
  to += slot < 0 ? std::string("null") : std::to_string(slot);
}

// The caller must pass facts whose obituary is set, as it is dereferenced without a test.
void WriteFrag(JsonlLog& json, const LineFacts& facts) {
  const Obituary& death = *facts.obituary;
  BeginEvent(json, "frag");
  AppendJsonPlayer(json, "killer", death.killer, facts.killerSlot);
  AppendJsonPlayer(json, "victim", death.victim, facts.victimSlot);
  json.event += ",\"means\":";
  AppendJsonReadable(json.event, death.means);
  json.event += death.suicide ? ",\"suicide\":true" : ",\"suicide\":false";
  json.event += death.teamkill ? ",\"teamkill\":true" : ",\"teamkill\":false";
  EndEvent(json);
}

// The appended object brings its own event and demo fields but no line end, so BeginEvent and
// EndEvent are not used and only the line feed is added.
void WriteSummary(JsonlLog& json, const DemoSummary& summary) {
  json.event.clear();
  AppendSummaryJson(json.event, summary);
  json.event += '\n';
  LogBytes(*json.log, json.event);
}

void WriteRunSummary(JsonlLog& json, const RunSummary& run) {
  json.event.clear();
  AppendRunSummaryJson(json.event, run);
  json.event += '\n';
  LogBytes(*json.log, json.event);
}

// Each notice is its message's event.
const char* NoticeEvent(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Disconnect: return "disconnect";
    case NoticeKind::Reconnect: return "reconnect";
  }
  // Reached only by a value outside the cases above; a new kind would be logged as a disconnect
  // until it gets its own case.
  return "disconnect";
}

void WriteNotice(JsonlLog& json, NoticeKind kind, std::string_view text) {
  BeginEvent(json, NoticeEvent(kind));
  json.event += ",\"text\":";
  AppendJsonRaw(json.event, text);
  EndEvent(json);
}

void WriteCenterPrint(JsonlLog& json, std::string_view raw) {
  BeginEvent(json, "centerprint");
  json.event += ",\"text\":";
  AppendJsonReadable(json.event, WithoutColorCodes(raw, json.stripped));
  json.event += ",\"raw\":";
  AppendJsonRaw(json.event, raw);
  EndEvent(json);
}

void WriteStop(JsonlLog& json, std::string_view message, bool wentOn) {
  BeginEvent(json, "stop");
  json.event += ",\"message\":";
  AppendJsonRaw(json.event, message);
  json.event += wentOn ? ",\"went_on\":true" : ",\"went_on\":false";
  EndEvent(json);
}

// Behind standard error's line for it.
void WriteError(JsonlLog& json, std::string_view name,
                std::string_view reason) {
  // An error may name a demo that never began. The state is then reset, giving a null title and
  // zero times instead of the previous demo's; for the current demo, the level and times reached
  // so far are kept.
  if (json.demoName != name) StartDemo(json, name);
  BeginEvent(json, "error");
  json.event += ",\"message\":";
  AppendJsonRaw(json.event, reason);
  EndEvent(json);
}

// Once per demo, where standard error said it.
void WriteWarning(JsonlLog& json, std::string_view text) {
  BeginEvent(json, "notice");
  json.event += ",\"message\":";
  AppendJsonRaw(json.event, text);
  EndEvent(json);
}

// Maps and players are the analysis' to read; the summary has them.
struct JsonlFormat final : DemoEvents, AnalysisEvents {
  JsonlLog json;

  void beginDemo(std::string_view name, const DemoKind&) override {
    StartDemo(json, name);
  }
  // Writes nothing: the value applies to events begun after this call, so it must arrive before
  // them.
  void time(double seconds) override { json.time = seconds; }
  void level(const LevelStart& level) override { WriteLevel(json, level); }
  void prints(const BlockPrints& prints) override { WritePrints(json, prints); }
  void notice(NoticeKind kind, std::string_view text) override {
    WriteNotice(json, kind, text);
  }
  void centerPrint(std::string_view raw) override {
    WriteCenterPrint(json, raw);
  }
  void stop(std::string_view message, bool wentOn) override {
    WriteStop(json, message, wentOn);
  }
  void error(std::string_view name, std::string_view reason) override {
    WriteError(json, name, reason);
  }
  void warning(std::string_view text) override { WriteWarning(json, text); }
  void frag(const LineFacts& facts) override { WriteFrag(json, facts); }
  void elapsed(double seconds) override { json.elapsed = seconds; }
  void summary(const DemoSummary& summary) override {
    WriteSummary(json, summary);
  }
  void runSummary(const RunSummary& run) override {
    WriteRunSummary(json, run);
  }
};

}  // namespace

FormatSink MakeJsonlFormat(const Destination& to, const OutputSettings&) {
  auto format = std::make_unique<JsonlFormat>();
  // Only the address is kept, so the log stream must outlive the returned sink.
  format->json.log = &to.log;
  return MakeFormatSink(std::move(format));
}

}  // namespace scrivel
