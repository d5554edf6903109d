// The text log: a header line per demo, a line per level start, and each
// line of print text, notice and stop as plain UTF-8 with the demo time.

#include <memory>

#include "log_formats.h"
#include "readable_text.h"

namespace scrivel {

namespace {

struct TextFormat {
  const Destination* to = nullptr;
  double time = 0;
  std::string line;  // each line is built here and written in one piece
};

TextFormat& Of(void* context) { return *static_cast<TextFormat*>(context); }

// The line built in `line`: its line feed, then the log.
void EndLine(TextFormat& text) {
  text.line += '\n';
  LogBytes(text.to->log, text.line);
}

void BeginDemo(void* context, std::string_view name) {
  TextFormat& text = Of(context);
  text.time = 0;
  text.line.assign("== demo: ");
  AppendTextName(text.line, name);
  EndLine(text);
}

void WriteLevel(void* context, const LevelStart& level) {
  TextFormat& text = Of(context);
  std::string_view title = level.title;
  while (!title.empty() && title.back() == '\n') title.remove_suffix(1);
  text.line.assign("-- level: ");
  AppendReadable(text.line, title);
  EndLine(text);
}

void WritePrints(void* context, const BlockPrints& prints) {
  TextFormat& text = Of(context);
  ForEachPrintLine(prints, [&](std::string_view raw, int) {
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    text.line.clear();
    AppendTextTime(text.line, text.time);
    std::size_t stamp = text.line.size();
    AppendReadable(text.line, raw);
    if (text.line.size() == stamp) return;  // nothing readable: no line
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
    .stop = WriteStop,
    // Standard error says why a demo could not be read.
    .error =
        [](void* context, std::string_view name, std::string_view reason) {
          WriteErrorLine(*Of(context).to, name, reason);
        },
    .console = WriteConsoleText,
    .versionLineUnlessNamed = WriteConsoleText,
};

}  // namespace

FormatSink MakeTextFormat(const Destination& to) {
  auto state = std::make_unique<TextFormat>();
  state->to = &to;
  return MakeFormatSink(kTextCalls, std::move(state));
}

}  // namespace scrivel
