// The bytes of a jsonl "raw" field: the log writes every byte as the code
// point of the same number (0x80-0xFF as U+0080-U+00FF), so the parsed UTF-8
// turns back into the game's bytes here.
#pragma once

#include <string>

namespace scrivel::test {

inline std::string BytesOfRawField(const std::string& utf8) {
  std::string bytes;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    unsigned char first = static_cast<unsigned char>(utf8[at]);
    if (first >= 0xC0 && first < 0xE0 && at + 1 < utf8.size()) {
      bytes += char(((first & 0x1F) << 6) | (utf8[at + 1] & 0x3F));
      ++at;
    } else {
      bytes += char(first);
    }
  }
  return bytes;
}

}  // namespace scrivel::test
