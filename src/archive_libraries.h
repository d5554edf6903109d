// The calls into zlib and libzip that the archive readers make, under the
// libraries' own names in namespaces of their own (zlib::inflate,
// libzip::zip_fread). The program is not linked to either library: each
// is opened (library_loader.h) at the first call, so only a run that meets
// an archive pays for loading it. Where a library cannot be had, its calls
// fail as the library's own do when they fail (no stream, no archive, no
// bytes), and the archive is not read.
#pragma once

#include <zip.h>
#include <zlib.h>

namespace scrivel::zlib {

int inflateInit2_(z_streamp stream, int windowBits, const char* version,
                  int streamSize);
int inflate(z_streamp stream, int flush);
int inflateEnd(z_streamp stream);
int inflateReset(z_streamp stream);
uLong crc32_z(uLong crc, const Bytef* bytes, z_size_t length);

}  // namespace scrivel::zlib

namespace scrivel::libzip {

void zip_error_init(zip_error_t* error);
void zip_error_fini(zip_error_t* error);
zip_source_t* zip_source_buffer_create(const void* bytes, zip_uint64_t length,
                                       int freeWhenDone, zip_error_t* error);
void zip_source_free(zip_source_t* source);
zip_t* zip_open_from_source(zip_source_t* source, int flags,
                            zip_error_t* error);
void zip_discard(zip_t* archive);
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags);
void zip_stat_init(zip_stat_t* stat);
int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                   zip_stat_t* stat);
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index,
                            zip_flags_t flags);
zip_int64_t zip_fread(zip_file_t* file, void* bytes, zip_uint64_t length);
int zip_fclose(zip_file_t* file);

}  // namespace scrivel::libzip
