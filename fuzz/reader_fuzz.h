// Feeds one fuzz input to a demo reader through real streams: the demo
// through glibc's fmemopen, the log into a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output.h"
#include "string_stream.h"

namespace scrivel::fuzz {

template <typename ReadDemo>
void ReadInput(const std::uint8_t* data, std::size_t size, ReadDemo read) {
  // A stream opened for reading never writes to its buffer.
  FileHandle demo(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"));
  std::string logBytes;
  FileHandle logFile = test::StringStream(logBytes);
  if (!demo || !logFile) std::abort();
  LogStream log;
  AttachLog(log, std::move(logFile));
  read(demo.get(), log);
  CloseLog(log);
}

}  // namespace scrivel::fuzz
