// A write stream whose bytes land in a string, for running the log layer in
// memory. A cookie stream, since a write to an open_memstream made
// unbuffered (as the log layer makes its file) crashes in glibc.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "output.h"

namespace scrivel::test {

inline ssize_t AppendToString(void* cookie, const char* bytes,
                              std::size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

inline FileHandle StringStream(std::string& into) {
  return FileHandle(
      fopencookie(&into, "wb", {nullptr, AppendToString, nullptr, nullptr}));
}

}  // namespace scrivel::test
