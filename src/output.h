// What a demo reader reports through: the events of output.h's functions
// (a level starts, a block's print text, a notice, a stop, console text,
// the demo time) go to the output's sink, a DemoEvents. The reader knows no
// format, no filter, no destination and no chunk; the driver chooses the sink.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "events.h"
#include "interrupts.h"
#include "log_stream.h"

namespace scrivel {

// One demo file's reporting state, as the reader sees it.
struct DemoOutput {
  DemoEvents* events = nullptr;
  // An unknown message drops the rest of its block only, where the format
  // frames blocks, and the walk goes on at the next block.
  bool keepGoing = false;
  // The demo time, in seconds, of the block being read, as the recording
  // gives it; a change reaches the sink ahead of the next event.
  double time = 0;
  bool timePending = false;
  // The stop protocol. A stop that keep-going turns into a skip of the rest
  // of the block sets `skipRestOfBlock`; a stop inside a block waits for the
  // block's earlier text to be written.
  bool skipRestOfBlock = false;
  bool stopPending = false;
  std::string pendingStop{};
  // Set for a chunk that begins at a level start: whether that level's
  // console line names the protocol is for the blocks before to say.
  bool versionLineFromChunkBefore = false;
  // The output reads deaths: a reader whose deaths are not prints (Quake
  // III's are events in the snapshots) decodes what carries them.
  bool readsDeaths = false;
  // The flag that a lost page of the walked image sets (see WalkGuard):
  // the destination's, or the record's.
  volatile std::sig_atomic_t* dropping = nullptr;
};

// After an interrupt the walk writes nothing more: the flag is set here,
// between events, so that every event written is whole.
inline void DropRestIfInterrupted(DemoOutput& out) {
  if (InterruptRequested() && out.dropping != nullptr) *out.dropping = 1;
}

inline void SendPendingTime(DemoOutput& out) {
  DropRestIfInterrupted(out);
  if (!out.timePending) return;
  out.timePending = false;
  out.events->time(out.time);
}

inline void SetDemoTime(DemoOutput& out, double time) {
  out.time = time;
  out.timePending = true;
}

// A demo file of the kind given is about to be read: its name labels every
// event after this, the level and the time start over.
void BeginDemo(DemoOutput& out, std::string_view name, const DemoKind& kind);

// Formatted text on this demo's console.
void ConsoleWrite(DemoOutput& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A level starts: while `protocolVersion` is still 0 it takes `version` and
// the console names it; the sink gets the level.
void StartLevel(DemoOutput& out, std::int32_t& protocolVersion,
                std::int32_t version, std::string_view title,
                const LevelStyle& style);

// The level's first model (its map), once the model list says it.
void ReportMap(DemoOutput& out, std::string_view model);
// A player's name, team, colours or score as the protocol sends them.
void ReportPlayer(DemoOutput& out, const PlayerUpdate& update);
// The demo's whole bytes, once it has begun, for the sinks that take them
// (the tables keep their digest); the links in front pass them on.
void ReportDemoBytes(DemoOutput& out, std::span<const std::uint8_t> bytes);
// The driver has read the demo to its end.
void EndDemo(DemoOutput& out);

// A notice of the server's own (not print text), on a line of its own:
// `kind` names the message, `text` is what the game's console says.
void LogNotice(DemoOutput& out, NoticeKind kind, std::string_view text);
// A centre print, for the readable formats.
void LogCenterPrint(DemoOutput& out, std::string_view text);

// The file names `protocol`, which has no layout of its own, and the walk
// reads it with protocol `readAs`'s.
void ReportUnknownProtocol(DemoOutput& out, std::int32_t protocol,
                           std::int32_t readAs);

// Where a stop happened: inside a block whose end is known (keep-going can
// skip to the next block), or where the walk of the file cannot go on.
enum class StopScope { InBlock, WholeFile };

// The reader gives up on a message (or the whole file): the console gets the
// message, the sink a stop. With keep-going and a stop inside a block, the
// console line says that the walk goes on and `out.skipRestOfBlock` is set.
// Returns false, for the reader to return.
bool ReportStop(DemoOutput& out, StopScope scope, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The stop inside a block, once the block's earlier text is out.
void WritePendingStop(DemoOutput& out);
// The driver could not read the demo `name`, or not whole: `reason` says
// why (standard error, and JSON Lines' error event).
void ReportUnreadable(DemoOutput& out, std::string_view name,
                      std::string_view reason);
// A stop that the driver reports for the file (the end of the run).
void ReportFileStop(DemoOutput& out, std::string_view message);

// The print text of the current block. The first 255 characters live in the
// fixed array; a block whose text outgrows it continues in `grown`, which
// keeps its capacity from block to block, so no text is ever cut and the
// common case allocates nothing.
constexpr std::size_t kPendingLineBytes = 256;

struct PendingLine {
  char text[kPendingLineBytes] = {};
  std::size_t length = 0;
  std::string grown;
  bool usesGrown = false;
  int level = kNoPrintLevel;               // of the block's first print
  std::vector<PrintLevelMark> levelMarks;  // keeps its capacity
};

// Emptying and flushing happen at every block, and most blocks have no
// print text, so both are inline and the flush of an empty line is a test.
inline void EmptyPendingLine(PendingLine& line) {
  line.text[0] = '\0';
  line.length = 0;
  line.grown.clear();
  line.usesGrown = false;
  line.level = kNoPrintLevel;
  line.levelMarks.clear();
}
void AppendPendingLine(PendingLine& line, std::string_view text);
// A print's text onto the line; the first print of the block sets its level.
inline void AppendPrint(PendingLine& line, std::string_view text, int level) {
  if (line.length == 0) {
    line.level = level;
  } else if (level != (line.levelMarks.empty()
                           ? line.level
                           : line.levelMarks.back().level)) {
    line.levelMarks.push_back({line.length, level});
  }
  AppendPendingLine(line, text);
}
std::string_view PendingText(const PendingLine& line);

// The part of FlushPendingLine for a line with text.
void SendPendingLine(DemoOutput& out, PendingLine& line);
// The block's print text to the sink, and the line emptied.
inline void FlushPendingLine(DemoOutput& out, PendingLine& line) {
  if (line.length != 0) SendPendingLine(out, line);
}

// The game's bytes of a line straight into a log, adding a line feed unless
// the text already ends with one, and the line emptied.
void WritePendingLine(LogStream& log, PendingLine& line);
inline void FlushPendingLine(LogStream& log, PendingLine& line) {
  if (line.length != 0) WritePendingLine(log, line);
}

}  // namespace scrivel
