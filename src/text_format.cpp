// The text log: a header line per demo, a line per level start, and each
// line of print text, notice and stop as plain UTF-8 with the demo time.

#include <memory>

#include "log_formats.h"
#include "markup.h"
#include "readable_text.h"

namespace scrivel {

namespace {

struct TextFormat {
  const Destination* to = nullptr;
  bool color = false;  // chat, team chat and deaths in the terminal's colours
  double time = 0;
  std::string line;  // each line is built here and written in one piece
  std::string stripped;
  DemoWarnings warnings;
};

// The terminal's colours (ANSI): chat green, team chat cyan, deaths red.
constexpr std::string_view kChatColor = "\x1b[32m";
constexpr std::string_view kTeamChatColor = "\x1b[36m";
constexpr std::string_view kDeathColor = "\x1b[31m";
constexpr std::string_view kNoColor = "\x1b[0m";

std::string_view ColorOf(const LineFacts* facts, bool chat) {
  if (facts != nullptr && facts->obituary != nullptr) return kDeathColor;
  if (facts != nullptr && facts->speaker != nullptr && facts->speaker->team)
    return kTeamChatColor;
  if (chat) return kChatColor;
  return {};
}

TextFormat& Of(void* context) { return *static_cast<TextFormat*>(context); }

// The line built in `line`: its line feed, then the log.
void EndLine(TextFormat& text) {
  text.line += '\n';
  LogBytes(text.to->log, text.line);
}

void BeginDemo(void* context, std::string_view name, const DemoKind&) {
  TextFormat& text = Of(context);
  text.time = 0;
  BeginDemoWarnings(text.warnings, name);
  text.line.assign("== demo: ");
  AppendTextName(text.line, name);
  EndLine(text);
}

void WriteLevel(void* context, const LevelStart& level) {
  TextFormat& text = Of(context);
  std::string_view title = level.title;
  while (!title.empty() && title.back() == '\n') title.remove_suffix(1);
  title = WithoutColorCodes(title, text.stripped);
  text.line.assign("-- level: ");
  if (level.map.empty()) {
    AppendReadable(text.line, title);
  } else {
    AppendReadable(text.line, level.map);
    text.line += " \"";
    AppendReadable(text.line, title);
    text.line += '"';
  }
  EndLine(text);
}

void WritePrints(void* context, const BlockPrints& prints) {
  TextFormat& text = Of(context);
  ForEachPrintLine(prints, [&](std::string_view raw, int level) {
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    text.line.clear();
    AppendTextTime(text.line, text.time);
    std::string_view color;
    if (text.color) {
      color = ColorOf(prints.facts, IsChat(raw, level));
      text.line += color;
    }
    std::size_t shown = text.line.size();
    AppendReadable(text.line, WithoutColorCodes(raw, text.stripped));
    if (text.line.size() == shown) return;  // nothing readable: no line
    if (!color.empty()) text.line += kNoColor;
    EndLine(text);
  });
}

void WriteNotice(void* context, std::string_view notice) {
  TextFormat& text = Of(context);
  text.line.clear();
  AppendTextTime(text.line, text.time);
  AppendReadable(text.line, notice);
  EndLine(text);
}

// A centre print: a timed line of its own, its colour codes left out.
void WriteCenterPrint(void* context, std::string_view raw) {
  TextFormat& text = Of(context);
  text.line.clear();
  AppendTextTime(text.line, text.time);
  std::size_t shown = text.line.size();
  AppendReadable(text.line, WithoutColorCodes(raw, text.stripped));
  if (text.line.size() == shown) return;
  EndLine(text);
}

void WriteStop(void* context, std::string_view message, bool wentOn) {
  TextFormat& text = Of(context);
  text.line.assign("** ");
  text.line.append(message);
  if (wentOn) text.line += ", rest of block skipped";
  EndLine(text);
}

void WriteConsoleText(void* context, std::string_view text) {
  WriteConsole(*Of(context).to, text);
}

const EventSinkCalls kTextCalls = {
    .beginDemo = BeginDemo,
    .time = [](void* context, double seconds) { Of(context).time = seconds; },
    .level = WriteLevel,
    .prints = WritePrints,
    .notice = WriteNotice,
    .centerPrint = WriteCenterPrint,
    .stop = WriteStop,
    // Standard error says why a demo could not be read.
    .error =
        [](void* context, std::string_view name, std::string_view reason) {
          WriteErrorLine(*Of(context).to, name, reason);
        },
    .console = WriteConsoleText,
    .versionLineUnlessNamed = WriteConsoleText,
    .map = [](void*, std::string_view) {},
    .player = [](void*, const PlayerUpdate&) {},
    .endDemo = [](void*) {},
    // The print line of a death is its record in the text log.
    .frag = [](void*, const LineFacts&) {},
    .elapsed = [](void*, double) {},
    .summary = [](void*, const DemoSummary&) {},
    .runSummary = [](void*, const RunSummary&) {},
    .warning =
        [](void* context, std::string_view text) {
          TextFormat& format = Of(context);
          SayWarningOnce(*format.to, format.warnings, text);
        },
};

}  // namespace

FormatSink MakeTextFormat(const Destination& to,
                          const OutputSettings& settings) {
  auto state = std::make_unique<TextFormat>();
  state->to = &to;
  state->color = settings.color;
  state->warnings = WarningsFor(settings);
  return MakeFormatSink(kTextCalls, std::move(state));
}

}  // namespace scrivel
