// The raw log: the game's bytes as the server sent them, a separator bar
// and the title at each level start, lines ending in CR LF.

#include <memory>

#include "log_formats.h"

namespace scrivel {

namespace {

// The bar that stands ahead of a level title: `leadingFeeds` line feeds,
// 0x1D, thirty-five 0x1E, 0x1F, and two line feeds.
void WriteSeparatorLine(LogStream& log, int leadingFeeds) {
  static constexpr char kBar[] =
      "\x1d\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e"
      "\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e"
      "\x1e\x1e\x1e\x1e\x1f\n\n";
  for (int i = 0; i < leadingFeeds; ++i) LogText(log, "\n");
  LogText(log, std::string_view(kBar, sizeof kBar - 1));
}

// The raw log is the server's print text, its notices and level titles
// only: no stop, no centre print, no map, player or summary. The console
// says why a walk stopped, standard error why a demo could not be read.
struct RawFormat final : DemoEvents, AnalysisEvents {
  LogStream* log = nullptr;

  void level(const LevelStart& level) override {
    WriteSeparatorLine(*log, level.style->leadingFeeds);
    LogText(*log, "\x02");
    LogText(*log, level.title);
    if (!(level.style->titleKeepsItsFeed && !level.title.empty() &&
          level.title.back() == '\n')) {
      LogText(*log, "\n");
    }
  }

  // Adds a line feed unless the text already ends with one.
  void prints(const BlockPrints& prints) override {
    LogText(*log, prints.text);
    if (!prints.text.empty() && prints.text.back() != '\n') LogText(*log, "\n");
  }

  void notice(NoticeKind, std::string_view text) override {
    LogText(*log, text);
    LogText(*log, "\n");
  }
};

}  // namespace

FormatSink MakeRawFormat(const Destination& to, const OutputSettings&) {
  auto raw = std::make_unique<RawFormat>();
  raw->log = &to.log;
  return MakeFormatSink(std::move(raw), false);
}

}  // namespace scrivel
