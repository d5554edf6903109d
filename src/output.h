// Output operations shared by the driver and the demo readers: the log
// stream, the console, and the per-block pending line of print text.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivel {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The log is a text stream: every line feed is stored as CR LF, whatever the
// platform. Text collects in our own buffer and is translated and written in
// bulk; a write that fails once leaves the stream failed for the rest of the
// run so that the exit status can say so.
struct LogStream {
  FileHandle file;
  std::unique_ptr<char[]> buffer;  // translated bytes waiting to be written
  std::size_t used = 0;
  bool failed = false;
  int error = 0;  // errno of the first failed write or close
  // Where the translated bytes go instead of a file: one demo's log, kept
  // until its turn comes in a run over many files.
  std::string* memory = nullptr;
  // Set by the bus-error handler when the demo being walked lost its data:
  // text is dropped, not written, until the walk is over.
  volatile std::sig_atomic_t dropping = 0;
};

constexpr std::size_t kLogBufferBytes = 64 * 1024;

// Opens (creates or empties) the log file. Returns false when it cannot.
bool OpenLog(LogStream& log, const char* path);
// Wraps an already open stream (used by the fuzz targets and the tests).
void AttachLog(LogStream& log, FileHandle file);
// Collects the translated bytes in `memory` (see LogStream::memory).
void AttachMemoryLog(LogStream& log, std::string* memory);
// Writes out what is buffered and closes the file: 0, or -1 when any write
// of the run or the close itself failed.
int CloseLog(LogStream& log);
// Writes out what is buffered (into the file, or the memory).
void FlushLog(LogStream& log);

// Appends raw text to the log, translating every line feed to CR LF.
void LogText(LogStream& log, std::string_view text);
// Appends bytes to the log as they are: the readable formats' lines (which
// end in LF), and a memory log's bytes, already translated.
void LogBytes(LogStream& log, std::string_view bytes);

