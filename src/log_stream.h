// The log stream and the console: where a run's text ends up. Neither knows
// anything of demos or of log formats; they take bytes.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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
  // Where a memory log's bytes go once they pass `spillAfter` bytes (a file
  // read alone whose output is very large): written on, in order, so the
  // bytes stay the same and the memory stays bounded.
  LogStream* spillTo = nullptr;
  std::size_t spillAfter = 0;
  // Called before a memory log's first spill (a file read on a worker
  // waits there for its turn to write on); `spilled` says one happened.
  // The call may set `dropping`: the bytes are then dropped, not spilled.
  void (*beforeSpill)(void* context) = nullptr;
  void* spillContext = nullptr;
  bool spilled = false;
  std::uint64_t spillBegan = 0;  // the LogPosition of `spillTo` then
  // Bytes written out to the file so far (the buffer's not counted).
  std::uint64_t written = 0;
  // Set by the bus-error handler when the demo being walked lost its data:
  // text is dropped, not written, until the walk is over.
  volatile std::sig_atomic_t dropping = 0;
};

constexpr std::size_t kLogBufferBytes = 64 * 1024;

// Wraps an already open stream (used by the fuzz targets and the tests).
void AttachLog(LogStream& log, FileHandle file);
// Collects the translated bytes in `memory` (see LogStream::memory).
void AttachMemoryLog(LogStream& log, std::string* memory);
// Writes out what is buffered and closes the file: 0, or -1 when any write
// of the run or the close itself failed.
int CloseLog(LogStream& log);
// Writes out what is buffered (into the file, or the memory).
void FlushLog(LogStream& log);

// Where the log stands: every byte taken so far, written or buffered.
inline std::uint64_t LogPosition(const LogStream& log) {
  return log.written + log.used;
}
// Takes back every byte after `position` (a LogPosition of before): those
// in the buffer, and those written, where the log is a regular file that
// can be cut. False where written bytes could not be taken back (a pipe).
bool CutLogBack(LogStream& log, std::uint64_t position);

// Appends raw text to the log, translating every line feed to CR LF.
void LogText(LogStream& log, std::string_view text);
// Appends bytes to the log as they are: the readable formats' lines (which
// end in LF), and a memory log's bytes, already translated.
void LogBytes(LogStream& log, std::string_view bytes);

// Formatted text on standard output.
void ConsoleWrite(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Where one demo file's log text and console text go: the run's log (or a
// memory log of the file's own) and the console stream, or a string that
// keeps the console text until the file's turn comes.
struct Destination {
  LogStream& log;
  std::string* console = nullptr;  // null: straight to `consoleStream`
  std::FILE* consoleStream = stdout;
  // Lines for standard error, kept with the console text of a file read
  // ahead of its turn; null: straight to standard error.
  std::string* errors = nullptr;
};

// Console text, dropped like the log's while a lost mapping is walked.
void WriteConsole(const Destination& to, std::string_view text);
// The line "scrivel: NAME: REASON" for standard error, after the console
// text written before it.
void WriteErrorLine(const Destination& to, std::string_view name,
                    std::string_view reason);

}  // namespace scrivel
