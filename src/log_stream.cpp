#include "log_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

namespace scrivel {

namespace {

void Fail(LogStream& log) {
  if (!log.failed) log.error = errno;
  log.failed = true;
}

// A memory log that may spill takes the bytes, or, short of memory for
// them, spills what it holds and the bytes themselves at once: the same
// bytes in the same order, in no more memory than the buffer.
bool ReadyToSpill(LogStream& log) {
  if (!log.spilled) {
    if (log.beforeSpill != nullptr) log.beforeSpill(log.spillContext);
    log.spillBegan = LogPosition(*log.spillTo);
  }
  log.spilled = true;
  return !log.dropping;
}

void AppendOrSpill(LogStream& log, const char* bytes, std::size_t size) {
  try {
    log.memory->append(bytes, size);
  } catch (const std::bad_alloc&) {
    if (ReadyToSpill(log)) {
      LogBytes(*log.spillTo, *log.memory);
      LogBytes(*log.spillTo, std::string_view(bytes, size));
    }
    std::string().swap(*log.memory);
    return;
  }
  if (log.memory->size() >= log.spillAfter) {
    if (ReadyToSpill(log)) LogBytes(*log.spillTo, *log.memory);
    log.memory->clear();
  }
}

// Bytes past the buffer: into the memory, or the file.
void WriteBytes(LogStream& log, const char* bytes, std::size_t size) {
  if (log.memory != nullptr && log.spillTo != nullptr) {
    AppendOrSpill(log, bytes, size);
  } else if (log.memory != nullptr) {
    log.memory->append(bytes, size);
  } else if (!log.failed && log.file) {
    if (std::fwrite(bytes, 1, size, log.file.get()) != size) Fail(log);
    log.written += size;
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
  log.written = 0;
  log.failed = false;
  log.error = 0;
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

bool CutLogBack(LogStream& log, std::uint64_t position) {
  if (position >= LogPosition(log)) return true;
  if (position >= log.written) {
    log.used = static_cast<std::size_t>(position - log.written);
    return true;
  }
  log.used = 0;
  struct stat info;
  if (log.failed || !log.file || fstat(fileno(log.file.get()), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  // The file may hold bytes from before the run (standard output appended
  // to): the cut is counted back from where the writes stand.
  off_t now = ftello(log.file.get());
  off_t back = static_cast<off_t>(log.written - position);
  if (now < back || ftruncate(fileno(log.file.get()), now - back) != 0 ||
      fseeko(log.file.get(), now - back, SEEK_SET) != 0) {
    return false;
  }
  log.written = position;
  return true;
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

void ConsoleWrite(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  std::vfprintf(stdout, format, values);
  va_end(values);
}

void WriteErrorLine(const Destination& to, std::string_view name,
                    std::string_view reason) {
  std::string line = "scrivel: ";
  line.append(name).append(": ").append(reason).append("\n");
  if (to.errors != nullptr) {
    to.errors->append(line);
    return;
  }
  std::fflush(to.consoleStream);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void WriteConsole(const Destination& to, std::string_view text) {
  if (to.log.dropping) return;
  if (to.console != nullptr) {
    to.console->append(text);
  } else if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), to.consoleStream);
  }
}

}  // namespace scrivel
