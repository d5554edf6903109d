// The JSON Lines log: one object per event (level, print, disconnect,
// stop), each with the demo's name, the level's title and the demo time.

#include <memory>

#include "log_formats.h"
#include "markup.h"
#include "readable_text.h"

namespace scrivel {

namespace {

struct JsonlFormat {
  const Destination* to = nullptr;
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
  std::string stripped;
  DemoWarnings warnings;
};

JsonlFormat& Of(void* context) { return *static_cast<JsonlFormat*>(context); }

void MakeEventFields(JsonlFormat& json) {
  std::string& to = json.eventFields;
  to.assign(",\"demo\":");
  AppendJsonName(to, json.demoName);
  to += ",\"title\":";
  if (json.inLevel) {
    AppendJsonAscii(to, json.title);
  } else {
    to += "null";
  }
}

// The fields every event starts with.
void BeginEvent(JsonlFormat& json, const char* name) {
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

void EndEvent(JsonlFormat& json) {
  json.event += "}\n";
  LogBytes(json.to->log, json.event);
}

// The events from here on are the demo's of this name.
void StartDemo(JsonlFormat& json, std::string_view name) {
  json.demoName.assign(name);
  BeginDemoWarnings(json.warnings, name);
  json.title.clear();
  json.inLevel = false;
  json.time = 0;
  json.elapsed = 0;
  MakeEventFields(json);
}

void BeginDemo(void* context, std::string_view name, const DemoKind&) {
  StartDemo(Of(context), name);
}

void WriteLevel(void* context, const LevelStart& level) {
  JsonlFormat& json = Of(context);
  std::string_view title = level.title;
  while (!title.empty() && title.back() == '\n') title.remove_suffix(1);
  json.title.clear();
  AppendReadable(json.title, WithoutColorCodes(title, json.stripped));
  json.inLevel = true;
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

void WritePrints(void* context, const BlockPrints& prints) {
  JsonlFormat& json = Of(context);
  ForEachPrintLine(prints, [&](std::string_view raw, int level) {
    std::string_view body = raw;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    BeginEvent(json, "print");
    std::string& to = json.event;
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
      to += speaker->team ? "},\"team\":true" : "},\"team\":false";
    } else {
      to += ",\"speaker\":null,\"team\":false";
    }
    EndEvent(json);
  });
}

// A name of the obituary's, readable, or null where the line names none.
void AppendJsonPlayer(JsonlFormat& json, const char* field,
                      std::string_view name, int slot) {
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
  to += slot < 0 ? std::string("null") : std::to_string(slot);
}

void WriteFrag(void* context, const LineFacts& facts) {
  JsonlFormat& json = Of(context);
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

void WriteSummary(void* context, const DemoSummary& summary) {
  JsonlFormat& json = Of(context);
  json.event.clear();
  AppendSummaryJson(json.event, summary);
  json.event += '\n';
  LogBytes(json.to->log, json.event);
}

void WriteRunSummary(void* context, const RunSummary& run) {
  JsonlFormat& json = Of(context);
  json.event.clear();
  AppendRunSummaryJson(json.event, run);
  json.event += '\n';
  LogBytes(json.to->log, json.event);
}

void WriteNotice(void* context, std::string_view text) {
  JsonlFormat& json = Of(context);
  BeginEvent(json, "disconnect");
  json.event += ",\"text\":";
  AppendJsonRaw(json.event, text);
  EndEvent(json);
}

void WriteCenterPrint(void* context, std::string_view raw) {
  JsonlFormat& json = Of(context);
  BeginEvent(json, "centerprint");
  json.event += ",\"text\":";
  AppendJsonReadable(json.event, WithoutColorCodes(raw, json.stripped));
  json.event += ",\"raw\":";
  AppendJsonRaw(json.event, raw);
  EndEvent(json);
}

void WriteStop(void* context, std::string_view message, bool wentOn) {
  JsonlFormat& json = Of(context);
  BeginEvent(json, "stop");
  json.event += ",\"message\":";
  AppendJsonRaw(json.event, message);
  json.event += wentOn ? ",\"went_on\":true" : ",\"went_on\":false";
  EndEvent(json);
}

void WriteError(void* context, std::string_view name, std::string_view reason) {
  JsonlFormat& json = Of(context);
  WriteErrorLine(*json.to, name, reason);
  if (json.demoName != name) StartDemo(json, name);
  BeginEvent(json, "error");
  json.event += ",\"message\":";
  AppendJsonRaw(json.event, reason);
  EndEvent(json);
}

// Once per demo, as on standard error.
void WriteWarning(void* context, std::string_view text) {
  JsonlFormat& json = Of(context);
  if (!SayWarningOnce(*json.to, json.warnings, text)) return;
  BeginEvent(json, "notice");
  json.event += ",\"message\":";
  AppendJsonRaw(json.event, text);
  EndEvent(json);
}

void WriteConsoleText(void* context, std::string_view text) {
  WriteConsole(*Of(context).to, text);
}

const EventSinkCalls kJsonlCalls = {
    .beginDemo = BeginDemo,
    .time = [](void* context, double seconds) { Of(context).time = seconds; },
    .level = WriteLevel,
    .prints = WritePrints,
    .notice = WriteNotice,
    .centerPrint = WriteCenterPrint,
    .stop = WriteStop,
    .error = WriteError,
    .console = WriteConsoleText,
    .versionLineUnlessNamed = WriteConsoleText,
    .map = [](void*, std::string_view) {},
    .player = [](void*, const PlayerUpdate&) {},
    .endDemo = [](void*) {},
    .frag = WriteFrag,
    .elapsed = [](void* context,
                  double seconds) { Of(context).elapsed = seconds; },
    .summary = WriteSummary,
    .runSummary = WriteRunSummary,
    .warning = WriteWarning,
};

}  // namespace

FormatSink MakeJsonlFormat(const Destination& to,
                           const OutputSettings& settings) {
  auto state = std::make_unique<JsonlFormat>();
  state->to = &to;
  state->warnings = WarningsFor(settings);
  return MakeFormatSink(kJsonlCalls, std::move(state));
}

}  // namespace scrivel
