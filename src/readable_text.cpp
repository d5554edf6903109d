/*
 * Appends game text, file names and demo times to a string the caller owns, leaving what it
 * already holds. Readable text is translated byte by byte through a table built at compile time,
 * while names are checked as UTF-8 one sequence at a time. The functions share only constant
 * tables, so they can be called in any order.
 */
#include "readable_text.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace scrivel {

namespace {

// 0 drops the byte.
constexpr char ReadableOf(unsigned byte) {
  // 0xC1 becomes 0x41, 'A', and 0x8D becomes a carriage return, which is dropped below.
  unsigned c = byte & 0x7F;  // the coloured half reads as the plain one
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c == 0x01 || c == 0x02) return 0;  // chat and colour markers
  if (c == '\r') return 0;
  if (c == 0x10) return '[';
  if (c == 0x11) return ']';
  if (c >= 0x12 && c <= 0x1B) return static_cast<char>('0' + (c - 0x12));
  if (c == 0x1C) return '.';
  if (c >= 0x1D && c <= 0x1F) return '-';  // the pieces of a bar
  // A plain line feed, 0x0A, lands here too and comes out as a space.
  return ' ';  // the other glyphs and controls: a tab, a coloured line feed
}

constexpr std::array<char, 256> MakeReadableTable() {
  std::array<char, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) table[byte] = ReadableOf(byte);
  return table;
}
constexpr std::array<char, 256> kReadable = MakeReadableTable();

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscapedByte(std::string& to, unsigned char byte) {
  char escape[6] = {
      '\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  to.append(escape, sizeof escape);
}

}  // namespace

// Escapes only quotes and backslashes, so a control character in `text` would make the JSON
// invalid.
void AppendJsonAscii(std::string& to, std::string_view text) {
  to += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') to += '\\';
    to += c;
  }
  to += '"';
}

void AppendJsonReadable(std::string& to, std::string_view raw) {
  to += '"';
  for (char byte : raw) {
    // The escape test must look at the translated character: raw 0xA2 turns into a quote.
    char c = kReadable[static_cast<unsigned char>(byte)];
    if (c == 0) continue;
    if (c == '"' || c == '\\') to += '\\';
    to += c;
  }
  to += '"';
}

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8SequenceLength(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty.
  unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // 0x80-0xBF cannot lead a sequence, 0xC0 and 0xC1 could only start overlong forms, and the size
  // check keeps the loop below inside `s`.
  if (lead < 0xC2 || lead > 0xF4 || s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;
  // 0xED 0xA0 0x80 would decode to U+D800, the first surrogate.
  if (lead == 0xED && byte(1) >= 0xA0) return 0;
  if (lead == 0xF0 && byte(1) < 0x90) return 0;
  if (lead == 0xF4 && byte(1) >= 0x90) return 0;
  return length;
}

// A file name as UTF-8: valid sequences kept, any other byte U+FFFD; in
// JSON, quotes, backslashes and controls escaped.
void AppendName(std::string& to, std::string_view name, bool json) {
  while (!name.empty()) {
    std::size_t length = Utf8SequenceLength(name);
    auto c = static_cast<unsigned char>(name[0]);
    if (length == 0) {
      to += "\xEF\xBF\xBD";
      // Only one byte is given up, and the next is tried as a new start: 0xE2 followed by 'A'
      // gives U+FFFD and then 'A'.
      length = 1;
    } else if (c < 0x20 || c == 0x7F) {
      if (json) {
        AppendEscapedByte(to, c);
      } else {
        to += '?';
      }
    } else {
      if (json && (c == '"' || c == '\\')) to += '\\';
      to.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
}

}  // namespace

// Integer arithmetic: formatting a double is a large part of writing a
// short event.
void AppendJsonTime(std::string& to, double seconds) {
  if (!std::isfinite(seconds)) {
    to += "null";
    return;
  }
  // Below this bound the milliseconds stay within 1e15, which a long long holds; larger times are
  // written as whole seconds.
  if (!(std::fabs(seconds) < 1e12)) {
    // The largest double has 309 digits before the point, so it fits with its sign.
    char number[512];
    int size = std::snprintf(number, sizeof number, "%.0f", seconds);
    if (size > 0 && static_cast<std::size_t>(size) < sizeof number) {
      to.append(number, static_cast<std::size_t>(size));
    } else {
      to += "null";
    }
    return;
  }
  long long milliseconds = std::llround(seconds * 1000);
  // The sign is taken after rounding, so -0.0004 gives 0 and not -0; it is written apart because
  // -0.5 has a whole part of 0, which would lose it.
  if (milliseconds < 0) {
    to += '-';
    milliseconds = -milliseconds;
  }
  to += std::to_string(milliseconds / 1000);
  auto fraction = static_cast<int>(milliseconds % 1000);
  if (fraction == 0) return;
  char digits[4] = {'.', static_cast<char>('0' + fraction / 100),
                    static_cast<char>('0' + fraction / 10 % 10),
                    static_cast<char>('0' + fraction % 10)};
  // 1.25 s leaves a fraction of 250, so ".250" is cut to ".25". The fraction is not zero here, so
  // the loop stops at a digit before it reaches the point.
  std::size_t length = 4;
  while (digits[length - 1] == '0') --length;
  to.append(digits, length);
}

void AppendTextTime(std::string& to, double seconds) {
  // Written as a negated range so that NaN, which fails both comparisons, is caught as well.
  if (!(seconds >= 0 && seconds < 1e12)) {
    to += "[--:--] ";
    return;
  }
  // Fractions are cut off, not rounded, and minutes do not roll over into hours: 3725.9 gives
  // "[62:05] ".
  auto whole = static_cast<unsigned long long>(seconds);
  char stamp[48];
  int size = std::snprintf(stamp, sizeof stamp, "[%02llu:%02llu] ", whole / 60,
                           whole % 60);
  if (size > 0) to.append(stamp, static_cast<std::size_t>(size));
}

void AppendReadable(std::string& to, std::string_view raw) {
  for (char byte : raw) {
    char c = kReadable[static_cast<unsigned char>(byte)];
    if (c != 0) to += c;
  }
}

void AppendJsonRaw(std::string& to, std::string_view raw) {
  to += '"';
  for (char byte : raw) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') to += '\\';
      to += byte;
    } else if (c == '\n') {
      to += "\\n";
    } else if (c < 0x80) {
      AppendEscapedByte(to, c);
    } else {
      // U+0080-U+00FF in UTF-8.
      to += static_cast<char>(0xC0 | c >> 6);
      // The low six bits go here and the top two in the byte before: 0xE9 becomes 0xC3 0xA9.
      to += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  to += '"';
}

void AppendJsonName(std::string& to, std::string_view name) {
  to += '"';
  AppendName(to, name, true);
  to += '"';
}

void AppendTextName(std::string& to, std::string_view name) {
  AppendName(to, name, false);
}

}  // namespace scrivel
