/*
 * Opens a library at the first symbol lookup and keeps the outcome, so after a failed open later
 * lookups return null without another try.
 */
#include "library_loader.h"

#include <dlfcn.h>

#include <cstdio>

namespace scrivel {

namespace {

void* OpenLibrary(const LazyLibrary& library) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && library.path != nullptr && *library.path != '\0')
    handle = dlopen(library.path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Where both opens failed, this is the second one's reason.
    const char* why = dlerror();
    std::fflush(stdout);
    std::fprintf(stderr, "scrivel: cannot load %s: %s\n", library.soname,
                 why != nullptr ? why : "not found");
  }
  return handle;
}

}  // namespace

void* LibrarySymbol(LazyLibrary& library, const char* symbol) {
  // Threads arriving during the open wait here, so none reads a half-set handle.
  std::call_once(library.opened,
                 [&library] { library.handle = OpenLibrary(library); });
  if (library.handle == nullptr) return nullptr;
  return dlsym(library.handle, symbol);
}

}  // namespace scrivel
