// Feeds one fuzz input to a demo reader through real streams: the demo
// through glibc's fmemopen, the log into memory through a cookie stream (an
// open_memstream cannot be made unbuffered, which the log layer does).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output.h"

namespace scrivel::fuzz {

inline ssize_t KeepLogBytes(void* cookie, const char* bytes, std::size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

template <typename ReadDemo>
void ReadInput(const std::uint8_t* data, std::size_t size, ReadDemo read) {
  // A stream opened for reading never writes to its buffer.
  FileHandle demo(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"));
  if (!demo) std::abort();
  std::string logBytes;
  cookie_io_functions_t logFunctions{nullptr, KeepLogBytes, nullptr, nullptr};
  FileHandle logFile(fopencookie(&logBytes, "wb", logFunctions));
  if (!logFile) std::abort();
  LogStream log;
  AttachLog(log, std::move(logFile));
  read(demo.get(), log);
  CloseLog(log);
}

}  // namespace scrivel::fuzz
