// Output operations shared by the driver and the demo readers: the log
// stream, the console, and the per-block pending line of print text.
#pragma once

#include <cstddef>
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
};

constexpr std::size_t kLogBufferBytes = 64 * 1024;

// Opens (creates or empties) the log file. Returns false when it cannot.
bool OpenLog(LogStream& log, const char* path);
// Wraps an already open stream (used by the fuzz targets and the tests).
void AttachLog(LogStream& log, FileHandle file);
// Writes out what is buffered and closes the file: 0, or -1 when any write
// of the run or the close itself failed.
int CloseLog(LogStream& log);

// Writes out and closes the log, then ends the process with `status` through
// the normal exit, which flushes the console too.
[[noreturn]] void CloseLogAndExit(LogStream& log, int status);

// Appends raw text to the log, translating every line feed to CR LF.
void LogText(LogStream& log, std::string_view text);

// Formatted text into the log. Demo text only ever travels as a "%s" value.
void LogWrite(LogStream& log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Formatted text on standard output.
void ConsoleWrite(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The bar that stands ahead of a level title: `leadingFeeds` line feeds,
// 0x1D, thirty-five 0x1E, 0x1F, and two line feeds.
void WriteSeparatorLine(LogStream& log, int leadingFeeds);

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
};

// Emptying and flushing happen at every block, and most blocks have no
// print text, so both are inline and the flush of an empty line is a test.
inline void EmptyPendingLine(PendingLine& line) {
  line.text[0] = '\0';
  line.length = 0;
  line.grown.clear();
  line.usesGrown = false;
}
void AppendPendingLine(PendingLine& line, std::string_view text);
// The part of FlushPendingLine for a line with text.
void WritePendingLine(LogStream& log, PendingLine& line);
// Writes a non-empty line into the log, adding a line feed unless it already
// ends with one, and empties the line.
inline void FlushPendingLine(LogStream& log, PendingLine& line) {
  if (line.length != 0) WritePendingLine(log, line);
}
std::string_view PendingText(const PendingLine& line);

}  // namespace scrivel
