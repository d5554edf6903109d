// The log formats and the filter, as sinks of the readers' events, and the
// chain that one demo file's output is made of: destination, format, the
// filter in front of it, and the readers' DemoOutput. A new format is one
// file with its maker, and one line in the options' table of formats.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "events.h"
#include "log_stream.h"
#include "output.h"

namespace scrivel {

// A format's sink and the state it owns.
struct FormatSink {
  EventSink sink;
  std::unique_ptr<void, void (*)(void*)> state{nullptr, nullptr};
};

template <typename State>
FormatSink MakeFormatSink(const EventSinkCalls& calls,
                          std::unique_ptr<State> state) {
  FormatSink made;
  made.sink = {&calls, state.get()};
  made.state = std::unique_ptr<void, void (*)(void*)>(
      state.release(), [](void* p) { delete static_cast<State*>(p); });
  return made;
}

// The sink keeps `to` by reference: the destination outlives it.
using FormatMaker = FormatSink (*)(const Destination& to);

// raw: the game's bytes as they are, lines ending in CR LF.
FormatSink MakeRawFormat(const Destination& to);
// text: plain UTF-8 lines with the demo time.
FormatSink MakeTextFormat(const Destination& to);
// jsonl: one JSON object per event.
FormatSink MakeJsonlFormat(const Destination& to);

// Which print lines reach the log. Level starts, notices and stops always do.
struct PrintFilter {
  bool chatOnly = false;
  int minLevel = kNoPrintLevel;  // prints that carry a lower level are left out
};

inline bool FiltersNothing(const PrintFilter& filter) {
  return !filter.chatOnly && filter.minLevel == kNoPrintLevel;
}

// The filter in front of a sink: the passing lines of a block's print text
// go on one by one; every other event goes on as it is.
struct FilterSink {
  PrintFilter filter;
  EventSink next;
};
EventSink SinkOf(FilterSink& filter);

// What a run's options choose for every file's output.
struct OutputSettings {
  FormatMaker format = MakeRawFormat;
  PrintFilter filter{};
  bool keepGoing = false;
  std::FILE* consoleStream = stdout;
};

// One demo file's output chain, into `log` and the console (or `console`,
// where given, which keeps the console text).
struct DemoLog {
  DemoLog(LogStream& log, const OutputSettings& settings,
          std::string* console = nullptr);
  DemoLog(const DemoLog&) = delete;
  DemoLog& operator=(const DemoLog&) = delete;
  Destination destination;
  FormatSink format;
  FilterSink filter;
  DemoOutput out;
};

}  // namespace scrivel
