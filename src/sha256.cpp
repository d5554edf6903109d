/*
 * Turns a byte span into the lower-case hex of its SHA-256 by calling two libcrypto functions
 * looked up at run time through one shared lazy library. Each pointer is a function-local static,
 * so the lookup happens once, on the first call, and its result, null included, serves every later
 * call.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include "library_loader.h"

#ifndef SCRIVEL_LIBCRYPTO_SONAME
#define SCRIVEL_LIBCRYPTO_SONAME "libcrypto.so.3"
#endif
#ifndef SCRIVEL_LIBCRYPTO_PATH
#define SCRIVEL_LIBCRYPTO_PATH ""
#endif

namespace scrivel {

namespace {

LazyLibrary g_libcrypto{SCRIVEL_LIBCRYPTO_SONAME, SCRIVEL_LIBCRYPTO_PATH};

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  static auto* const sha256 =
      LibraryFunction<decltype(::EVP_sha256)>(g_libcrypto, "EVP_sha256");
  static auto* const digest =
      LibraryFunction<decltype(::EVP_Digest)>(g_libcrypto, "EVP_Digest");
  if (sha256 == nullptr || digest == nullptr) return {};
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (digest(bytes.data(), bytes.size(), value, &size, sha256(), nullptr) != 1)
    return {};
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  // Two digits per byte, high half first: 0x3f becomes "3f", and a 32-byte digest gives 64 digits.
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[value[i] >> 4];
    hex += kDigits[value[i] & 0xF];
  }
  return hex;
}

}  // namespace scrivel
