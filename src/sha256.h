// The SHA-256 digest of a demo's bytes, by OpenSSL's libcrypto, which is
// opened at the first digest (library_loader.h): only a run that asks for
// digests pays for loading it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace scrivel {

// The digest in lower-case hex (64 digits); empty where libcrypto cannot be
// had or fails.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace scrivel
