// Loads demo files and walks none of them: the cost of loading alone, as a
// whole process, to set beside `cat` and the full program.
//
//   scrivel_load [--plain] FILES...
//
// --plain loads with a plain malloc and one fread instead of LoadDemoFile:
// the way loading was done before, kept here to measure against.

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo_image.h"
#include "output.h"

namespace scrivel::bench {

namespace {

bool LoadPlain(std::FILE* demo) {
  if (fseeko(demo, 0, SEEK_END) != 0) return false;
  off_t size = ftello(demo);
  if (size < 0 || fseeko(demo, 0, SEEK_SET) != 0) return false;
  auto length = static_cast<std::size_t>(size);
  void* bytes = std::malloc(length ? length : 1);
  if (bytes == nullptr) return false;
  std::size_t read = length ? std::fread(bytes, 1, length, demo) : 0;
  std::free(bytes);
  return read == length;
}

int Run(int argc, char** argv) {
  bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
  int status = 0;
  for (int i = plain ? 2 : 1; i < argc; ++i) {
    FileHandle demo(std::fopen(argv[i], "rb"));
    if (!demo) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      status = 1;
      continue;
    }
    bool loaded =
        plain ? LoadPlain(demo.get()) : LoadDemoFile(demo.get()).has_value();
    if (!loaded) status = 1;
  }
  return status;
}

}  // namespace

}  // namespace scrivel::bench

int main(int argc, char** argv) { return scrivel::bench::Run(argc, argv); }
