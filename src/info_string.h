// The info strings of QuakeWorld's and Quake III's servers and clients:
// "\key\value\key\value", as the games' Info_ValueForKey reads them.
#pragma once

#include <cstddef>
#include <string_view>

namespace scrivel {

// The value of `key`, or empty where the string has none (a value is never
// taken for a key; the leading backslash may be missing).
inline std::string_view InfoValue(std::string_view info, std::string_view key) {
  std::size_t at = 0;
  while (at < info.size()) {
    if (info[at] == '\\') ++at;
    std::size_t keyEnd = info.find('\\', at);
    if (keyEnd == std::string_view::npos) return {};
    std::size_t valueEnd = info.find('\\', keyEnd + 1);
    if (valueEnd == std::string_view::npos) valueEnd = info.size();
    if (info.substr(at, keyEnd - at) == key) {
      return info.substr(keyEnd + 1, valueEnd - keyEnd - 1);
    }
    at = valueEnd;
  }
  return {};
}

}  // namespace scrivel
