// The gzip and zip files the tests make, with zlib and libzip.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "demo_builder.h"

namespace scrivel::test {

inline void WriteGzip(const std::string& path, const Bytes& bytes) {
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  ASSERT_EQ(gzclose(file), Z_OK);
}

enum class ZipPacking { Deflated, Stored };

// A zip of these members, each under its name (UTF-8), deflated at
// libzip's default level or stored, so that a byte of a member is easy to
// damage.
inline void WriteZip(const std::string& path,
                     const std::vector<std::pair<std::string, Bytes>>& members,
                     ZipPacking packing = ZipPacking::Deflated) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : members) {
    zip_source_t* source =
        zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    zip_int64_t index =
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    if (packing == ZipPacking::Stored) {
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                               ZIP_CM_STORE, 0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace scrivel::test