// Formatted text into the log. Demo text only ever travels as a "%s" value.
void LogWrite(LogStream& log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Formatted text on standard output.
void ConsoleWrite(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// What the log holds: the game's bytes as today, readable UTF-8 text, or one
// JSON object per event.
enum class LogFormat { Raw, Text, Jsonl };

// The print level the protocol sends with a print; Quake sends none.
constexpr int kNoPrintLevel = -1;
// QuakeWorld's and Quake II's level of a player's chat.
constexpr int kChatPrintLevel = 3;

// Which print lines reach the log. Level starts, notices and stops always do.
struct PrintFilter {
  bool chatOnly = false;
  int minLevel = kNoPrintLevel;  // prints that carry a lower level are left out
};

// Where one demo file's console text and log text go. The readers write
// through it only, so the driver decides where each file's output lands.
struct DemoOutput {
  LogStream& log;
  // Console text of this demo; null sends it straight to `consoleStream`.
  std::string* console = nullptr;
  // The demo time, in seconds, of the block being read, as the recording
  // gives it. Readers set it with SetDemoTime and the formats read it with
  // DemoTime, so a chunk of a file walked on its own can tell whether its
  // text used a time that the blocks before the chunk set.
  double time = 0;
  bool timeInherited = false;
  bool inheritedTimeRead = false;
  std::FILE* consoleStream = stdout;
  LogFormat format = LogFormat::Raw;
  PrintFilter filter{};
  // An unknown message drops the rest of its block only, where the format
  // frames blocks, and the walk goes on at the next block.
  bool keepGoing = false;
  // The demo's name as given, and the readable title of the current level
  // (`inLevel` false before the first level start), for the readable formats.
  std::string demoName{};
  std::string title{};
  bool inLevel = false;
  // The demo and title fields of a JSON event, made at each change.
  std::string eventFields{};
  // As for the time: whether the level (title, inLevel, eventFields) is the
  // one a chunk of the file started with, and whether an event used it.
  bool levelInherited = false;
  bool inheritedLevelRead = false;
  // Set by a stop that keep-going turns into a skip of the rest of the block.
  bool skipRestOfBlock = false;
  // A stop inside a block waits for the block's earlier text to be written.
  std::string pendingStop{};
  bool stopPending = false;
  // Each event is built here and written in one piece.
  std::string scratch{};
  // The cores one large file may be walked on (1: one forward walk).
  int walkJobs = 1;
};

inline void SetDemoTime(DemoOutput& out, double time) {
  out.time = time;
  out.timeInherited = false;
}
inline double DemoTime(DemoOutput& out) {
  if (out.timeInherited) out.inheritedTimeRead = true;
  return out.time;
}

// What an output that captures part of a run takes from the run's own.
inline void CopyOutputSettings(const DemoOutput& from, DemoOutput& to) {
  to.consoleStream = from.consoleStream;
  to.format = from.format;
  to.filter = from.filter;
  to.keepGoing = from.keepGoing;
}

// Whether the block text goes into the log exactly as the game sent it.
inline bool WritesBlockTextAsIs(const DemoOutput& out) {
  return out.format == LogFormat::Raw && !out.filter.chatOnly &&
         out.filter.minLevel == kNoPrintLevel;
}

// Formatted text on this demo's console.
void ConsoleWrite(DemoOutput& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// How a kind of demo marks a new level: the console line that names the
// protocol, the line feeds ahead of the separator, and whether a title that
// ends with a line feed keeps it as its own.
struct LevelStyle {
  const char* versionLine;
  int leadingFeeds;
  bool titleKeepsItsFeed;
};

// A level starts: while `protocolVersion` is still 0 it takes `version` and
// the console names it; the log gets the separator and the title line.
void StartLevel(DemoOutput& out, std::int32_t& protocolVersion,
                std::int32_t version, std::string_view title,
                const LevelStyle& style);

// A notice of the server's own (not print text), on a line of its own.
void LogNotice(DemoOutput& out, std::string_view text);

// Where a stop happened: inside a block whose end is known (keep-going can
// skip to the next block), or where the walk of the file cannot go on.
enum class StopScope { InBlock, WholeFile };

// The reader gives up on a message (or the whole file): the console gets the
// message, the readable formats an event. With keep-going and a stop inside
// a block, the console line says that the walk goes on and
// `out.skipRestOfBlock` is set. Returns false, for the reader to return.
bool ReportStop(DemoOutput& out, StopScope scope, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The event of a stop inside a block, once the block's earlier text is out.
void WritePendingStop(DemoOutput& out);

// The bar that stands ahead of a level title: `leadingFeeds` line feeds,
// 0x1D, thirty-five 0x1E, 0x1F, and two line feeds.
void WriteSeparatorLine(LogStream& log, int leadingFeeds);

// The print text of the current block. The first 255 characters live in the
// fixed array; a block whose text outgrows it continues in `grown`, which
// keeps its capacity from block to block, so no text is ever cut and the
// common case allocates nothing.
constexpr std::size_t kPendingLineBytes = 256;

// Where, in a block's text, a print of another level than the print before
// it starts: the readable formats give each line its own print's level.
struct PrintLevelMark {
  std::size_t offset;
  int level;
};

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
// The part of FlushPendingLine for a line with text.
void WritePendingLine(LogStream& log, PendingLine& line);
// The same in a readable format, or filtered: each line of the text on its own.
void WriteFormattedLine(DemoOutput& out, PendingLine& line);
// Writes a non-empty line into the log, adding a line feed unless it already
// ends with one, and empties the line.
inline void FlushPendingLine(LogStream& log, PendingLine& line) {
  if (line.length != 0) WritePendingLine(log, line);
}
inline void FlushPendingLine(DemoOutput& out, PendingLine& line) {
  if (line.length == 0) return;
  if (WritesBlockTextAsIs(out)) {
    WritePendingLine(out.log, line);
  } else {
    WriteFormattedLine(out, line);
  }
}
std::string_view PendingText(const PendingLine& line);

}  // namespace scrivel
