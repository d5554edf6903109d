// The log opened by a path and written with printf's formats: what a test
// needs of a log that the program, which attaches the log it checked
// (log_file.h) and writes demo text only as bytes, does not.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "log_stream.h"

namespace scrivel::test {

// Opens (creates or empties) the log file. False when it cannot.
inline bool OpenLog(LogStream& log, const char* path) {
  // Binary mode: the CR LF translation is the log's own.
  FileHandle file(std::fopen(path, "wb"));
  if (!file) return false;
  AttachLog(log, std::move(file));
  return true;
}

// Formatted text into the log, through LogText: demo text only ever goes
// as a "%s" value.
inline void LogWrite(LogStream& log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
inline void LogWrite(LogStream& log, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  std::va_list again;
  va_copy(again, values);
  int size = std::vsnprintf(nullptr, 0, format, values);
  va_end(values);
  if (size > 0) {
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    LogText(log, std::string_view(text.data(), static_cast<std::size_t>(size)));
  }
  va_end(again);
}

}  // namespace scrivel::test
