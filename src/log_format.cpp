#include "log_format.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace scrivel {

namespace {

// 0 drops the byte.
constexpr char ReadableOf(unsigned byte) {
  unsigned c = byte & 0x7F;  // the coloured half reads as the plain one
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c == 0x01 || c == 0x02) return 0;  // chat and colour markers
  if (c == '\r') return 0;
  if (c == 0x10) return '[';
  if (c == 0x11) return ']';
  if (c >= 0x12 && c <= 0x1B) return static_cast<char>('0' + (c - 0x12));
  if (c == 0x1C) return '.';
  if (c >= 0x1D && c <= 0x1F) return '-';  // the pieces of a bar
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

// Printable ASCII text (as AppendReadable makes it) as a JSON string.
void AppendJsonAscii(std::string& to, std::string_view text) {
  to += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') to += '\\';
    to += c;
  }
  to += '"';
}

// The readable form of raw text as a JSON string.
void AppendJsonReadable(std::string& to, std::string_view raw) {
  to += '"';
  for (char byte : raw) {
    char c = kReadable[static_cast<unsigned char>(byte)];
    if (c == 0) continue;
    if (c == '"' || c == '\\') to += '\\';
    to += c;
  }
  to += '"';
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8SequenceLength(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;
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

// Seconds as JSON: up to milliseconds, no trailing zeros; a time the
// recording garbled (not finite) as null. Integer arithmetic: formatting a
// double is a large part of writing a short event.
void AppendJsonTime(std::string& to, double seconds) {
  if (!std::isfinite(seconds)) {
    to += "null";
    return;
  }
  if (!(std::fabs(seconds) < 1e12)) {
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
  std::size_t length = 4;
  while (digits[length - 1] == '0') --length;
  to.append(digits, length);
}

// "[mm:ss] ": minutes and seconds of the demo time; a time that cannot be
// shown so (negative, not finite, beyond a lifetime) as "[--:--] ".
void AppendTextTime(std::string& to, double seconds) {
  if (!(seconds >= 0 && seconds < 1e12)) {
    to += "[--:--] ";
    return;
  }
  auto whole = static_cast<unsigned long long>(seconds);
  char stamp[48];
  int size = std::snprintf(stamp, sizeof stamp, "[%02llu:%02llu] ", whole / 60,
                           whole % 60);
  if (size > 0) to.append(stamp, static_cast<std::size_t>(size));
}

// The demo and title fields, which stay the same from event to event, are
// made once per demo and level.
void MakeEventFields(DemoOutput& out) {
  std::string& to = out.eventFields;
  to.assign(",\"demo\":");
  AppendJsonName(to, out.demoName);
  to += ",\"title\":";
  if (out.inLevel) {
    AppendJsonAscii(to, out.title);
  } else {
    to += "null";
  }
}

// The fields every JSON event starts with.
void BeginJsonEvent(DemoOutput& out, const char* event) {
  std::string& to = out.scratch;
  to.assign("{\"event\":\"");
  to += event;
  to += '"';
  if (out.levelInherited) out.inheritedLevelRead = true;
  to += out.eventFields;
  to += ",\"time\":";
  AppendJsonTime(to, DemoTime(out));
}

// A text line built in the scratch string: its line feed, then the log.
void EndTextLine(DemoOutput& out) {
  out.scratch += '\n';
  LogBytes(out.log, out.scratch);
}

void EndJsonEvent(DemoOutput& out) {
  out.scratch += "}\n";
  LogBytes(out.log, out.scratch);
}

bool IsChat(std::string_view raw, int level) {
  if (level == kNoPrintLevel) return !raw.empty() && raw[0] == '\x01';
  return level == kChatPrintLevel;
}

bool PassesFilter(const PrintFilter& filter, bool chat, int level) {
  if (filter.chatOnly && !chat) return false;
  return level == kNoPrintLevel || level >= filter.minLevel;
}

// One line of print text, its line feed included where it has one.
void WriteLine(DemoOutput& out, std::string_view raw, int level) {
  bool chat = IsChat(raw, level);
  if (!PassesFilter(out.filter, chat, level)) return;
  std::string_view body = raw;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::string& to = out.scratch;
  switch (out.format) {
    case LogFormat::Raw:
      LogText(out.log, raw);
      if (raw.back() != '\n') LogText(out.log, "\n");
      return;
    case LogFormat::Text:
      to.clear();
      AppendTextTime(to, DemoTime(out));
      {
        std::size_t stamp = to.size();
        AppendReadable(to, body);
        if (to.size() == stamp) return;  // nothing readable: no line
      }
      EndTextLine(out);
      return;
    case LogFormat::Jsonl:
      BeginJsonEvent(out, "print");
      if (level != kNoPrintLevel) {
        to += ",\"level\":";
        to += std::to_string(level);
      }
      to += chat ? ",\"chat\":true,\"text\":" : ",\"chat\":false,\"text\":";
      AppendJsonReadable(to, body);
      to += ",\"raw\":";
      AppendJsonRaw(to, raw);
      EndJsonEvent(out);
      return;
  }
}

}  // namespace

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

void BeginDemo(DemoOutput& out, std::string_view name) {
  out.demoName.assign(name);
  out.title.clear();
  out.inLevel = false;
  out.levelInherited = false;
  SetDemoTime(out, 0);
  out.skipRestOfBlock = false;
  out.stopPending = false;
  if (out.format == LogFormat::Jsonl) MakeEventFields(out);
  if (out.format != LogFormat::Text) return;
  std::string& to = out.scratch;
  to.assign("== demo: ");
  AppendName(to, name, false);
  EndTextLine(out);
}

void WriteLevelEvent(DemoOutput& out, std::int32_t version,
                     std::string_view title) {
  std::string_view rawTitle = title;
  while (!rawTitle.empty() && rawTitle.back() == '\n')
    rawTitle.remove_suffix(1);
  out.title.clear();
  AppendReadable(out.title, rawTitle);
  out.inLevel = true;
  out.levelInherited = false;
  std::string& to = out.scratch;
  if (out.format == LogFormat::Text) {
    to.assign("-- level: ");
    to += out.title;
    EndTextLine(out);
    return;
  }
  MakeEventFields(out);
  BeginJsonEvent(out, "level");
  to += ",\"protocol\":";
  to += std::to_string(version);
  to += ",\"raw\":";
  AppendJsonRaw(to, title);
  EndJsonEvent(out);
}

void WriteNoticeEvent(DemoOutput& out, std::string_view text) {
  std::string& to = out.scratch;
  if (out.format == LogFormat::Text) {
    to.clear();
    AppendTextTime(to, DemoTime(out));
    AppendReadable(to, text);
    EndTextLine(out);
    return;
  }
  BeginJsonEvent(out, "disconnect");
  to += ",\"text\":";
  AppendJsonRaw(to, text);
  EndJsonEvent(out);
}

void WriteStopEvent(DemoOutput& out, std::string_view message, bool wentOn) {
  std::string& to = out.scratch;
  if (out.format == LogFormat::Text) {
    to.assign("** ");
    to.append(message);
    if (wentOn) to += ", rest of block skipped";
    EndTextLine(out);
    return;
  }
  BeginJsonEvent(out, "stop");
  to += ",\"message\":";
  AppendJsonRaw(to, message);
  to += wentOn ? ",\"went_on\":true" : ",\"went_on\":false";
  EndJsonEvent(out);
}

void WriteErrorEvent(DemoOutput& out, std::string_view reason) {
  if (out.format != LogFormat::Jsonl) return;
  BeginJsonEvent(out, "error");
  out.scratch += ",\"message\":";
  AppendJsonRaw(out.scratch, reason);
  EndJsonEvent(out);
}

void WriteFormattedLine(DemoOutput& out, PendingLine& line) {
  std::string_view text = PendingText(line);
  int level = line.level;
  std::size_t mark = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    // The line takes the level of the print it starts in.
    while (mark < line.levelMarks.size() &&
           line.levelMarks[mark].offset <= start) {
      level = line.levelMarks[mark++].level;
    }
    WriteLine(out, text.substr(start, end - start), level);
    start = end;
  }
  EmptyPendingLine(line);
}

}  // namespace scrivel
