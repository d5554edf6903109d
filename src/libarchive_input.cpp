#include "libarchive_input.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <type_traits>

#include "demo_names.h"
#include "library_loader.h"

namespace scrivel {

namespace {

// libarchive is loaded at the first archive that needs it, not with the
// program: most runs read none, and the library brings others of its own
// (libxml2, ICU's tens of MiB of data), whose mappings a run under a limit
// of its address space could not afford. The header gives the types only.
#define SCRIVEL_LIBARCHIVE_CALLS(X)     \
  X(archive_read_new)                   \
  X(archive_read_free)                  \
  X(archive_read_support_filter_all)    \
  X(archive_read_support_filter_bzip2)  \
  X(archive_read_support_filter_xz)     \
  X(archive_read_support_filter_zstd)   \
  X(archive_read_support_format_raw)    \
  X(archive_read_support_format_tar)    \
  X(archive_read_support_format_gnutar) \
  X(archive_read_support_format_7zip)   \
  X(archive_read_open_memory)           \
  X(archive_read_next_header)           \
  X(archive_read_data)                  \
  X(archive_filter_count)               \
  X(archive_filter_code)                \
  X(archive_entry_size_is_set)          \
  X(archive_entry_size)                 \
  X(archive_entry_pathname)             \
  X(archive_entry_pathname_utf8)        \
  X(archive_entry_filetype)             \
  X(archive_entry_hardlink)

struct Libarchive {
#define SCRIVEL_DECLARE(name) decltype(&::name) name = nullptr;
  SCRIVEL_LIBARCHIVE_CALLS(SCRIVEL_DECLARE)
#undef SCRIVEL_DECLARE
  bool loaded = false;
};

LazyLibrary g_libarchive{"libarchive.so.13", "libarchive.so"};

Libarchive LoadLibarchive() {
  Libarchive library;
  bool all = true;
#define SCRIVEL_FIND(name)                                                  \
  library.name = LibraryFunction<std::remove_pointer_t<decltype(&::name)>>( \
      g_libarchive, #name);                                                 \
  all = all && library.name != nullptr;
  SCRIVEL_LIBARCHIVE_CALLS(SCRIVEL_FIND)
#undef SCRIVEL_FIND
  // The library stays loaded for the rest of the run.
  library.loaded = all;
  return library;
}

// Loaded once, by the first thread that asks.
const Libarchive& TheLibrary() {
  static const Libarchive library = LoadLibarchive();
  return library;
}

constexpr const char* kNoMemory = "not enough memory";
constexpr const char* kNoLibrary = "libarchive cannot be loaded: not read";
constexpr const char* kCorruptTar = "corrupt tar data";
constexpr const char* kCorrupt7z = "corrupt 7z data";

// Each compression by the ending of its names, the filter that reads it and
// the console's words for its damage.
struct StreamCompression {
  std::string_view ending;
  decltype(&::archive_read_support_filter_xz) Libarchive::*support;
  const char* damage;
};
constexpr StreamCompression kStreamCompressions[] = {
    {".bz2", &Libarchive::archive_read_support_filter_bzip2,
     "corrupt bzip2 data"},
    {".xz", &Libarchive::archive_read_support_filter_xz, "corrupt xz data"},
    {".zst", &Libarchive::archive_read_support_filter_zstd,
     "corrupt zstd data"},
};

const StreamCompression* CompressionOf(std::string_view name) {
  std::string_view ending = StreamCompressionOf(name);
  for (const StreamCompression& known : kStreamCompressions) {
    if (EndsWithFolded(ending, known.ending)) return &known;
  }
  return nullptr;
}

struct ArchiveFree {
  void operator()(struct archive* reader) const {
    TheLibrary().archive_read_free(reader);
  }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveFree>;

// A claimed size is a first guess only where the packed bytes could hold
// it at a ratio that real demos reach; past it, the image grows as the data
// comes, never ahead of it.
constexpr std::uint64_t kLargestGuessRatio = 1032;
constexpr std::uint64_t kReadSliceBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kStreamGuessRatio = 4;

// Reads the data of the entry at hand, as far as it goes. `fatal` tells that
// the archive cannot be read on.
ExtractedDemo ReadEntryData(struct archive* reader, struct archive_entry* entry,
                            std::uint64_t packedBytes, const char* damageWords,
                            bool& fatal) {
  const Libarchive& lib = TheLibrary();
  ExtractedDemo demo;
  GrowingImage grown;
  // A stream claims no size: four times its packed bytes, as for gzip, so
  // that a demo grows by few copies.
  std::uint64_t guess = packedBytes * kStreamGuessRatio;
  if (lib.archive_entry_size_is_set(entry)) {
    auto claimed = static_cast<std::uint64_t>(lib.archive_entry_size(entry));
    guess = claimed / kLargestGuessRatio <= packedBytes ? claimed : 0;
  }
  if (guess > 0) Reserve(grown, guess);
  for (;;) {
    if (grown.capacity - grown.image.length < kReadSliceBytes &&
        !Reserve(grown, grown.image.length + kReadSliceBytes)) {
      demo.damage = grown.image.length + kReadSliceBytes > LargestDemoBytes()
                        ? damageWords
                        : kNoMemory;
      break;
    }
    la_ssize_t got = lib.archive_read_data(
        reader, grown.image.bytes.get() + grown.image.length,
        static_cast<std::size_t>(grown.capacity - grown.image.length));
    if (got == 0) break;
    if (got < 0) {
      demo.damage = damageWords;
      fatal = got == ARCHIVE_FATAL;
      break;
    }
    grown.image.length += static_cast<std::uint64_t>(got);
  }
  demo.image = std::move(grown.image);
  return demo;
}

// Whether libarchive took the data through a compression (a stream of no
// compression would otherwise read as itself).
bool ThroughAFilter(struct archive* reader) {
  const Libarchive& lib = TheLibrary();
  for (int i = 0; i < lib.archive_filter_count(reader); ++i) {
    if (lib.archive_filter_code(reader, i) != ARCHIVE_FILTER_NONE) return true;
  }
  return false;
}

// A member's name as the console shows it below the archive's: without the
// "./" and "/" that tar writes ahead of it.
std::string_view MemberPath(std::string_view path) {
  for (;;) {
    if (path.substr(0, 2) == "./") {
      path.remove_prefix(2);
    } else if (path.substr(0, 1) == "/") {
      path.remove_prefix(1);
    } else {
      return path;
    }
  }
}

}  // namespace

void UnpackStreamDemo(std::string_view name, const std::uint8_t* bytes,
                      std::uint64_t length, ExtractedDemo& demo) {
  const StreamCompression* compression = CompressionOf(name);
  const char* damageWords =
      compression != nullptr ? compression->damage : kCorruptTar;
  const Libarchive& lib = TheLibrary();
  if (!lib.loaded) {
    demo.damage = kNoLibrary;
    return;
  }
  ArchiveReader reader(lib.archive_read_new());
  if (!reader) {
    demo.damage = kNoMemory;
    return;
  }
  if (compression != nullptr) (lib.*compression->support)(reader.get());
  lib.archive_read_support_format_raw(reader.get());
  struct archive_entry* entry = nullptr;
  if (lib.archive_read_open_memory(reader.get(), bytes,
                                   static_cast<std::size_t>(length)) !=
          ARCHIVE_OK ||
      lib.archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK ||
      !ThroughAFilter(reader.get())) {
    demo.damage = damageWords;
    return;
  }
  bool fatal = false;
  demo = ReadEntryData(reader.get(), entry, length, damageWords, fatal);
}

bool ExtractPackedDemos(std::string_view name, const std::uint8_t* bytes,
                        std::uint64_t length, void* context,
                        ExtractedDemoSink found, const char** damage) {
  const char* damageWords =
      EndsWithFolded(name, ".7z") ? kCorrupt7z : kCorruptTar;
  *damage = damageWords;
  const Libarchive& lib = TheLibrary();
  if (!lib.loaded) {
    *damage = kNoLibrary;
    return false;
  }
  ArchiveReader reader(lib.archive_read_new());
  if (!reader) {
    *damage = kNoMemory;
    return false;
  }
  lib.archive_read_support_filter_all(reader.get());
  lib.archive_read_support_format_tar(reader.get());
  lib.archive_read_support_format_gnutar(reader.get());
  lib.archive_read_support_format_7zip(reader.get());
  if (lib.archive_read_open_memory(
          reader.get(), bytes, static_cast<std::size_t>(length)) != ARCHIVE_OK)
    return false;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = lib.archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning (a header field it could not convert) still gives the entry.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;
    const char* path = lib.archive_entry_pathname(entry);
    if (path == nullptr) path = lib.archive_entry_pathname_utf8(entry);
    if (path == nullptr || lib.archive_entry_filetype(entry) != AE_IFREG ||
        lib.archive_entry_hardlink(entry) != nullptr ||
        !EndsWithDemoExtension(path)) {
      continue;
    }
    bool fatal = false;
    ExtractedDemo demo =
        ReadEntryData(reader.get(), entry, length, damageWords, fatal);
    bool goOn = found(context, MemberPath(path), demo);
    // The demo's own line has said what broke the archive.
    if (fatal) {
      *damage = nullptr;
      return true;
    }
    if (!goOn) break;
  }
  *damage = nullptr;
  return true;
}

}  // namespace scrivel
