// Text as the readable log formats show it: Quake's characters as plain
// ASCII, JSON string values, file names as UTF-8, the demo time, and a
// block's print text cut into lines that each keep their print's level.
#pragma once

#include <string>
#include <string_view>

#include "events.h"

namespace scrivel {

// Quake's characters as plain text, appended to `to`: 0x80-0xFF read as
// 0x00-0x7F, the glyphs below 0x20 by their meaning, the 0x01 and 0x02
// markers and carriage returns dropped. Every byte it appends is printable
// ASCII, so the result is UTF-8 whatever the input.
void AppendReadable(std::string& to, std::string_view raw);

// JSON string values, quotes included. Raw bytes are kept losslessly: every
// byte becomes the code point of the same number (0x80-0xFF as
// U+0080-U+00FF), a line feed as \n, the other control characters and 0x7F
// as \u00XX escapes.
void AppendJsonRaw(std::string& to, std::string_view raw);
// A file name: valid UTF-8 is kept, any other byte becomes U+FFFD.
void AppendJsonName(std::string& to, std::string_view name);
// The same name outside JSON: control characters as '?'.
void AppendTextName(std::string& to, std::string_view name);
// Printable ASCII text (as AppendReadable makes it) as a JSON string.
void AppendJsonAscii(std::string& to, std::string_view text);
// The readable form of raw text as a JSON string.
void AppendJsonReadable(std::string& to, std::string_view raw);

// Seconds as JSON: up to milliseconds, no trailing zeros; a time the
// recording garbled (not finite) as null.
void AppendJsonTime(std::string& to, double seconds);
// "[mm:ss] ": minutes and seconds of the demo time; a time that cannot be
// shown so (negative, not finite, beyond a lifetime) as "[--:--] ".
void AppendTextTime(std::string& to, double seconds);

// Whether a line of print text is a player's chat: by its level where the
// protocol sends one, else by Quake's 0x01 marker.
inline bool IsChat(std::string_view raw, int level) {
  if (level == kNoPrintLevel) return !raw.empty() && raw[0] == '\x01';
  return level == kChatPrintLevel;
}

// Calls `line(text, level)` for each line of the block's text, its line
// feed included where it has one; a line takes the level of the print it
// starts in.
template <typename Line>
void ForEachPrintLine(const BlockPrints& prints, Line&& line) {
  std::string_view text = prints.text;
  int level = prints.level;
  std::size_t mark = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    while (mark < prints.marks.size() && prints.marks[mark].offset <= start) {
      level = prints.marks[mark++].level;
    }
    line(text.substr(start, end - start), level);
    start = end;
  }
}

}  // namespace scrivel
