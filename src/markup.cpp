/*
 * Walks the bytes once, left to right, copying what belongs to no complete code, so output is
 * never scanned again for codes. The length helpers only measure; the stripping loop does the
 * skipping. The map name check stands apart and returns a slice of its argument, valid only while
 * those bytes live.
 */
#include "markup.h"

#include <cstddef>

namespace scrivel {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The size test must come first to keep the three reads in bounds: for "&c12", `at` is 2 and 2 + 3
// exceeds 4, so there is no code.
bool ThreeHexDigitsAt(std::string_view text, std::size_t at) {
  return at + 3 <= text.size() && IsHexDigit(text[at]) &&
         IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]);
}

// The length of the ampersand code that starts at `at`, or 0.
std::size_t AmpersandCodeLength(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  char kind = text[at + 1];
  if (kind == 'r') return 2;
  if (kind == 'c' && ThreeHexDigitsAt(text, at + 2)) return 5;
  return 0;
}

// The length of the caret code that starts at `at`, or 0 (^^ is handled by
// the caller: it stands for a character, not for nothing).
std::size_t CaretCodeLength(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  char kind = text[at + 1];
  if (IsDecimalDigit(kind)) return 2;
  if (kind == 'x' && ThreeHexDigitsAt(text, at + 2)) return 5;
  return 0;
}

// Folds only A-Z, independent of the locale; other bytes must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string StripColorCodes(std::string_view raw) {
  std::string plain;
  plain.reserve(raw.size());
  std::size_t at = 0;
  while (at < raw.size()) {
    char c = raw[at];
    std::size_t code = 0;
    if (c == '&') {
      code = AmpersandCodeLength(raw, at);
    } else if (c == '^') {
      // Both carets are consumed together, so the second cannot start a code: "^^1" gives "^1".
      if (at + 1 < raw.size() && raw[at + 1] == '^') {
        plain += '^';
        at += 2;
        continue;
      }
      code = CaretCodeLength(raw, at);
    }
    if (code != 0) {
      at += code;
      continue;
    }
    // Only one byte of an incomplete code is copied before scanning resumes, so "&c^1" gives "&c".
    plain += c;
    ++at;
  }
  return plain;
}

std::string_view MapNameFromModel(std::string_view model) {
  constexpr std::string_view kFolder = "maps/";
  constexpr std::string_view kExtension = ".bsp";
  // Keeps the subtractions below from wrapping, and rejects "maps/.bsp", whose name would be
  // empty.
  if (model.size() <= kFolder.size() + kExtension.size()) return {};
  if (!EqualsIgnoringCase(model.substr(0, kFolder.size()), kFolder)) return {};
  std::string_view extension = model.substr(model.size() - kExtension.size());
  if (!EqualsIgnoringCase(extension, kExtension)) return {};
  return model.substr(kFolder.size(),
                      model.size() - kFolder.size() - kExtension.size());
}

// The result may point into `raw` or `storage`, so both must outlive it, and reusing `storage`
// invalidates an earlier result held there.
std::string_view WithoutColorCodes(std::string_view raw, std::string& storage) {
  if (raw.find('&') == std::string_view::npos &&
      raw.find('^') == std::string_view::npos) {
    return raw;
  }
  storage = StripColorCodes(raw);
  return storage;
}

}  // namespace scrivel
