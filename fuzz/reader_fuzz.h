// Feeds one fuzz input to a demo reader through real streams: the demo as a
// file with a descriptor, as the program's own demo files are (the loader
// reads those with pread, memory streams through stdio), the log into a
// string.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output.h"
#include "string_stream.h"

namespace scrivel::fuzz {

// One file in memory, refilled for every input.
inline FileHandle DemoStream(const std::uint8_t* data, std::size_t size) {
  static const int file = memfd_create("demo", MFD_CLOEXEC);
  if (file < 0 || ftruncate(file, 0) != 0 ||
      pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) {
    return nullptr;
  }
  return FileHandle(fdopen(dup(file), "rb"));
}

// Feeds the input to the reader of the kind that `name` ends in as the
// program does: load, then walk.
inline void ReadInput(const std::uint8_t* data, std::size_t size,
                      const char* name) {
  FileHandle demo = DemoStream(data, size);
  std::string logBytes;
  FileHandle logFile = test::StringStream(logBytes);
  if (!demo || !logFile) std::abort();
  LogStream log;
  AttachLog(log, std::move(logFile));
  test::LoadAndRead(name, demo.get(), log);
  CloseLog(log);
}

}  // namespace scrivel::fuzz
