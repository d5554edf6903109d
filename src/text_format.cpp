// The text log: a header line per demo, a line per level start, and each
// line of print text, notice and stop as plain UTF-8 with the demo time.

#include <memory>

#include "log_formats.h"
#include "markup.h"
#include "readable_text.h"
#include "speakers.h"

namespace scrivel {

namespace {

struct TextLog {
  LogStream* log = nullptr;
  bool color = false;  // chat, team chat and deaths in the terminal's colours
  double time = 0;
  std::string line;  // each line is built here and written in one piece
  std::string stripped;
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

// The line built in `line`: its line feed, then the log.
void EndLine(TextLog& text) {
  text.line += '\n';
  LogBytes(*text.log, text.line);
}

void BeginDemo(TextLog& text, std::string_view name) {
  text.time = 0;
  text.line.assign("== demo: ");
  AppendTextName(text.line, name);
  EndLine(text);
}

void WriteLevel(TextLog& text, const LevelStart& level) {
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

void WritePrints(TextLog& text, const BlockPrints& prints) {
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

void WriteNotice(TextLog& text, std::string_view notice) {
  text.line.clear();
  AppendTextTime(text.line, text.time);
  AppendReadable(text.line, notice);
  EndLine(text);
}

// A centre print: a timed line of its own, its colour codes left out.
void WriteCenterPrint(TextLog& text, std::string_view raw) {
  text.line.clear();
  AppendTextTime(text.line, text.time);
  std::size_t shown = text.line.size();
  AppendReadable(text.line, WithoutColorCodes(raw, text.stripped));
  if (text.line.size() == shown) return;
  EndLine(text);
}

void WriteStop(TextLog& text, std::string_view message, bool wentOn) {
  text.line.assign("** ");
  text.line.append(message);
  if (wentOn) text.line += ", rest of block skipped";
  EndLine(text);
}

// The print line of a death is its record in the text log; maps, players
// and summaries are not the text log's.
struct TextFormat final : DemoEvents, AnalysisEvents {
  TextLog text;

  void beginDemo(std::string_view name, const DemoKind&) override {
    BeginDemo(text, name);
  }
  void time(double seconds) override { text.time = seconds; }
  void level(const LevelStart& level) override { WriteLevel(text, level); }
  void prints(const BlockPrints& prints) override { WritePrints(text, prints); }
  void notice(NoticeKind, std::string_view notice) override {
    WriteNotice(text, notice);
  }
  void centerPrint(std::string_view raw) override {
    WriteCenterPrint(text, raw);
  }
  void stop(std::string_view message, bool wentOn) override {
    WriteStop(text, message, wentOn);
  }
};

}  // namespace

FormatSink MakeTextFormat(const Destination& to,
                          const OutputSettings& settings) {
  auto format = std::make_unique<TextFormat>();
  format->text.log = &to.log;
  format->text.color = settings.color;
  return MakeFormatSink(std::move(format));
}

}  // namespace scrivel
