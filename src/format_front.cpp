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

void FormatFront::time(double seconds) { format.events->time(seconds); }

void FormatFront::level(const LevelStart& level) {
  format.events->level(level);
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

void FormatFront::notice(NoticeKind kind, std::string_view text) {
  format.events->notice(kind, text);
}

void FormatFront::centerPrint(std::string_view text) {
  format.events->centerPrint(text);
}

void FormatFront::stop(std::string_view message, bool wentOn) {
  format.events->stop(message, wentOn);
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

void FormatFront::map(std::string_view model) { format.events->map(model); }

void FormatFront::player(const PlayerUpdate& update) {
  format.events->player(update);
}

// Once per demo, on standard error; a format that records it (JSON Lines)
// is told where it was said.
void FormatFront::warning(std::string_view text) {
  if (!warningsShown || warningSaid) return;
  warningSaid = true;
  WriteErrorLine(*to, warningDemo, text);
  format.events->warning(text);
}

void FormatFront::endDemo() { format.events->endDemo(); }

void FormatFront::frag(const LineFacts& facts) {
  if (lastPassed) format.analysis->frag(facts);
}

void FormatFront::elapsed(double seconds) { format.analysis->elapsed(seconds); }

void FormatFront::summary(const DemoSummary& summary) {
  format.analysis->summary(summary);
}

void FormatFront::runSummary(const RunSummary& run) {
  format.analysis->runSummary(run);
}

}  // namespace scrivel
