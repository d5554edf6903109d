// What stands in front of every format: the console's text and standard
// error's lines, written here once whatever the format, and --chat-only and
// --min-level.

#include "log_formats.h"
#include "readable_text.h"

namespace scrivel {

namespace {

bool Passes(const PrintFilter& filter, bool chat, int level) {
  if (filter.chatOnly && !chat) return false;
  return level == kNoPrintLevel || level >= filter.minLevel;
}

}  // namespace

void FormatFront::beginDemo(std::string_view name, const DemoKind& kind) {
  if (warningsShown) {
    warningDemo.assign(name);
    warningSaid = false;
  }
  format.events->beginDemo(name, kind);
}

void FormatFront::prints(const BlockPrints& prints) {
  if (FiltersNothing(filter)) {
    format.events->prints(prints);
    return;
  }
  ForEachPrintLine(prints, [&](std::string_view line, int level) {
    lastPassed = Passes(filter, IsChat(line, level), level);
    if (!lastPassed) return;
    format.events->prints(BlockPrints{line, level, {}, prints.facts});
  });
}

// Standard error says why a demo could not be read; JSON Lines has an event
// of its own for it.
void FormatFront::error(std::string_view name, std::string_view reason) {
  WriteErrorLine(*to, name, reason);
  format.events->error(name, reason);
}

void FormatFront::console(std::string_view text) { WriteConsole(*to, text); }

void FormatFront::versionLineUnlessNamed(std::string_view text) {
  WriteConsole(*to, text);
}

// Once per demo, on standard error; a format that records it (JSON Lines)
// is told only where it was said.
void FormatFront::warning(std::string_view text) {
  if (!warningsShown || warningSaid) return;
  warningSaid = true;
  WriteErrorLine(*to, warningDemo, text);
  format.events->warning(text);
}

}  // namespace scrivel
