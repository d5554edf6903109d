// Loads demo files and walks none of them: the cost of loading alone, as a
// whole process, to set beside `cat` and the full program.
//
//   scrivel_load [--plain | --framing] FILES...
//
// --plain loads with a plain malloc and one fread instead of LoadDemoFile:
// the way loading was done before, kept here to measure against.
// --framing loads and then walks the block framing alone (the lengths, not
// the messages): with the load and the full program beside it, how the time
// splits between loading, framing and walking the messages.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "demo_framing.h"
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

// The block framing alone, as the readers walk it, counting the blocks (so
// that the walk is not optimised away) and reading no message.
std::uint64_t CountBlocks(test::DemoKind kind, const DemoImage& image) {
  std::uint64_t blocks = 0;
  std::string_view bytes(reinterpret_cast<const char*>(image.bytes.get()),
                         image.length);
  test::ForEachBlock(kind, bytes, [&](const test::Block&) {
    ++blocks;
    return true;
  });
  return blocks;
}

std::uint64_t BlocksOf(const char* name, const DemoImage& image) {
  test::DemoKind kind;
  return test::KindOfName(name, kind) ? CountBlocks(kind, image) : 0;
}

int Run(int argc, char** argv) {
  bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
  bool framing = argc > 1 && std::strcmp(argv[1], "--framing") == 0;
  int status = 0;
  std::uint64_t blocks = 0;
  for (int i = plain || framing ? 2 : 1; i < argc; ++i) {
    FileHandle demo(std::fopen(argv[i], "rb"));
    if (!demo) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      status = 1;
      continue;
    }
    if (plain) {
      if (!LoadPlain(demo.get())) status = 1;
      continue;
    }
    std::optional<DemoImage> image = LoadDemoFile(demo.get());
    if (!image) status = 1;
    if (image && framing) blocks += BlocksOf(argv[i], *image);
  }
  return blocks == UINT64_MAX ? 2 : status;
}

}  // namespace

}  // namespace scrivel::bench

int main(int argc, char** argv) { return scrivel::bench::Run(argc, argv); }
