/*
 * Forwards zlib and libzip calls to libraries opened at run time. Each wrapper asks
 * LibraryFunction for the entry point in g_zlib or g_libzip, keeps the pointer in a static of its
 * own, and passes its arguments through unchanged. The library's own rules for call order and
 * ownership therefore hold for callers here too. The failure values follow from one another:
 * without libzip, zip_source_buffer_create and zip_open_from_source give null and
 * zip_get_num_entries gives -1.
 */
#include "archive_libraries.h"

#include <cstring>

#include "library_loader.h"

#ifndef SCRIVEL_ZLIB_SONAME
// A build may define these macros itself; the values here apply only where it does not. The number
// in a soname stands for the library's ABI, which must match the zlib.h and zip.h compiled
// against, since the calls go through types taken from those headers.
#define SCRIVEL_ZLIB_SONAME "libz.so.1"
#endif
#ifndef SCRIVEL_ZLIB_PATH
#define SCRIVEL_ZLIB_PATH ""
#endif
#ifndef SCRIVEL_LIBZIP_SONAME
#define SCRIVEL_LIBZIP_SONAME "libzip.so.4"
#endif
#ifndef SCRIVEL_LIBZIP_PATH
#define SCRIVEL_LIBZIP_PATH ""
#endif

namespace scrivel {

namespace {

// The sonames and files of the libraries that the build found.
LazyLibrary g_zlib{SCRIVEL_ZLIB_SONAME, SCRIVEL_ZLIB_PATH};
LazyLibrary g_libzip{SCRIVEL_LIBZIP_SONAME, SCRIVEL_LIBZIP_PATH};

}  // namespace

// Each call looks its function up once; where there is none it returns what
// the library's own function returns on a failure.

namespace zlib {

int inflateInit2_(z_streamp stream, int windowBits, const char* version,
                  int streamSize) {
  // The initialiser runs once even when threads race to it, and a null result is kept as well, so
  // a failed lookup is not tried again. The leading :: is needed, as the bare name here is this
  // wrapper; decltype takes only the type, so nothing has to be linked.
  static auto* const call =
      LibraryFunction<decltype(::inflateInit2_)>(g_zlib, "inflateInit2_");
  return call != nullptr ? call(stream, windowBits, version, streamSize)
                         : Z_VERSION_ERROR;
}

// Z_STREAM_ERROR rather than Z_BUF_ERROR, which a decoding loop may take as a call for more input
// or room and try again.
int inflate(z_streamp stream, int flush) {
  static auto* const call =
      LibraryFunction<decltype(::inflate)>(g_zlib, "inflate");
  return call != nullptr ? call(stream, flush) : Z_STREAM_ERROR;
}

int inflateEnd(z_streamp stream) {
  static auto* const call =
      LibraryFunction<decltype(::inflateEnd)>(g_zlib, "inflateEnd");
  return call != nullptr ? call(stream) : Z_STREAM_ERROR;
}

int inflateReset(z_streamp stream) {
  static auto* const call =
      LibraryFunction<decltype(::inflateReset)>(g_zlib, "inflateReset");
  return call != nullptr ? call(stream) : Z_STREAM_ERROR;
}

// 0 is also the CRC of no bytes, so the result alone does not reveal a missing library;
// inflateInit2_ does.
uLong crc32_z(uLong crc, const Bytef* bytes, z_size_t length) {
  static auto* const call =
      LibraryFunction<decltype(::crc32_z)>(g_zlib, "crc32_z");
  return call != nullptr ? call(crc, bytes, length) : 0;
}

}  // namespace zlib

namespace libzip {

void zip_error_init(zip_error_t* error) {
  static auto* const call =
      LibraryFunction<decltype(::zip_error_init)>(g_libzip, "zip_error_init");
  if (call != nullptr) {
    call(error);
  } else {
    // A zeroed error has defined contents but reads as ZIP_ER_OK, so failure must be told from the
    // null that the later calls return.
    std::memset(error, 0, sizeof *error);
  }
}

void zip_error_fini(zip_error_t* error) {
  static auto* const call =
      LibraryFunction<decltype(::zip_error_fini)>(g_libzip, "zip_error_fini");
  if (call != nullptr) call(error);
}

zip_source_t* zip_source_buffer_create(const void* bytes, zip_uint64_t length,
                                       int freeWhenDone, zip_error_t* error) {
  static auto* const call =
      LibraryFunction<decltype(::zip_source_buffer_create)>(
          g_libzip, "zip_source_buffer_create");
  return call != nullptr ? call(bytes, length, freeWhenDone, error) : nullptr;
}

void zip_source_free(zip_source_t* source) {
  static auto* const call =
      LibraryFunction<decltype(::zip_source_free)>(g_libzip, "zip_source_free");
  if (call != nullptr) call(source);
}

// On success the archive owns the source; on null, the missing function included, the source stays
// the caller's to free.
zip_t* zip_open_from_source(zip_source_t* source, int flags,
                            zip_error_t* error) {
  static auto* const call = LibraryFunction<decltype(::zip_open_from_source)>(
      g_libzip, "zip_open_from_source");
  return call != nullptr ? call(source, flags, error) : nullptr;
}

void zip_discard(zip_t* archive) {
  static auto* const call =
      LibraryFunction<decltype(::zip_discard)>(g_libzip, "zip_discard");
  if (call != nullptr) call(archive);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  static auto* const call = LibraryFunction<decltype(::zip_get_num_entries)>(
      g_libzip, "zip_get_num_entries");
  // Negative, since 0 is the count of an empty archive; test it before any conversion to an
  // unsigned index.
  return call != nullptr ? call(archive, flags) : -1;
}

void zip_stat_init(zip_stat_t* stat) {
  static auto* const call =
      LibraryFunction<decltype(::zip_stat_init)>(g_libzip, "zip_stat_init");
  if (call != nullptr) {
    call(stat);
  } else {
    // Zero in `valid` marks every field of the stat as not set.
    std::memset(stat, 0, sizeof *stat);
  }
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                   zip_stat_t* stat) {
  static auto* const call =
      LibraryFunction<decltype(::zip_stat_index)>(g_libzip, "zip_stat_index");
  return call != nullptr ? call(archive, index, flags, stat) : -1;
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index,
                            zip_flags_t flags) {
  static auto* const call =
      LibraryFunction<decltype(::zip_fopen_index)>(g_libzip, "zip_fopen_index");
  return call != nullptr ? call(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* bytes, zip_uint64_t length) {
  static auto* const call =
      LibraryFunction<decltype(::zip_fread)>(g_libzip, "zip_fread");
  // -1 and not 0, which would read as the end of the member's data.
  return call != nullptr ? call(file, bytes, length) : -1;
}

int zip_fclose(zip_file_t* file) {
  static auto* const call =
      LibraryFunction<decltype(::zip_fclose)>(g_libzip, "zip_fclose");
  return call != nullptr ? call(file) : -1;
}

}  // namespace libzip

}  // namespace scrivel
