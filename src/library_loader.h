// Shared libraries that only some runs need, opened at their first use
// instead of at the program's start. The dynamic loader maps and relocates
// every library that a program is linked to before main runs; for libzip,
// and the cryptography library that it pulls in, that took longer than
// all of a one-file run's own work.
#pragma once

#include <mutex>

namespace scrivel {

// A library to open once, by its soname (found where the system keeps its
// libraries), else by the file that the build linked against.
struct LazyLibrary {
  const char* soname;
  const char* path;
  std::once_flag opened{};
  void* handle = nullptr;
};

// The address of `symbol` in `library`, which is opened first where it is
// not yet open; null where the library or the symbol cannot be had (the
// first failure to open a library is said on standard error).
void* LibrarySymbol(LazyLibrary& library, const char* symbol);

// The same, as a pointer to the function of type `Function`, which must be
// the type that the library's own header declares for `symbol`.
template <typename Function>
Function* LibraryFunction(LazyLibrary& library, const char* symbol) {
  return reinterpret_cast<Function*>(LibrarySymbol(library, symbol));
}

}  // namespace scrivel
