#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "log_format.h"

namespace scrivel {

namespace {

void Fail(LogStream& log) {
  if (!log.failed) log.error = errno;
  log.failed = true;
}

// Bytes past the buffer: into the memory, or the file.
void WriteBytes(LogStream& log, const char* bytes, std::size_t size) {
  if (log.memory != nullptr) {
    log.memory->append(bytes, size);
  } else if (!log.failed && log.file &&
             std::fwrite(bytes, 1, size, log.file.get()) != size) {
    Fail(log);
  }
}

void WriteOut(LogStream& log) {
  if (log.used == 0) return;
  WriteBytes(log, log.buffer.get(), log.used);
  log.used = 0;
}

// The text may lie in a mapped image that loses its pages during the copy;
// the bus-error handler then sets `dropping`, and the copied bytes are not
// taken into the buffer.
void Translate(LogStream& log, const char* text, std::size_t size) {
  while (size > 0 && !log.dropping) {
    if (kLogBufferBytes - log.used < 2) WriteOut(log);
    char* out = log.buffer.get() + log.used;
    std::size_t room = kLogBufferBytes - log.used - 1;  // keep one for a CR
    std::size_t run = size < room ? size : room;
    const void* feed = std::memchr(text, '\n', run);
    if (feed == nullptr) {
      std::memcpy(out, text, run);
      if (log.dropping) return;
      log.used += run;
      text += run;
      size -= run;
      continue;
    }
    std::size_t before = static_cast<const char*>(feed) - text;
    std::memcpy(out, text, before);
    if (log.dropping) return;
    out[before] = '\r';
    out[before + 1] = '\n';
    log.used += before + 2;
    text += before + 1;
    size -= before + 1;
  }
}

}  // namespace

void AttachLog(LogStream& log, FileHandle file) {
  log.file = std::move(file);
  // Our buffer is the one layer; stdio's own would only copy again.
  if (log.file) std::setvbuf(log.file.get(), nullptr, _IONBF, 0);
  log.buffer = std::make_unique<char[]>(kLogBufferBytes);
  log.used = 0;
  log.failed = false;
  log.error = 0;
}

bool OpenLog(LogStream& log, const char* path) {
  // Binary mode: the CR LF translation is ours, so it is the same everywhere.
  FileHandle file(std::fopen(path, "wb"));
  if (!file) return false;
  AttachLog(log, std::move(file));
  return true;
}

void AttachMemoryLog(LogStream& log, std::string* memory) {
  AttachLog(log, nullptr);
  log.memory = memory;
}

void FlushLog(LogStream& log) { WriteOut(log); }

int CloseLog(LogStream& log) {
  WriteOut(log);
  if (log.file && std::fclose(log.file.release()) != 0) Fail(log);
  return log.failed ? -1 : 0;
}

void LogText(LogStream& log, std::string_view text) {
  Translate(log, text.data(), text.size());
}

// A piece larger than the buffer (a file's captured log) goes out whole,
// behind what is buffered, instead of through the buffer.
void LogBytes(LogStream& log, std::string_view bytes) {
  if (log.dropping) return;
  if (bytes.size() > kLogBufferBytes - log.used) WriteOut(log);
  if (bytes.size() > kLogBufferBytes) {
    WriteBytes(log, bytes.data(), bytes.size());
    return;
  }
  std::memcpy(log.buffer.get() + log.used, bytes.data(), bytes.size());
  log.used += bytes.size();
}

void LogWrite(LogStream& log, const char* format, ...) {
  char small[512];
  std::va_list values;
  va_start(values, format);
  std::va_list again;
  va_copy(again, values);
  int size = std::vsnprintf(small, sizeof small, format, values);
  va_end(values);
  if (size >= 0 && static_cast<std::size_t>(size) < sizeof small) {
    LogText(log, std::string_view(small, size));
  } else if (size > 0) {
    // A long title: rare enough to format into a heap buffer.
    std::string large(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    LogText(log, std::string_view(large.data(), size));
  }
  va_end(again);
}

void WriteSeparatorLine(LogStream& log, int leadingFeeds) {
  static constexpr char kBar[] =
      "\x1d\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e"
      "\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e"
      "\x1e\x1e\x1e\x1e\x1f\n\n";
  for (int i = 0; i < leadingFeeds; ++i) LogText(log, "\n");
  LogText(log, std::string_view(kBar, sizeof kBar - 1));
}

void ConsoleWrite(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  std::vfprintf(stdout, format, values);
  va_end(values);
}

void ConsoleWrite(DemoOutput& out, const char* format, ...) {
  if (out.log.dropping) return;
  std::va_list values;
  va_start(values, format);
  if (out.console == nullptr) {
    std::vfprintf(out.consoleStream, format, values);
  } else {
    std::va_list again;
    va_copy(again, values);
    int size = std::vsnprintf(nullptr, 0, format, values);
    if (size > 0) {
      std::size_t used = out.console->size();
      out.console->resize(used + static_cast<std::size_t>(size) + 1);
      std::vsnprintf(out.console->data() + used,
                     static_cast<std::size_t>(size) + 1, format, again);
      out.console->resize(used + static_cast<std::size_t>(size));
    }
    va_end(again);
  }
  va_end(values);
}

void StartLevel(DemoOutput& out, std::int32_t& protocolVersion,
                std::int32_t version, std::string_view title,
                const LevelStyle& style) {
  if (protocolVersion == 0) {
    protocolVersion = version;
    ConsoleWrite(out, style.versionLine, version);
  }
  if (out.format != LogFormat::Raw) {
    WriteLevelEvent(out, version, title);
    return;
  }
  WriteSeparatorLine(out.log, style.leadingFeeds);
  LogText(out.log, "\x02");
  LogText(out.log, title);
  if (!(style.titleKeepsItsFeed && !title.empty() && title.back() == '\n')) {
    LogText(out.log, "\n");
  }
}

void LogNotice(DemoOutput& out, std::string_view text) {
  if (out.format != LogFormat::Raw) {
    WriteNoticeEvent(out, text);
    return;
  }
  LogText(out.log, text);
  LogText(out.log, "\n");
}

bool ReportStop(DemoOutput& out, StopScope scope, const char* format, ...) {
  char message[256];
  std::va_list values;
  va_start(values, format);
  int size = std::vsnprintf(message, sizeof message, format, values);
  va_end(values);
  if (size < 0) size = 0;
  std::string_view text(message,
                        std::min<std::size_t>(size, sizeof message - 1));
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  bool goesOn = out.keepGoing && scope == StopScope::InBlock;
  if (goesOn) {
    ConsoleWrite(out, "%.*s, rest of block skipped\n",
                 static_cast<int>(text.size()), text.data());
    out.skipRestOfBlock = true;
  } else {
    ConsoleWrite(out, "%s", message);
  }
  if (out.format == LogFormat::Raw) return false;
  if (scope == StopScope::InBlock) {
    out.pendingStop.assign(text);
    out.stopPending = true;
  } else {
    WriteStopEvent(out, text, false);
  }
  return false;
}

void WritePendingStop(DemoOutput& out) {
  if (!out.stopPending) return;
  out.stopPending = false;
  WriteStopEvent(out, out.pendingStop, out.skipRestOfBlock);
}

void AppendPendingLine(PendingLine& line, std::string_view text) {
  if (!line.usesGrown && line.length + text.size() < kPendingLineBytes) {
    std::memcpy(line.text + line.length, text.data(), text.size());
    line.length += text.size();
    line.text[line.length] = '\0';
    return;
  }
  if (!line.usesGrown) {
    line.grown.assign(line.text, line.length);
    line.usesGrown = true;
  }
  line.grown.append(text);
  line.length = line.grown.size();
}

std::string_view PendingText(const PendingLine& line) {
  return line.usesGrown ? std::string_view(line.grown)
                        : std::string_view(line.text, line.length);
}

void WritePendingLine(LogStream& log, PendingLine& line) {
  std::string_view text = PendingText(line);
  if (!text.empty()) {
    LogText(log, text);
    if (text.back() != '\n') LogText(log, "\n");
  }
  EmptyPendingLine(line);
}

}  // namespace scrivel
